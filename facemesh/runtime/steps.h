#pragma once
// The fast path: the graph as a list of steps, each a fast kernel (possibly
// covering a fused group of operators) or one operator on its reference kernel.
// Built once at load, bound to the arena's fixed addresses.
#include <memory>
#include <string>
#include <vector>

#include "facemesh/runtime/fast_kernels.h"
#include "facemesh/runtime/fusion.h"
#include "facemesh/runtime/graph.h"

namespace quorin::facemesh::rt {

struct Step {
  std::unique_ptr<FastKernel> kernel;  // null: the operator's reference kernel
  int op = -1;                         // the operator (a group's: where it runs)
  std::string kind;                    // "CONV_2D (XNNPACK)", "BLOCK+PRELU (own)", ...
  std::vector<int> ops;                // the operators it computes, ascending
};

// A group without a kernel for its shapes or this CPU runs member by member (a
// block without its kernel keeps its residual part fused). Operators whose
// output aliases their input need no step.
std::vector<Step> build_steps(Graph& g, Fusions fusions);

void run_step(Step& s, Graph& g);

}  // namespace quorin::facemesh::rt
