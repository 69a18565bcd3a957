#include "facemesh/runtime/fusion.h"

#include <algorithm>

#include "facemesh/runtime/operators.h"

namespace quorin::facemesh::rt {
namespace {

class FusionFinder {
 public:
  explicit FusionFinder(const Graph& g) : g_(g) {}

  Fusions find() {
    const std::size_t nt = g_.tensors.size(), no = g_.ops.size();
    readers_.assign(nt, {});
    producer_.assign(nt, -1);
    for (std::size_t k = 0; k < no; ++k) {
      for (int i : g_.ops[k].in) {
        if (i >= 0) readers_[i].push_back(static_cast<int>(k));
      }
      producer_[g_.ops[k].out] = static_cast<int>(k);
    }
    f_.group_of.assign(no, -1);
    for (std::size_t k = 0; k < no; ++k) {
      if (f_.group_of[k] >= 0) continue;
      const Op& op = g_.ops[k];
      const int ik = static_cast<int>(k);
      if (op.is(kAdd)) {
        residual(op, ik);
      } else if ((op.is(kConv2D) || op.is(kDepthwiseConv2D) || op.is(kMaxPool2D)) &&
                 op.act.none()) {
        const int c = sole_reader(op.out);
        if (c >= 0 && free(c) && g_.ops[c].is(kRelu)) {
          take(Fusion{FusionKind::ClampAfter, {ik, c}, ik, ik, c});
        } else if (c >= 0 && free(c) && op.is(kConv2D) && prelu_of(g_.ops[c], op.out)) {
          take(Fusion{FusionKind::PreluAfter, {ik, c}, ik, ik, c});
        }
      }
    }
    return std::move(f_);
  }

 private:
  void residual(const Op& op, int ik) {
    const Tensor& a = g_.tensors[op.in[0]];
    const Tensor& b = g_.tensors[op.in[1]];
    const Tensor& y = g_.tensors[op.out];
    if (a.shape != y.shape || b.shape != y.shape || op.in[0] == op.in[1] || y.shape.empty()) {
      return;
    }
    Fusion f{FusionKind::Residual, {ik}, ik, ik};
    for (int side = 0; side < 2 && f.pad < 0; ++side) {
      const int p = producer_[op.in[side]];
      if (p >= 0 && free(p) && g_.ops[p].is(kPad) && channel_pad(g_.ops[p]) &&
          sole_reader(op.in[side]) == ik) {
        f.pad = p;
        f.padded_side = side;
        f.ops.push_back(p);
      }
    }
    // depthwise 3x3 → 1x1 convolution feeding the other input: a whole block.
    for (int side = 0; side < 2 && f.dw < 0; ++side) {
      if (side == f.padded_side) continue;
      const int pc = producer_[op.in[side]];
      if (pc < 0 || !free(pc) || sole_reader(op.in[side]) != ik) continue;
      const Op& pw = g_.ops[pc];
      if (!pw.is(kConv2D) || pw.kernel_h != 1 || pw.kernel_w != 1 || pw.stride_h != 1 ||
          pw.stride_w != 1 || !pw.act.none()) {
        continue;
      }
      const int pd = producer_[pw.in[0]];
      if (pd < 0 || !free(pd) || sole_reader(pw.in[0]) != pc ||
          !g_.ops[pd].is(kDepthwiseConv2D) || g_.ops[pd].kernel_h != 3 ||
          g_.ops[pd].kernel_w != 3 || g_.ops[pd].depth_multiplier != 1) {
        continue;
      }
      f.kind = FusionKind::Block;
      f.dw = pd;
      f.pw = pc;
      f.conv_side = side;
      f.ops.push_back(pd);
      f.ops.push_back(pc);
    }
    const int c = sole_reader(op.out);
    if (c >= 0 && free(c) &&
        (g_.ops[c].is(kRelu) || prelu_of(g_.ops[c], op.out))) {
      f.act = c;
      f.ops.push_back(c);
    }
    if (f.ops.size() > 1) take(std::move(f));
  }

  void take(Fusion f) {
    std::sort(f.ops.begin(), f.ops.end());
    for (int k : f.ops) f_.group_of[k] = static_cast<int>(f_.groups.size());
    f_.groups.push_back(std::move(f));
  }
  bool free(int op) const { return f_.group_of[op] < 0; }
  bool is_output(int t) const {
    return std::find(g_.outputs.begin(), g_.outputs.end(), t) != g_.outputs.end();
  }
  // The one operator reading tensor t (counting repeats), or -1.
  int sole_reader(int t) const {
    if (is_output(t) || readers_[t].size() != 1) return -1;
    return readers_[t][0];
  }
  // Whether op is a per-channel PRELU of tensor t (t its input, not its slopes).
  bool prelu_of(const Op& op, int t) const {
    return op.is(kPrelu) && op.in[0] == t && op.in[1] != t && per_channel_prelu(op);
  }
  bool per_channel_prelu(const Op& op) const {
    const Tensor& x = g_.tensors[op.in[0]];
    const Tensor& a = g_.tensors[op.in[1]];
    if (!a.constant || x.shape.empty() || g_.tensors[op.out].shape != x.shape) return false;
    const int c = x.shape.back();
    return !a.shape.empty() && a.shape.back() == c && a.elements == static_cast<std::size_t>(c);
  }
  static bool channel_pad(const Op& op) {
    const std::size_t r = op.pad_before.size();
    if (r == 0) return false;
    for (std::size_t d = 0; d < r; ++d) {
      if (op.pad_before[d] != 0 || (d + 1 < r && op.pad_after[d] != 0)) return false;
    }
    return true;
  }

  const Graph& g_;
  std::vector<std::vector<int>> readers_;
  std::vector<int> producer_;
  Fusions f_;
};

}  // namespace

Fusions find_fusions(const Graph& g) { return FusionFinder(g).find(); }

}  // namespace quorin::facemesh::rt
