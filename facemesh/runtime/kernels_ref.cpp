/*
 * Computes operators with plain scalar loops, reading parameters from the Op and writing straight
 * into the output tensor's data. Convolutions share one loop nest, and ADD, MUL and PRELU share
 * one broadcasting loop that takes the arithmetic as a function; the landmark and bilinear
 * operators only unpack their arguments for the custom_ops functions. Tensors are dense and
 * row-major with channels last. Nothing here checks shapes or indices, so the parameters must
 * already agree with the tensors, and storage must be assigned before a call.
 */
#include "facemesh/runtime/kernels_ref.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "facemesh/runtime/custom_ops.h"

namespace quorin::facemesh::rt::ref {
namespace {

using Dims = std::array<std::size_t, 6>;

// The default infinite limits leave the value unchanged. A NaN passes through, because both
// comparisons with it are false and the first argument is returned.
float clamp(float v, Activation a) { return std::min(std::max(v, a.min), a.max); }

int dim(const Tensor& t, int i) { return t.shape[static_cast<std::size_t>(i)]; }

// NHWC view of a rank-4 tensor (rank < 4 is padded with leading ones).
struct Nhwc {
  std::size_t n, h, w, c;
};
// A shape of [10, 16] becomes n = 1, h = 1, w = 10, c = 16. The rank must not exceed 4, or 4 - r
// wraps around.
Nhwc nhwc(const Tensor& t) {
  std::array<std::size_t, 4> d{1, 1, 1, 1};
  const std::size_t r = t.shape.size();
  for (std::size_t i = 0; i < r; ++i) d[4 - r + i] = static_cast<std::size_t>(t.shape[i]);
  return {d[0], d[1], d[2], d[3]};
}

// Handles both weight layouts: [kh][kw][out channels] for depthwise and [out channels][kh][kw][in
// channels] otherwise. Taps that fall in the padding are skipped, which equals reading zeros
// there.
void convolution(const Op& op, Graph& g, bool depthwise) {
  const Tensor& x = g.tensors[op.in[0]];
  const Tensor& wt = g.tensors[op.in[1]];
  const float* bias = op.in.size() > 2 && op.in[2] >= 0 ? g.tensors[op.in[2]].data : nullptr;
  Tensor& y = g.tensors[op.out];
  const Nhwc in = nhwc(x), out = nhwc(y);
  const int kh = op.kernel_h, kw = op.kernel_w;
  const std::size_t m = static_cast<std::size_t>(op.depth_multiplier);
  for (std::size_t n = 0; n < out.n; ++n)
    for (std::size_t oy = 0; oy < out.h; ++oy)
      for (std::size_t ox = 0; ox < out.w; ++ox)
        for (std::size_t o = 0; o < out.c; ++o) {
          // The sum starts from the bias and adds taps by row, then column, the order the fast
          // depthwise kernel also uses; another order would round differently.
          float acc = bias ? bias[o] : 0.0f;
          for (int ky = 0; ky < kh; ++ky) {
            // Signed arithmetic is needed, since the window can start before the image: with
            // stride 2, pad_top 1 and no dilation, output row 0 covers input rows -1 to 1 and
            // output row 1 covers rows 1 to 3.
            const long iy = static_cast<long>(oy) * op.stride_h - op.pad_top + ky * op.dilation_h;
            if (iy < 0 || iy >= static_cast<long>(in.h)) continue;
            for (int kx = 0; kx < kw; ++kx) {
              const long ix = static_cast<long>(ox) * op.stride_w - op.pad_left + kx * op.dilation_w;
              if (ix < 0 || ix >= static_cast<long>(in.w)) continue;
              const float* px = x.data + ((n * in.h + static_cast<std::size_t>(iy)) * in.w +
                                          static_cast<std::size_t>(ix)) * in.c;
              if (depthwise) {
                // With a multiplier of 2, output channels 4 and 5 both read input channel 2.
                acc += px[o / m] * wt.data[(static_cast<std::size_t>(ky) * kw + kx) * out.c + o];
              } else {
                const float* pw = wt.data + ((o * kh + ky) * kw + kx) * in.c;
                for (std::size_t c = 0; c < in.c; ++c) acc += px[c] * pw[c];
              }
            }
          }
          y.data[((n * out.h + oy) * out.w + ox) * out.c + o] = clamp(acc, op.act);
        }
}

void max_pool(const Op& op, Graph& g) {
  const Tensor& x = g.tensors[op.in[0]];
  Tensor& y = g.tensors[op.out];
  const Nhwc in = nhwc(x), out = nhwc(y);
  for (std::size_t n = 0; n < out.n; ++n)
    for (std::size_t oy = 0; oy < out.h; ++oy)
      for (std::size_t ox = 0; ox < out.w; ++ox)
        for (std::size_t c = 0; c < out.c; ++c) {
          // Padding takes no part in the maximum, so an all-negative window at the edge keeps a
          // negative result instead of becoming 0. A window with no pixel inside the image gives
          // the lower clamp limit.
          float best = -INFINITY;
          for (int ky = 0; ky < op.kernel_h; ++ky) {
            const long iy = static_cast<long>(oy) * op.stride_h - op.pad_top + ky;
            if (iy < 0 || iy >= static_cast<long>(in.h)) continue;
            for (int kx = 0; kx < op.kernel_w; ++kx) {
              const long ix = static_cast<long>(ox) * op.stride_w - op.pad_left + kx;
              if (ix < 0 || ix >= static_cast<long>(in.w)) continue;
              best = std::max(best, x.data[((n * in.h + static_cast<std::size_t>(iy)) * in.w +
                                            static_cast<std::size_t>(ix)) * in.c + c]);
            }
          }
          y.data[((n * out.h + oy) * out.w + ox) * out.c + c] = clamp(best, op.act);
        }
}

// Row-major strides of `shape` right-aligned to the output's rank, zero where
// the dimension is broadcast.
Dims broadcast_strides(const std::vector<int>& shape, std::size_t rank) {
  // For an output of rank 4, [96, 1, 16] gives strides 0, 16, 0, 1. A zero stride rereads the same
  // element along that dimension. The output rank must be at least the shape's rank and at most 6,
  // the size of Dims.
  Dims s{};
  std::size_t stride = 1;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const std::size_t d = shape.size() - 1 - i;  // from the last dimension
    const std::size_t o = rank - 1 - i;
    s[o] = shape[d] == 1 ? 0 : stride;
    stride *= static_cast<std::size_t>(shape[d]);
  }
  return s;
}

// Applies f to each pair of elements and clamps the result. The first input is always f's first
// argument, which matters for PRELU, where the second holds the slopes.
template <typename F>
void broadcast(const Op& op, Graph& g, F f) {
  const Tensor& a = g.tensors[op.in[0]];
  const Tensor& b = g.tensors[op.in[1]];
  Tensor& y = g.tensors[op.out];
  const std::size_t rank = y.shape.size();
  const Dims sa = broadcast_strides(a.shape, rank), sb = broadcast_strides(b.shape, rank);
  Dims idx{};
  for (std::size_t i = 0; i < y.elements; ++i) {
    std::size_t ia = 0, ib = 0;
    for (std::size_t d = 0; d < rank; ++d) {
      ia += idx[d] * sa[d];
      ib += idx[d] * sb[d];
    }
    y.data[i] = clamp(f(a.data[ia], b.data[ib]), op.act);
    // Advances the index like an odometer, last dimension fastest: for shape [2, 3], 0,2 is
    // followed by 1,0. This matches the row-major order of i.
    for (std::size_t d = rank; d-- > 0;) {
      if (++idx[d] < static_cast<std::size_t>(y.shape[d])) break;
      idx[d] = 0;
    }
  }
}

void zero_pad(const Op& op, Graph& g) {
  const Tensor& x = g.tensors[op.in[0]];
  Tensor& y = g.tensors[op.out];
  const std::size_t rank = y.shape.size();
  // The fill must come before the copy, which writes only the unpadded region. Input and output
  // must not share storage, or the fill would erase the input.
  std::fill(y.data, y.data + y.elements, 0.0f);
  Dims ystride{};
  std::size_t s = 1;
  for (std::size_t d = rank; d-- > 0;) {
    ystride[d] = s;
    s *= static_cast<std::size_t>(y.shape[d]);
  }
  Dims idx{};
  for (std::size_t i = 0; i < x.elements; ++i) {
    std::size_t o = 0;
    for (std::size_t d = 0; d < rank; ++d) {
      // Only the leading padding shifts an element: with 1 before, input index 0 lands at output
      // index 1. Trailing padding shows up only in the output's shape.
      o += (idx[d] + static_cast<std::size_t>(op.pad_before[d])) * ystride[d];
    }
    y.data[o] = x.data[i];
    for (std::size_t d = rank; d-- > 0;) {
      if (++idx[d] < static_cast<std::size_t>(x.shape[d])) break;
      idx[d] = 0;
    }
  }
}

// Input and output may be the same array, as concatenation relies on.
void clamp_all(const float* in, float* out, std::size_t n, Activation act) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::min(std::max(in[i], act.min), act.max);
}

}  // namespace

