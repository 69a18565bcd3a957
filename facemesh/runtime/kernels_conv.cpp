// Convolutions that XNNPACK runs poorly on this kind of core, on AVX2.
//
// The face models' first convolutions (3 input channels, a 3x3 or 5x5 window,
// stride 2, 16 or 24 output channels) on AVX2. XNNPACK runs them as an
// indirect GEMM whose inner loop has only the 3 input channels; here every
// output pixel's window is one loop of broadcasts, several output pixels at a
// time sharing each weight vector. The sum runs in XNNPACK's order (the bias,
// then the window row by row, column by column, channel by channel, a tap in
// the padding adding zero times its weight) and the clamp is XNNPACK's, so the
// values are the same. A PRELU reading the convolution alone is applied to
// each clamped vector before it is stored (v >= 0 ? v : v * alpha), which
// spares a pass over the whole map.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "facemesh/runtime/fast_kernels.h"
#include "facemesh/runtime/operators.h"

namespace quorin::facemesh::rt {
namespace {

struct SmallConv : SlidingWindow {
  const float* in = nullptr;
  float* out = nullptr;
  int ci = 0;
  std::vector<float> weights;  // [ky][kx][ci][oc]
  std::vector<float> bias;     // [oc]
  std::vector<float> alpha;    // [oc]: a following PRELU's slopes, or empty
};

// V vectors of output channels for P output pixels of one row, starting at ox.
// Interior: every column of every pixel's window is inside the image.
// CI: the input channels when known at compile time (0: p.ci).
// Prelu: the clamped sum v is stored as v >= 0 ? v : v * alpha.
template <int V, int P, bool Interior, int CI, bool Prelu>
__attribute__((target("avx2,fma"), always_inline)) inline void conv_pixels(const SmallConv& p, int oy,
                                                                          int ox, int count) {
  const std::size_t oc = static_cast<std::size_t>(V) * 8;
  const std::size_t ci = CI > 0 ? static_cast<std::size_t>(CI) : static_cast<std::size_t>(p.ci);
  __m256 acc[P][V];
  for (int v = 0; v < V; ++v) {
    const __m256 b = _mm256_loadu_ps(p.bias.data() + v * 8);
    for (int i = 0; i < P; ++i) acc[i][v] = b;
  }
  const __m256 zero = _mm256_setzero_ps();
  const float* wk = p.weights.data();
  for (int ky = 0; ky < p.kh; ++ky) {
    const int iy = oy * p.sh - p.pt + ky;
    const bool row_in = iy >= 0 && iy < p.h;
    const float* row = p.in + static_cast<std::size_t>(row_in ? iy : 0) * p.w * ci;
    for (int kx = 0; kx < p.kw; ++kx) {
      // Inside the image the pixels' taps lie sw * ci floats apart. (With three
      // vectors of outputs the table of tap pointers below ran faster here.)
      if constexpr (Interior && V <= 2) {
        const float* base = row + static_cast<std::size_t>(ox * p.sw - p.pl + kx) * ci;
        const std::size_t step = static_cast<std::size_t>(p.sw) * ci;
        for (std::size_t c = 0; c < ci; ++c, wk += oc) {
          __m256 wv[V];
          for (int v = 0; v < V; ++v) wv[v] = _mm256_loadu_ps(wk + v * 8);
          if (row_in) {
            for (int i = 0; i < P; ++i) {
              const __m256 x = _mm256_broadcast_ss(base + i * step + c);
              for (int v = 0; v < V; ++v) acc[i][v] = _mm256_fmadd_ps(x, wv[v], acc[i][v]);
            }
          } else {  // a row of the padding: zero times each weight, as XNNPACK adds it
            for (int i = 0; i < P; ++i)
              for (int v = 0; v < V; ++v) acc[i][v] = _mm256_fmadd_ps(zero, wv[v], acc[i][v]);
          }
        }
      } else {
        const float* px[P];
        for (int i = 0; i < P; ++i) {
          const int ix = (ox + i) * p.sw - p.pl + kx;
          px[i] = row_in && (Interior || (ix >= 0 && ix < p.w)) ? row + static_cast<std::size_t>(ix) * ci
                                                               : nullptr;
        }
        for (std::size_t c = 0; c < ci; ++c, wk += oc) {
          __m256 wv[V];
          for (int v = 0; v < V; ++v) wv[v] = _mm256_loadu_ps(wk + v * 8);
          for (int i = 0; i < P; ++i) {
            const __m256 x = px[i] ? _mm256_broadcast_ss(px[i] + c) : zero;
            for (int v = 0; v < V; ++v) acc[i][v] = _mm256_fmadd_ps(x, wv[v], acc[i][v]);
          }
        }
      }
    }
  }
  const __m256 lo = _mm256_set1_ps(p.lo), hi = _mm256_set1_ps(p.hi);
  __m256 al[V];
  if constexpr (Prelu) {
    for (int v = 0; v < V; ++v) al[v] = _mm256_loadu_ps(p.alpha.data() + v * 8);
  }
  for (int i = 0; i < count; ++i) {
    float* o = p.out + (static_cast<std::size_t>(oy) * p.ow + ox + i) * oc;
    for (int v = 0; v < V; ++v) {
      __m256 r = _mm256_min_ps(hi, _mm256_max_ps(lo, acc[i][v]));
      if constexpr (Prelu) {
        r = _mm256_blendv_ps(_mm256_mul_ps(r, al[v]), r, _mm256_cmp_ps(r, zero, _CMP_GE_OQ));
      }
      _mm256_storeu_ps(o + v * 8, r);
    }
  }
}

template <int V, int CI, bool Prelu>
__attribute__((target("avx2,fma"), flatten)) void small_conv(const SmallConv& p) {
  constexpr int P = 12 / V;
  // The pixels whose windows lie inside the image's columns.
  const int first = std::min(p.ow, (p.pl + p.sw - 1) / p.sw);
  int last = p.ow;  // one past
  while (last > first && (last - 1) * p.sw - p.pl + p.kw > p.w) --last;
  for (int oy = 0; oy < p.oh; ++oy) {
    int ox = 0;
    for (; ox < first; ++ox) conv_pixels<V, 1, false, CI, Prelu>(p, oy, ox, 1);
    for (; ox + P <= last; ox += P) conv_pixels<V, P, true, CI, Prelu>(p, oy, ox, P);
    for (; ox < p.ow; ++ox) conv_pixels<V, 1, false, CI, Prelu>(p, oy, ox, 1);
  }
}

class SmallConvKernel final : public FastKernel {
 public:
  explicit SmallConvKernel(SmallConv p) : p_(std::move(p)) {}
  void run() override {
    if (p_.alpha.empty()) {
      run_with<false>();
    } else {
      run_with<true>();
    }
  }
  const char* engine() const override { return "own"; }

