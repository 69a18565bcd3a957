#pragma once
// Groups of operators the fast path runs as one kernel:
//   ClampAfter  a convolution or max-pool followed by its sole reader, a RELU
//   PreluAfter  a convolution followed by its sole reader, a per-channel PRELU
//   Residual    an ADD, with a channel-only PAD feeding one input and/or a RELU
//               or per-channel PRELU reading its output
//   Block       a Residual whose other input is a 1x1 convolution fed by a
//               depthwise 3x3 convolution (an inverted-residual block)
// A member's output is read by nothing outside the group (nor is it a graph
// output), so running the group as one kernel computes the same tensors that
// matter. Whether a kernel exists for a group is decided later (steps.h).
#include <vector>

#include "facemesh/runtime/graph.h"

namespace quorin::facemesh::rt {

enum class FusionKind { ClampAfter, PreluAfter, Residual, Block };

struct Fusion {
  FusionKind kind;
  std::vector<int> ops;  // all members, ascending
  int run_at = -1;       // the member at whose position the kernel runs
  int main = -1;         // the conv/pool/add
  int act = -1;          // RELU / PRELU absorbed, or -1
  int pad = -1;          // channel PAD absorbed, or -1
  int padded_side = -1;  // which ADD input the PAD fed
  int dw = -1, pw = -1;  // Block: the depthwise and 1x1 convolutions absorbed
  int conv_side = -1;    // Block: which ADD input the 1x1 convolution fed
};

struct Fusions {
  std::vector<Fusion> groups;
  std::vector<int> group_of;  // per operator: its group, or -1
};

Fusions find_fusions(const Graph& g);

}  // namespace quorin::facemesh::rt
