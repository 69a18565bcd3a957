#include "facemesh/runtime/fast_kernels.h"

#include <cpuinfo.h>
#include <xnnpack.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>

#include "facemesh/runtime/model_error.h"
#include "facemesh/runtime/operators.h"

namespace quorin::facemesh::rt {
namespace {

// Shared by xnn_ready and limit_xnnpack_to_avx2: whichever comes first starts XNNPACK, and the
// other's start-up code is then skipped.
std::once_flag xnn_start;
// Written only inside call_once on xnn_start; reading it after passing through that flag needs no
// further lock.
bool xnn_ok = false;

// A failed start is remembered, not retried: later calls keep returning false.
bool xnn_ready() {
  std::call_once(xnn_start, [] { xnn_ok = xnn_initialize(nullptr) == xnn_status_success; });
  return xnn_ok;
}

class XnnKernel final : public FastKernel {
 public:
  // Takes ownership of the operator, which the destructor deletes; the label serves only to name
  // the operator in errors.
  XnnKernel(xnn_operator_t op, std::string label) : op_(op), label_(std::move(label)) {}
  ~XnnKernel() override { xnn_delete_operator(op_); }
  void run() override {
    // The null thread pool makes the operator run on the calling thread.
    if (xnn_run_operator(op_, nullptr) != xnn_status_success) {
      throw ModelError(label_ + ": XNNPACK failed to run the operator");
    }
  }