 private:
  template <bool Prelu>
  void run_with() {
    const std::size_t vectors = p_.weights.size() / (static_cast<std::size_t>(p_.kh) * p_.kw * p_.ci * 8);
    switch (vectors) {
      case 1: small_conv<1, 0, Prelu>(p_); break;
      case 2: small_conv<2, 0, Prelu>(p_); break;
      case 3: small_conv<3, 0, Prelu>(p_); break;
      default: small_conv<4, 0, Prelu>(p_); break;
    }
  }

  SmallConv p_;
};

// A convolution whose window covers its whole input and gives one output
// pixel (the landmark model's output heads): a matrix-vector product. XNNPACK
// runs it 16 outputs at a time on one chain of multiply-adds per vector, which
// waits on each multiply-add in turn; here up to 64 outputs at a time on eight
// independent chains. Each output's sum keeps XNNPACK's order (the bias, then
// the inputs in their order) and its clamp, so the values are the same.
struct Head {
  const float* in = nullptr;
  float* out = nullptr;
  std::size_t k = 0, oc = 0, ocp = 0;  // ocp: oc rounded up to whole vectors
  std::vector<float> weights;          // [ocp / 64 blocks][k][up to 64]
  std::vector<float> bias;             // [ocp]
  float lo = 0, hi = 0;
};

template <int V>
__attribute__((target("avx2,fma"), always_inline)) inline void head_block(const Head& h, std::size_t ob,
                                                                         const float* w) {
  __m256 acc[V];
  for (int v = 0; v < V; ++v) acc[v] = _mm256_loadu_ps(h.bias.data() + ob + v * 8);
  for (std::size_t i = 0; i < h.k; ++i, w += V * 8) {
    const __m256 x = _mm256_broadcast_ss(h.in + i);
    for (int v = 0; v < V; ++v) acc[v] = _mm256_fmadd_ps(x, _mm256_loadu_ps(w + v * 8), acc[v]);
  }
  const __m256 lo = _mm256_set1_ps(h.lo), hi = _mm256_set1_ps(h.hi);
  for (int v = 0; v < V; ++v) {
    const std::size_t o = ob + static_cast<std::size_t>(v) * 8;
    const __m256 r = _mm256_min_ps(hi, _mm256_max_ps(lo, acc[v]));
    if (o + 8 <= h.oc) {
      _mm256_storeu_ps(h.out + o, r);
    } else {
      alignas(32) float last[8];
      _mm256_store_ps(last, r);
      std::copy_n(last, h.oc - o, h.out + o);
    }
  }
}

__attribute__((target("avx2,fma"), flatten)) void head_avx2(const Head& h) {
  const float* w = h.weights.data();
  for (std::size_t ob = 0; ob < h.ocp; ob += 64) {
    const std::size_t vectors = std::min<std::size_t>(8, (h.ocp - ob) / 8);
    switch (vectors) {
      case 8: head_block<8>(h, ob, w); break;
      case 7: head_block<7>(h, ob, w); break;
      case 6: head_block<6>(h, ob, w); break;
      case 5: head_block<5>(h, ob, w); break;
      case 4: head_block<4>(h, ob, w); break;
      case 3: head_block<3>(h, ob, w); break;
      case 2: head_block<2>(h, ob, w); break;
      default: head_block<1>(h, ob, w); break;
    }
    w += h.k * vectors * 8;
  }
}

// A 1x1 convolution over a small map (the detector's score and box heads, with
// 2 to 96 outputs): eight outputs a vector for eight pixels at a time, eight
// independent chains. XNNPACK's tiles of 16 outputs compute mostly padding for
// 2 or 6 outputs. Each output's sum keeps XNNPACK's order (the bias, then the
// input channels in order) and its clamp.
struct Pointwise {
  const float* in = nullptr;
  float* out = nullptr;
  std::size_t pixels = 0, k = 0, oc = 0, ocp = 0;
  std::vector<float> weights;  // [ocp / 8][k][8]
  std::vector<float> bias;     // [ocp]
  float lo = 0, hi = 0;
};

template <int P>
__attribute__((target("avx2,fma"), always_inline)) inline void pointwise_pixels(const Pointwise& p,
                                                                               std::size_t px0) {
  const __m256 lo = _mm256_set1_ps(p.lo), hi = _mm256_set1_ps(p.hi);
  for (std::size_t ob = 0; ob < p.ocp; ob += 8) {
    __m256 acc[P];
    const __m256 b = _mm256_loadu_ps(p.bias.data() + ob);
    for (int i = 0; i < P; ++i) acc[i] = b;
    const float* w = p.weights.data() + ob * p.k;
    const float* x = p.in + px0 * p.k;
    for (std::size_t i = 0; i < p.k; ++i, w += 8) {
      const __m256 wv = _mm256_loadu_ps(w);
      for (int j = 0; j < P; ++j)
        acc[j] = _mm256_fmadd_ps(_mm256_broadcast_ss(x + static_cast<std::size_t>(j) * p.k + i), wv, acc[j]);
    }
    const std::size_t n = std::min<std::size_t>(8, p.oc - ob);
    for (int j = 0; j < P; ++j) {
      float* o = p.out + (px0 + static_cast<std::size_t>(j)) * p.oc + ob;
      const __m256 r = _mm256_min_ps(hi, _mm256_max_ps(lo, acc[j]));
      if (n == 8) {
        _mm256_storeu_ps(o, r);
      } else {
        alignas(32) float part[8];
        _mm256_store_ps(part, r);
        std::copy_n(part, n, o);
      }
    }
  }
}

__attribute__((target("avx2,fma"), flatten)) void pointwise_avx2(const Pointwise& p) {
  std::size_t px = 0;
  for (; px + 8 <= p.pixels; px += 8) pointwise_pixels<8>(p, px);
  for (; px < p.pixels; ++px) pointwise_pixels<1>(p, px);
}

// This file's kernels run on AVX2 only: where AVX-512 is used, XNNPACK's own
// kernels stay.
bool avx2_kernels_chosen() {
  if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))) return false;
  return !__builtin_cpu_supports("avx512f") || limited_to_avx2();
}

}  // namespace

