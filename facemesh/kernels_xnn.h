#pragma once
// Fast kernels on XNNPACK (single-threaded). Operators are created and bound to
// their tensors' fixed addresses once, when the model is loaded, so running one
// is a single call with no allocation.
#include <memory>

#include "facemesh/runtime_graph.h"

namespace quorin::facemesh::rt {

class FastKernel {
 public:
  virtual ~FastKernel() = default;
  virtual void run() = 0;
};

// A kernel for op bound to the graph's current tensor addresses, or nullptr when
// XNNPACK does not cover it (the reference kernel then runs it).
std::unique_ptr<FastKernel> make_fast_kernel(const Op& op, Graph& g);

}  // namespace quorin::facemesh::rt
