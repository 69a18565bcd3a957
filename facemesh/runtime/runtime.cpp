/*
 * Prepares a checked graph for running: fusions are found first, because both activation placement
 * and step building depend on them.
 */
#include "facemesh/runtime/runtime.h"

#include "facemesh/runtime/fusion.h"
#include "facemesh/runtime/operators.h"

namespace quorin::facemesh::rt {

Runtime::Runtime(Graph g) : g_(std::move(g)) {
  Fusions fusions = find_fusions(g_);
  arena_ = place_activations(g_, fusions);
  // Comes last because it consumes the fusions.
  steps_ = build_steps(g_, std::move(fusions));
  for (int i : g_.inputs) inputs_.push_back({g_.tensors[i].name, g_.tensors[i].shape});
  for (int i : g_.outputs) outputs_.push_back({g_.tensors[i].name, g_.tensors[i].shape});
}

void Runtime::invoke(bool reference) {
  if (reference) {
    for (const Op& op : g_.ops) {
      // Aliased and folded operators have no reference kernel, so calling theirs would go through
      // a null pointer.
      if (op.kind->output == Output::Computed) op.kind->reference(op, g_);
    }
    return;
  }
  for (Step& s : steps_) run_step(s, g_);
}

}  // namespace quorin::facemesh::rt