std::unique_ptr<FastKernel> make_pointwise_kernel(const Op& op, Graph& g) {
  if (!op.is(kConv2D) || op.kernel_h != 1 || op.kernel_w != 1 || op.stride_h != 1 || op.stride_w != 1 ||
      op.pad_top || op.pad_left || op.pad_bottom || op.pad_right)
    return nullptr;
  if (!avx2_kernels_chosen()) return nullptr;
  const Tensor& x = g.tensors[op.in[0]];
  const Tensor& f = g.tensors[op.in[1]];
  const Tensor& y = g.tensors[op.out];
  if (x.shape.size() != 4 || y.shape.size() != 4 || f.shape.size() != 4 || x.shape[0] != 1) return nullptr;
  Pointwise p;
  p.in = x.data;
  p.out = y.data;
  p.pixels = static_cast<std::size_t>(y.shape[1]) * y.shape[2];
  p.k = static_cast<std::size_t>(x.shape[3]);
  p.oc = static_cast<std::size_t>(y.shape[3]);
  // Small maps only: on large ones XNNPACK's wider tiles do well.
  if (p.oc > 96 || p.pixels > 1024) return nullptr;
  p.ocp = (p.oc + 7) / 8 * 8;
  p.lo = op.act.min;
  p.hi = op.act.max;
  p.bias.assign(p.ocp, 0.0f);
  if (op.in.size() > 2 && op.in[2] >= 0) std::copy_n(g.tensors[op.in[2]].data, p.oc, p.bias.begin());
  const float* w = f.data;  // [oc][1][1][k]
  p.weights.assign(p.ocp * p.k, 0.0f);
  for (std::size_t o = 0; o < p.oc; ++o)
    for (std::size_t i = 0; i < p.k; ++i) p.weights[(o / 8) * p.k * 8 + i * 8 + o % 8] = w[o * p.k + i];
  return std::make_unique<OwnKernel<Pointwise, pointwise_avx2>>(std::move(p));
}

