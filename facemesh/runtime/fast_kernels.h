#pragma once
// Fast kernels: XNNPACK (single-threaded) for most operators and our own for the
// depthwise 3x3 convolutions, inverted-residual blocks and residual connections
// the face models are built from. A kernel is created and bound to its tensors'
// fixed addresses once, when the model is loaded, so running one is a single call
// with no allocation.
#include <memory>
#include <utility>

#include "facemesh/runtime/graph.h"

namespace quorin::facemesh::rt {

class FastKernel {
 public:
  virtual ~FastKernel() = default;
  virtual void run() = 0;
  virtual const char* engine() const { return "XNNPACK"; }
};

// One of our own kernels: its parameters, bound when the model is loaded, and
// the function that runs them (given the parameters; it may use buffers of
// theirs as its scratch space).
template <class Params, auto Run>
class OwnKernel final : public FastKernel {
 public:
  explicit OwnKernel(Params p) : p_(std::move(p)) {}
  void run() override { Run(p_); }
  const char* engine() const override { return "own"; }

 private:
  Params p_;
};

// A window sliding over an NHWC image of one batch (a convolution's or a
// pooling's): the input's and output's sizes, the window, its steps, the
// padding before the first row and column, and the fused clamp.
struct SlidingWindow {
  int h = 0, w = 0, oh = 0, ow = 0, kh = 0, kw = 0, sh = 1, sw = 1, pt = 0, pl = 0;
  float lo = 0, hi = 0;
};

inline SlidingWindow sliding_window(const Op& op, const Tensor& x, const Tensor& y) {
  SlidingWindow s;
  s.h = x.shape[1];
  s.w = x.shape[2];
  s.oh = y.shape[1];
  s.ow = y.shape[2];
  s.kh = op.kernel_h;
  s.kw = op.kernel_w;
  s.sh = op.stride_h;
  s.sw = op.stride_w;
  s.pt = op.pad_top;
  s.pl = op.pad_left;
  s.lo = op.act.min;
  s.hi = op.act.max;
  return s;
}

// Factories of the operator table's rows (kernels_xnn.cpp): a kernel for op
// bound to the graph's current tensor addresses, or nullptr when none covers it
// (the reference kernel then runs it).
std::unique_ptr<FastKernel> fast_convolution(const Op& op, Graph& g);
std::unique_ptr<FastKernel> fast_depthwise_convolution(const Op& op, Graph& g);
std::unique_ptr<FastKernel> fast_max_pool(const Op& op, Graph& g);
std::unique_ptr<FastKernel> fast_add(const Op& op, Graph& g);
std::unique_ptr<FastKernel> fast_multiply(const Op& op, Graph& g);
std::unique_ptr<FastKernel> fast_prelu(const Op& op, Graph& g);  // per-channel slopes only
std::unique_ptr<FastKernel> fast_pad(const Op& op, Graph& g);

// A residual connection in one pass: out = post(clamp(a + b')), where b' is b
// zero-padded from b_channels to channels (an ADD, optionally fed by a
// channel-only PAD, optionally followed by RELU or a per-channel PRELU). Same
// arithmetic, in the same order, as the separate operators.
struct ResidualParams {
  const float* a = nullptr;
  const float* b = nullptr;
  float* out = nullptr;
  std::size_t pixels = 0, channels = 0, b_channels = 0;
  Activation add_act;             // the ADD's own fused activation
  Activation post_act;            // a following RELU (ignored when alpha is set)
  const float* alpha = nullptr;   // a following PRELU's per-channel slopes
};
std::unique_ptr<FastKernel> make_residual_kernel(const ResidualParams& p);

// Depthwise 3x3 convolution with multiplier 1 on AVX-512 or AVX2 (kernels_dw.cpp),
// or nullptr when the operator or the CPU does not fit.
std::unique_ptr<FastKernel> make_depthwise3x3_kernel(const Op& op, Graph& g);
// A convolution of an image with few channels (at most 4 in, 8 to 32 out in
// whole vectors, a window of more than one pixel) on AVX2 (kernels_conv.cpp),
// or nullptr when the operator or the CPU does not fit (also where AVX-512 is
// used: XNNPACK's kernels then run it). With alpha (per-output-channel slopes)
// a PRELU follows the clamp, out = v >= 0 ? v : v * alpha, as the stand-alone
// operator computes it.
std::unique_ptr<FastKernel> make_small_input_conv_kernel(const Op& op, Graph& g,
                                                         const float* alpha = nullptr);
// A convolution whose window covers its whole input, giving one pixel of at
// least 32 channels (an output head), on AVX2 (kernels_conv.cpp); nullptr when
// the operator or the CPU does not fit (also where AVX-512 is used).
std::unique_ptr<FastKernel> make_head_kernel(const Op& op, Graph& g);
// A 1x1 convolution over a small map (at most 1024 pixels, 96 outputs) on AVX2
// (kernels_conv.cpp); nullptr when the operator or the CPU does not fit (also
// where AVX-512 is used).
std::unique_ptr<FastKernel> make_pointwise_kernel(const Op& op, Graph& g);
// Max-pooling on AVX2 (kernels_pool.cpp), also where AVX-512 exists (XNNPACK's
// choice for it is SSE); nullptr when the operator or the CPU does not fit.
std::unique_ptr<FastKernel> make_max_pool_kernel(const Op& op, Graph& g);
// An inverted-residual block fused into one kernel (AVX-512 or AVX2):
//   out = post(clamp(conv1x1(dw3x3(x)) + pad(shortcut)))
// where the depthwise output feeds only the 1x1 convolution and the latter only
// the ADD. nullptr when the shapes or the CPU do not fit.
struct BlockOps {
  const Op* dw = nullptr;
  const Op* pw = nullptr;
  int shortcut = -1;         // tensor added to the 1x1 output (channels ≤ its channels)
  float* out = nullptr;      // the ADD's output, or the following RELU/PRELU's
  Activation add_act;
  Activation post_act;
  const float* alpha = nullptr;
};
std::unique_ptr<FastKernel> make_block_kernel(const BlockOps& ops, Graph& g);
// Tests: make models loaded afterwards use the AVX2 kernels even where AVX-512 exists.
void limit_to_avx2(bool on);
bool limited_to_avx2();
// Benchmarks: make XNNPACK choose its AVX2 (FMA3) micro-kernels even where AVX-512
// exists, as on a processor without AVX-512. XNNPACK chooses once, when it starts:
// false (and nothing changed) once a model has been loaded.
bool limit_xnnpack_to_avx2();

}  // namespace quorin::facemesh::rt