void conv2d(const Op& op, Graph& g) { convolution(op, g, false); }
void depthwise_conv2d(const Op& op, Graph& g) { convolution(op, g, true); }
void add(const Op& op, Graph& g) { broadcast(op, g, [](float a, float b) { return a + b; }); }
void mul(const Op& op, Graph& g) { broadcast(op, g, [](float a, float b) { return a * b; }); }
void prelu(const Op& op, Graph& g) {
  broadcast(op, g, [](float v, float alpha) { return v >= 0 ? v : v * alpha; });
}
// The limits come from op.act, not from a fixed zero: with a range of 0 to 6, 7.5 becomes 6 and -1
// becomes 0.
void relu(const Op& op, Graph& g) {
  const Tensor& x = g.tensors[op.in[0]];
  clamp_all(x.data, g.tensors[op.out].data, x.elements, op.act);
}
void max_pool2d(const Op& op, Graph& g) { max_pool(op, g); }
void pad(const Op& op, Graph& g) { zero_pad(op, g); }

// Interleaves one run from each input per outer position. Joining 3 and 2 channels into [1, 2, 2,
// 5] on axis 3 gives outer = 4 and inner = 1, so each pixel receives 3 floats, then 2. The axis
// must already be non-negative.
void concatenation(const Op& op, Graph& g) {
  Tensor& y = g.tensors[op.out];
  const std::size_t axis = static_cast<std::size_t>(op.axis);
  std::size_t outer = 1, inner = 1;
  for (std::size_t d = 0; d < axis; ++d) outer *= static_cast<std::size_t>(y.shape[d]);
  for (std::size_t d = axis + 1; d < y.shape.size(); ++d) inner *= static_cast<std::size_t>(y.shape[d]);
  float* dst = y.data;
  for (std::size_t o = 0; o < outer; ++o) {
    for (int i : op.in) {
      const Tensor& x = g.tensors[i];
      const std::size_t chunk = static_cast<std::size_t>(x.shape[axis]) * inner;
      std::memcpy(dst, x.data + o * chunk, chunk * sizeof(float));
      dst += chunk;
    }
  }
  if (!op.act.none()) clamp_all(y.data, y.data, y.elements, op.act);
}