std::unique_ptr<FastKernel> make_head_kernel(const Op& op, Graph& g) {
  if (!op.is(kConv2D) || op.pad_top || op.pad_left || op.pad_bottom || op.pad_right) return nullptr;
  if (!avx2_kernels_chosen()) return nullptr;
  const Tensor& x = g.tensors[op.in[0]];
  const Tensor& f = g.tensors[op.in[1]];
  const Tensor& y = g.tensors[op.out];
  if (x.shape.size() != 4 || y.shape.size() != 4 || f.shape.size() != 4 || x.shape[0] != 1 ||
      y.shape[1] != 1 || y.shape[2] != 1 || op.kernel_h != x.shape[1] || op.kernel_w != x.shape[2])
    return nullptr;
  Head h;
  h.in = x.data;
  h.out = y.data;
  h.k = static_cast<std::size_t>(x.shape[1]) * x.shape[2] * x.shape[3];
  h.oc = static_cast<std::size_t>(y.shape[3]);
  if (h.oc < 32) return nullptr;  // too few outputs to gain anything
  h.ocp = (h.oc + 7) / 8 * 8;
  h.lo = op.act.min;
  h.hi = op.act.max;
  h.bias.assign(h.ocp, 0.0f);
  if (op.in.size() > 2 && op.in[2] >= 0) std::copy_n(g.tensors[op.in[2]].data, h.oc, h.bias.begin());
  const float* w = f.data;  // [oc][kh][kw][ci]: each output's inputs in the input's order
  h.weights.assign(h.ocp * h.k, 0.0f);
  float* dst = h.weights.data();
  for (std::size_t ob = 0; ob < h.ocp; ob += 64) {
    const std::size_t width = std::min<std::size_t>(64, h.ocp - ob);
    for (std::size_t i = 0; i < h.k; ++i)
      for (std::size_t o = 0; o < width; ++o, ++dst)
        if (ob + o < h.oc) *dst = w[(ob + o) * h.k + i];
  }
  return std::make_unique<OwnKernel<Head, head_avx2>>(std::move(h));
}

std::unique_ptr<FastKernel> make_small_input_conv_kernel(const Op& op, Graph& g, const float* alpha) {
  if (!op.is(kConv2D) || op.dilation_h != 1 || op.dilation_w != 1) return nullptr;
  if (!avx2_kernels_chosen()) return nullptr;
  const Tensor& x = g.tensors[op.in[0]];
  const Tensor& f = g.tensors[op.in[1]];
  const Tensor& y = g.tensors[op.out];
  if (x.shape.size() != 4 || y.shape.size() != 4 || f.shape.size() != 4 || x.shape[0] != 1) return nullptr;
  const int oc = y.shape[3];
  if (x.shape[3] > 4 || oc % 8 != 0 || oc > 32 || op.kernel_h * op.kernel_w < 2) return nullptr;
  SmallConv p;
  static_cast<SlidingWindow&>(p) = sliding_window(op, x, y);
  p.in = x.data;
  p.out = y.data;
  p.ci = x.shape[3];
  const float* w = f.data;  // [oc][kh][kw][ci]
  const std::size_t window = static_cast<std::size_t>(p.kh) * p.kw * p.ci;
  p.weights.assign(window * static_cast<std::size_t>(oc), 0.0f);
  for (std::size_t o = 0; o < static_cast<std::size_t>(oc); ++o)
    for (std::size_t t = 0; t < window; ++t) p.weights[t * oc + o] = w[o * window + t];
  p.bias.assign(static_cast<std::size_t>(oc), 0.0f);
  if (op.in.size() > 2 && op.in[2] >= 0) std::copy_n(g.tensors[op.in[2]].data, oc, p.bias.begin());
  if (alpha) p.alpha.assign(alpha, alpha + oc);
  return std::make_unique<SmallConvKernel>(std::move(p));
}

}  // namespace quorin::facemesh::rt
