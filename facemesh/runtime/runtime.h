#pragma once
// The model interface over a checked graph: finds the fused groups, places the
// activations in the arena, builds the fast path's steps, and runs either the
// steps or every operator on its reference kernel.
#include <vector>

#include "facemesh/runtime/arena.h"
#include "facemesh/runtime/graph.h"
#include "facemesh/runtime/model.h"
#include "facemesh/runtime/steps.h"

namespace quorin::facemesh::rt {

class Runtime final : public Model {
 public:
  explicit Runtime(Graph g);

  const std::vector<TensorInfo>& inputs() const override { return inputs_; }
  const std::vector<TensorInfo>& outputs() const override { return outputs_; }
  float* input(std::size_t i) override { return g_.tensors[g_.inputs.at(i)].data; }
  const float* output(std::size_t i) const override { return g_.tensors[g_.outputs.at(i)].data; }
  void invoke(bool reference) override;

  // For profiling: the fast path's steps and the graph they run on.
  std::vector<Step>& steps() { return steps_; }
  Graph& graph() { return g_; }

 private:
  Graph g_;
  Arena arena_;
  std::vector<Step> steps_;
  std::vector<TensorInfo> inputs_, outputs_;
};

}  // namespace quorin::facemesh::rt
