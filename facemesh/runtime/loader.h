#pragma once
// Reads a model file into a checked graph: the flatbuffer's tensors (float16
// constants widened to float once), its operators in file order, each checked by
// its row of the operator table, and the limits that keep a crafted file from
// asking for absurd memory or work. Throws ModelError naming the problem for any
// truncated, corrupt, inconsistent or unsupported file; never reads outside the
// bytes.
#include <cstdint>
#include <span>

#include "facemesh/runtime/graph.h"

namespace quorin::facemesh::rt {

Graph load_graph(std::span<const std::uint8_t> bytes);

}  // namespace quorin::facemesh::rt
