#pragma once
// Activation storage: every tensor an operator computes gets a place in one
// arena, shared with others whose lifetimes do not overlap. A lifetime runs from
// the operator that writes the tensor to the last one that reads it (operator
// positions in the graph); for fused operators both ends are widened to the whole
// group, so either path (fused or not) stays safe. An operator whose output is
// its input's storage (a reshape) extends that storage's lifetime; graph inputs
// and outputs live for ever.
#include <cstdlib>
#include <memory>
#include <vector>

#include "facemesh/runtime/fusion.h"
#include "facemesh/runtime/graph.h"
#include "facemesh/runtime/memory_plan.h"

namespace quorin::facemesh::rt {

struct ActivationStorage {
  std::vector<int> storage_of;      // per tensor: its storage, or -1 (a constant)
  std::vector<Lifetime> lifetimes;  // per storage
};
ActivationStorage activation_storage(const Graph& g, const Fusions& f);

// A reshaped constant is a constant: gives such reshapes' outputs the values.
void fold_constant_reshapes(Graph& g);

struct FreeDeleter {
  void operator()(float* p) const { std::free(p); }
};
using Arena = std::unique_ptr<float, FreeDeleter>;

// Folds constant reshapes, plans the activations' storage and allocates the
// arena (zeroed, 64-byte aligned, with spare floats past the end); points every
// activation tensor's data into it. Throws ModelError when the plan is too large.
Arena place_activations(Graph& g, const Fusions& f);

}  // namespace quorin::facemesh::rt