// The index walks slice_shape, which keeps dimensions the output's own shape may have dropped;
// both must hold the same number of elements.
void strided_slice(const Op& op, Graph& g) {
  const Tensor& x = g.tensors[op.in[0]];
  Tensor& y = g.tensors[op.out];
  const std::size_t rank = x.shape.size();
  Dims xstride{};
  std::size_t s = 1;
  for (std::size_t d = rank; d-- > 0;) {
    xstride[d] = s;
    s *= static_cast<std::size_t>(x.shape[d]);
  }
  Dims idx{};
  for (std::size_t i = 0; i < y.elements; ++i) {
    long src = 0;
    for (std::size_t d = 0; d < rank; ++d) {
      // Signed, because a step may be negative: begin 4, step -2 and length 3 read indices 4, 2,
      // 0.
      src += (op.slice_begin[d] + static_cast<long>(idx[d]) * op.slice_step[d]) *
             static_cast<long>(xstride[d]);
    }
    y.data[i] = x.data[src];
    for (std::size_t d = rank; d-- > 0;) {
      if (++idx[d] < static_cast<std::size_t>(op.slice_shape[d])) break;
      idx[d] = 0;
    }
  }
}

// The last dimension is the number of coordinates per landmark, so a [1, 5, 2] input holds 10 / 2
// = 5 landmarks.
void landmarks_to_transform_matrix(const Op& op, Graph& g) {
  const Tensor& x = g.tensors[op.in[0]];
  const int dims = x.shape.back();
  LandmarksToMatrixParams p;
  p.left_idx = op.left_idx;
  p.right_idx = op.right_idx;
  p.target_rotation = op.target_rotation;
  p.out_w = op.out_w;
  p.out_h = op.out_h;
  p.scale_x = op.scale_x;
  p.scale_y = op.scale_y;
  p.subset = op.subset;
  facemesh::landmarks_to_transform_matrix(x.data, static_cast<int>(x.elements / dims), dims, p,
                                g.tensors[op.out].data);
}

void transform_tensor_bilinear(const Op& op, Graph& g) {
  const Tensor& x = g.tensors[op.in[0]];
  // The qualified name is needed: unqualified, it would find this wrapper, which hides the outer
  // function. No batch size is passed on.
  facemesh::transform_tensor_bilinear(x.data, dim(x, 1), dim(x, 2), dim(x, 3), g.tensors[op.in[1]].data,
                            op.out_h, op.out_w, g.tensors[op.out].data);
}

void transform_landmarks(const Op& op, Graph& g) {
  const Tensor& x = g.tensors[op.in[0]];
  // Landmarks are taken as pairs of floats, so 10 elements make 5 points; the second input
  // supplies the matrix.
  facemesh::transform_landmarks(x.data, static_cast<int>(x.elements / 2), g.tensors[op.in[1]].data,
                      g.tensors[op.out].data);
}

}  // namespace quorin::facemesh::rt::ref
