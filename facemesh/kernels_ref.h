#pragma once
// Plain reference kernels for every operator of the face models: simple loops,
// written for clarity; tests check the fast kernels against them.
#include "facemesh/runtime_graph.h"

namespace quorin::facemesh::rt {

// Runs one (validated) operator on the graph's tensors.
void run_reference(const Op& op, Graph& g);

// Helpers shared with the fast path.
void run_relu(const float* in, float* out, std::size_t n, Activation act);
void run_concatenation(const Op& op, Graph& g);
void run_strided_slice(const Op& op, Graph& g);
void run_custom(const Op& op, Graph& g);

}  // namespace quorin::facemesh::rt
