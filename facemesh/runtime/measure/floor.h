#pragma once
// Development aid: how far a model's inference is from its compute floor. The
// work is counted from the operators' tensor shapes; the floor is that work at
// the processor's multiply-add peak, measured by a short register-bound loop on
// the instruction set the kernels use.
#include <string>
#include <vector>

#include "facemesh/runtime/graph.h"
#include "facemesh/runtime/model.h"

namespace quorin::facemesh::rt {

// Multiply-adds of one operator as the model defines it: a convolution's output
// elements times its window times its input channels, a depthwise convolution's
// output elements times its window. 0 for operators without multiply-adds.
long long op_macs(const Op& op, const Graph& g);
// The same as the kernels compute them, the channels a kernel's vectors run
// over rounded up to whole vectors of `lanes` floats.
long long op_kernel_macs(const Op& op, const Graph& g, int lanes);

// Work of one operator code over a model ("CONV_2D", "DEPTHWISE_CONV_2D").
struct OpCodeWork {
  std::string name;
  int count = 0;
  long long macs = 0;
};
std::vector<OpCodeWork> work_by_operator(const Graph& g);

// The instruction set of the kernels now in use ("avx512" or "avx2"; "" when
// neither: the reference kernels run).
std::string kernel_isa();
// Vector width of that instruction set in floats (16, 8; 1 for none).
int kernel_lanes();
// Multiply-adds per second at the core's peak on that instruction set:
// independent fused multiply-adds on registers, the best of a few short runs.
double fma_peak(const std::string& isa);

// One kind of fast-path step: its operators' work, its measured time (median
// milliseconds per run, all its steps together) and its floor.
struct StepKindFloor {
  std::string kind;
  int count = 0;
  long long macs = 0, kernel_macs = 0;
  double ms = 0, floor_ms = 0;
};
struct ModelFloor {
  long long macs = 0, kernel_macs = 0;
  std::vector<OpCodeWork> by_operator;
  double ms = 0;        // median milliseconds per inference
  double floor_ms = 0;  // macs at the peak
  std::vector<StepKindFloor> kinds;
};
// Times `runs` inferences of a loaded model (after a few untimed ones) and its
// steps by kind, at `peak` multiply-adds per second.
ModelFloor measure_floor(Model& model, int runs, double peak);

}  // namespace quorin::facemesh::rt