 private:
  xnn_operator_t op_;
  std::string label_;
};

// Right-aligns the shape and fills the front with ones, so {64, 32} becomes {1, 1, 64, 32}. The
// rank must be at most 4, or 4 - r wraps around and the index leaves the array.
std::array<std::size_t, 4> nhwc(const Tensor& t) {
  std::array<std::size_t, 4> d{1, 1, 1, 1};
  const std::size_t r = t.shape.size();
  for (std::size_t i = 0; i < r; ++i) d[4 - r + i] = static_cast<std::size_t>(t.shape[i]);
  return d;
}

// Left-aligned, unlike nhwc, with zeros in the unused entries; callers pass the rank alongside.
// The rank must not exceed XNN_MAX_TENSOR_DIMS.
std::array<std::size_t, XNN_MAX_TENSOR_DIMS> dims_of(const Tensor& t) {
  std::array<std::size_t, XNN_MAX_TENSOR_DIMS> d{};
  for (std::size_t i = 0; i < t.shape.size(); ++i) d[i] = static_cast<std::size_t>(t.shape[i]);
  return d;
}

// Creates an XNNPACK operator with `create` (which stores it in `x`) and binds
// it with `setup`; the kernel owning it, or nullptr when either step fails.
template <typename Create, typename Setup>
std::unique_ptr<FastKernel> xnn_kernel(const Op& op, Create create, Setup setup) {
  if (!xnn_ready()) return nullptr;
  xnn_operator_t x = nullptr;
  if (create(&x) != xnn_status_success) return nullptr;
  if (setup(x) != xnn_status_success) {
    // No kernel owns the operator yet, so it has to be deleted here or it would leak.
    xnn_delete_operator(x);
    return nullptr;
  }
  return std::make_unique<XnnKernel>(x, op.label);
}

// Serves both kinds of convolution. A depthwise one has a group per input channel: 32 channels
// with multiplier 2 give 32 groups of 1 input and 2 outputs, 64 output channels in all. A plain
// one is a single group over all channels.
std::unique_ptr<FastKernel> xnn_convolution(const Op& op, Graph& g) {
  const Tensor& in = g.tensors[op.in[0]];
  Tensor& out = g.tensors[op.out];
  const bool dw = op.is(kDepthwiseConv2D);
  const auto i = nhwc(in), o = nhwc(out);
  // The bias can be absent in two ways, a shorter input list or an index of -1; both become a null
  // pointer, which XNNPACK takes as no bias.
  const float* bias = op.in.size() > 2 && op.in[2] >= 0 ? g.tensors[op.in[2]].data : nullptr;
  const std::size_t groups = dw ? i[3] : 1;
  const std::size_t gin = dw ? 1 : i[3];
  const std::size_t gout = dw ? static_cast<std::size_t>(op.depth_multiplier) : o[3];
  return xnn_kernel(
      op,
      [&](xnn_operator_t* x) {
        // The flag tells XNNPACK that the weights are in depthwise order, with the channels last.
        // i[3] and o[3] are the distances between neighbouring pixels in floats, meaning that rows
        // are densely packed.
        return xnn_create_convolution2d_nhwc_f32(
            static_cast<uint32_t>(op.pad_top), static_cast<uint32_t>(op.pad_right),
            static_cast<uint32_t>(op.pad_bottom), static_cast<uint32_t>(op.pad_left),
            static_cast<uint32_t>(op.kernel_h), static_cast<uint32_t>(op.kernel_w),
            static_cast<uint32_t>(op.stride_h), static_cast<uint32_t>(op.stride_w),
            static_cast<uint32_t>(op.dilation_h), static_cast<uint32_t>(op.dilation_w),
            static_cast<uint32_t>(groups), gin, gout, i[3], o[3], g.tensors[op.in[1]].data, bias,
            op.act.min, op.act.max, dw ? XNN_FLAG_DEPTHWISE_CONVOLUTION : 0, x);
      },
      [&](xnn_operator_t x) {
        return xnn_setup_convolution2d_nhwc_f32(x, i[0], i[1], i[2], in.data, out.data, nullptr);
      });
}

// ADD or MUL with broadcasting.
std::unique_ptr<FastKernel> xnn_binary(const Op& op, Graph& g, bool add) {
  const Tensor& in = g.tensors[op.in[0]];
  const Tensor& b = g.tensors[op.in[1]];
  Tensor& out = g.tensors[op.out];
  const auto da = dims_of(in), db = dims_of(b);
  // The activation's range is built into the XNNPACK operator, so no separate clamping pass
  // follows.
  const float lo = op.act.min, hi = op.act.max;
  return xnn_kernel(
      op,
      [&](xnn_operator_t* x) {
        return add ? xnn_create_add_nd_f32(lo, hi, 0, x) : xnn_create_multiply_nd_f32(lo, hi, 0, x);
      },
      [&](xnn_operator_t x) {
        return add ? xnn_setup_add_nd_f32(x, in.shape.size(), da.data(), b.shape.size(), db.data(),
                                          in.data, b.data, out.data, nullptr)
                   : xnn_setup_multiply_nd_f32(x, in.shape.size(), da.data(), b.shape.size(),
                                               db.data(), in.data, b.data, out.data, nullptr);
      });
}

// Rows of a residual connection. Built without trapping-math (see CMakeLists) so
// the compare-and-select vectorises; cloned for AVX2 where the CPU has it.
__attribute__((target_clones("avx2", "default"))) void residual_rows(const ResidualParams& p) {
  // b may have fewer channels than a, but never more: the first cb outputs get a + b, and the
  // remaining c - cb treat the missing b as zero, as if it had been padded.
  const std::size_t c = p.channels, cb = p.b_channels;
  const float lo = p.add_act.min, hi = p.add_act.max;
  const float plo = p.post_act.min, phi = p.post_act.max;
  for (std::size_t px = 0; px < p.pixels; ++px) {
    const float* __restrict a = p.a + px * c;
    const float* __restrict b = p.b + px * cb;
    // __restrict promises that the output overlaps neither input; sharing memory between them
    // would be undefined behaviour.
    float* __restrict o = p.out + px * c;
    // The slopes replace the post activation: with alpha set, plo and phi are not applied.
    if (p.alpha) {
      const float* __restrict al = p.alpha;
      for (std::size_t k = 0; k < cb; ++k) {
        const float v = std::min(std::max(a[k] + b[k], lo), hi);
        const float slope = al[k];
        // With a = -3, b = 1, slope 0.25 and no limit from the add's range, v is -2 and the output
        // -0.5. Both sides are plain values, so the choice can become a vector select.
        o[k] = v >= 0 ? v : v * slope;
      }
      for (std::size_t k = cb; k < c; ++k) {
        const float v = std::min(std::max(a[k] + 0.0f, lo), hi);
        const float slope = al[k];
        o[k] = v >= 0 ? v : v * slope;
      }
    } else {
      for (std::size_t k = 0; k < cb; ++k) {
        // The add's own range is applied first and the following activation's second; the order
        // matters when the ranges do not overlap.
        o[k] = std::min(std::max(std::min(std::max(a[k] + b[k], lo), hi), plo), phi);
      }
      for (std::size_t k = cb; k < c; ++k) {
        o[k] = std::min(std::max(std::min(std::max(a[k] + 0.0f, lo), hi), plo), phi);
      }
    }
  }
}


}  // namespace

std::unique_ptr<FastKernel> make_residual_kernel(const ResidualParams& p) {
  return std::make_unique<OwnKernel<ResidualParams, residual_rows>>(p);
}

std::unique_ptr<FastKernel> fast_convolution(const Op& op, Graph& g) {
  if (auto k = make_small_input_conv_kernel(op, g)) return k;
  if (auto k = make_head_kernel(op, g)) return k;
  if (auto k = make_pointwise_kernel(op, g)) return k;
  return xnn_convolution(op, g);
}

std::unique_ptr<FastKernel> fast_depthwise_convolution(const Op& op, Graph& g) {
  // The specialised 3x3 kernel gets the first try; when it returns null, XNNPACK takes the
  // operator.
  if (auto k = make_depthwise3x3_kernel(op, g)) return k;
  return xnn_convolution(op, g);
}

std::unique_ptr<FastKernel> fast_max_pool(const Op& op, Graph& g) {
  if (auto k = make_max_pool_kernel(op, g)) return k;
  const Tensor& in = g.tensors[op.in[0]];
  Tensor& out = g.tensors[op.out];
  const auto i = nhwc(in);
  return xnn_kernel(
      op,
      [&](xnn_operator_t* x) {
        return xnn_create_max_pooling2d_nhwc_f32(
            static_cast<uint32_t>(op.pad_top), static_cast<uint32_t>(op.pad_right),
            static_cast<uint32_t>(op.pad_bottom), static_cast<uint32_t>(op.pad_left),
            static_cast<uint32_t>(op.kernel_h), static_cast<uint32_t>(op.kernel_w),
            static_cast<uint32_t>(op.stride_h), static_cast<uint32_t>(op.stride_w), 1, 1, i[3],
            i[3], i[3], op.act.min, op.act.max, 0, x);
      },
      [&](xnn_operator_t x) {
        return xnn_setup_max_pooling2d_nhwc_f32(x, i[0], i[1], i[2], in.data, out.data, nullptr);
      });
}

std::unique_ptr<FastKernel> fast_add(const Op& op, Graph& g) { return xnn_binary(op, g, true); }

std::unique_ptr<FastKernel> fast_multiply(const Op& op, Graph& g) {
  return xnn_binary(op, g, false);
}

std::unique_ptr<FastKernel> fast_prelu(const Op& op, Graph& g) {
  // Per-channel slopes only (alpha holds one value per last-dimension channel).
  const Tensor& in = g.tensors[op.in[0]];
  const Tensor& alpha = g.tensors[op.in[1]];
  Tensor& out = g.tensors[op.out];
  // XNNPACK takes the slopes in when the operator is created, so slopes computed during a run
  // cannot be used.
  if (in.shape.empty() || !alpha.constant) return nullptr;
  const std::size_t c = static_cast<std::size_t>(in.shape.back());
  // For 32 channels an alpha of shape {1, 1, 32} passes, while {32, 1, 1} has the right number of
  // elements but is refused, as its values do not lie along the channels.
  if (alpha.elements != c || alpha.shape.empty() ||
      static_cast<std::size_t>(alpha.shape.back()) != c || out.elements != in.elements) {
    return nullptr;
  }
  return xnn_kernel(
      op, [&](xnn_operator_t* x) { return xnn_create_prelu_nc_f32(c, c, c, alpha.data, 0, x); },
      [&](xnn_operator_t x) {
        // All leading dimensions are merged into one batch: an input of {1, 8, 8, 32} has 2048
        // elements and runs as 64 rows of 32 channels.
        return xnn_setup_prelu_nc_f32(x, in.elements / c, in.data, out.data, nullptr);
      });
}

std::unique_ptr<FastKernel> fast_pad(const Op& op, Graph& g) {
  const Tensor& in = g.tensors[op.in[0]];
  Tensor& out = g.tensors[op.out];
  const auto d = dims_of(in);
  std::array<std::size_t, XNN_MAX_TENSOR_DIMS> pre{}, post{};
  // pad_before and pad_after need an entry for each input dimension.
  for (std::size_t k = 0; k < in.shape.size(); ++k) {
    pre[k] = static_cast<std::size_t>(op.pad_before[k]);
    post[k] = static_cast<std::size_t>(op.pad_after[k]);
  }
  static const float zero = 0.0f;
  return xnn_kernel(
      op, [&](xnn_operator_t* x) { return xnn_create_constant_pad_nd_x32(&zero, 0, x); },
      [&](xnn_operator_t x) {
        return xnn_setup_constant_pad_nd_x32(x, in.shape.size(), d.data(), pre.data(), post.data(),
                                             in.data, out.data, nullptr);
      });
}

// Returns true only if this very call started XNNPACK with the flags cleared. Once XNNPACK has
// been started it changes nothing and returns false, even after an earlier successful call.
bool limit_xnnpack_to_avx2() {
  // XNNPACK reads cpuinfo's instruction-set flags while it starts; with the AVX-512
  // ones cleared first it takes the kernels it takes on an AVX2-only processor.
  bool limited = false;
  std::call_once(xnn_start, [&] {
    // cpuinfo fills its flags only once, so filling them here first keeps XNNPACK's own start from
    // restoring the cleared ones.
    if (cpuinfo_initialize()) {
      cpuinfo_isa.avx512f = cpuinfo_isa.avx512pf = cpuinfo_isa.avx512er = false;
      cpuinfo_isa.avx512cd = cpuinfo_isa.avx512dq = cpuinfo_isa.avx512bw = false;
      cpuinfo_isa.avx512vl = cpuinfo_isa.avx512ifma = cpuinfo_isa.avx512vbmi = false;
      cpuinfo_isa.avx512vbmi2 = cpuinfo_isa.avx512bitalg = cpuinfo_isa.avx512vpopcntdq = false;
      cpuinfo_isa.avx512vnni = cpuinfo_isa.avx512bf16 = cpuinfo_isa.avx512vp2intersect = false;
      cpuinfo_isa.avx512_4vnniw = cpuinfo_isa.avx512_4fmaps = false;
      limited = true;
    }
    // Runs even if cpuinfo failed, because the once-flag is now used up and xnn_ready would not
    // start XNNPACK again.
    xnn_ok = xnn_initialize(nullptr) == xnn_status_success;
  });
  return limited;
}

}  // namespace quorin::facemesh::rt
