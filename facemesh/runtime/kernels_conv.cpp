// The face models' first convolutions (3 input channels, a 3x3 or 5x5 window,
// stride 2, 16 or 24 output channels) on AVX2. XNNPACK runs them as an
// indirect GEMM whose inner loop has only the 3 input channels; here every
// output pixel's window is one loop of broadcasts, several output pixels at a
// time sharing each weight vector. The sum runs in XNNPACK's order (the bias,
// then the window row by row, column by column, channel by channel, a tap in
// the padding adding zero times its weight) and the clamp is XNNPACK's, so the
// values are the same.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "facemesh/runtime/fast_kernels.h"
#include "facemesh/runtime/operators.h"

namespace quorin::facemesh::rt {
namespace {

struct SmallConv {
  const float* in = nullptr;
  float* out = nullptr;
  int h = 0, w = 0, ci = 0, oh = 0, ow = 0, kh = 0, kw = 0, sh = 1, sw = 1, pt = 0, pl = 0;
  std::vector<float> weights;  // [ky][kx][ci][oc]
  std::vector<float> bias;     // [oc]
  float lo = 0, hi = 0;
};

// V vectors of output channels for P output pixels of one row, starting at ox.
// Interior: every column of every pixel's window is inside the image.
template <int V, int P, bool Interior>
__attribute__((target("avx2,fma"), always_inline)) inline void conv_pixels(const SmallConv& p, int oy,
                                                                          int ox, int count) {
  const std::size_t oc = static_cast<std::size_t>(V) * 8, ci = static_cast<std::size_t>(p.ci);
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
          const __m256 x = (Interior && row_in) || px[i] ? _mm256_broadcast_ss(px[i] + c) : zero;
          for (int v = 0; v < V; ++v) acc[i][v] = _mm256_fmadd_ps(x, wv[v], acc[i][v]);
        }
      }
    }
  }
  const __m256 lo = _mm256_set1_ps(p.lo), hi = _mm256_set1_ps(p.hi);
  for (int i = 0; i < count; ++i) {
    float* o = p.out + (static_cast<std::size_t>(oy) * p.ow + ox + i) * oc;
    for (int v = 0; v < V; ++v) _mm256_storeu_ps(o + v * 8, _mm256_min_ps(hi, _mm256_max_ps(lo, acc[i][v])));
  }
}

template <int V>
__attribute__((target("avx2,fma"), flatten)) void small_conv(const SmallConv& p) {
  constexpr int P = 12 / V;
  // The pixels whose windows lie inside the image's columns.
  const int first = std::min(p.ow, (p.pl + p.sw - 1) / p.sw);
  int last = p.ow;  // one past
  while (last > first && (last - 1) * p.sw - p.pl + p.kw > p.w) --last;
  for (int oy = 0; oy < p.oh; ++oy) {
    int ox = 0;
    for (; ox < first; ++ox) conv_pixels<V, 1, false>(p, oy, ox, 1);
    for (; ox + P <= last; ox += P) conv_pixels<V, P, true>(p, oy, ox, P);
    for (; ox < p.ow; ++ox) conv_pixels<V, 1, false>(p, oy, ox, 1);
  }
}

class SmallConvKernel final : public FastKernel {
 public:
  explicit SmallConvKernel(SmallConv p) : p_(std::move(p)) {}
  void run() override {
    switch (p_.weights.size() / (static_cast<std::size_t>(p_.kh) * p_.kw * p_.ci * 8)) {
      case 1: small_conv<1>(p_); break;
      case 2: small_conv<2>(p_); break;
      case 3: small_conv<3>(p_); break;
      default: small_conv<4>(p_); break;
    }
  }
  const char* engine() const override { return "own"; }

 private:
  SmallConv p_;
};

}  // namespace

std::unique_ptr<FastKernel> make_small_input_conv_kernel(const Op& op, Graph& g) {
  if (!op.is(kConv2D) || op.dilation_h != 1 || op.dilation_w != 1) return nullptr;
  // AVX2 only; with AVX-512 XNNPACK's own kernels for it stay.
  if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))) return nullptr;
  if (__builtin_cpu_supports("avx512f") && !limited_to_avx2()) return nullptr;
  const Tensor& x = g.tensors[op.in[0]];
  const Tensor& f = g.tensors[op.in[1]];
  const Tensor& y = g.tensors[op.out];
  if (x.shape.size() != 4 || y.shape.size() != 4 || f.shape.size() != 4 || x.shape[0] != 1) return nullptr;
  const int oc = y.shape[3];
  if (x.shape[3] > 4 || oc % 8 != 0 || oc > 32 || op.kernel_h * op.kernel_w < 2) return nullptr;
  SmallConv p;
  p.in = x.data;
  p.out = y.data;
  p.h = x.shape[1];
  p.w = x.shape[2];
  p.ci = x.shape[3];
  p.oh = y.shape[1];
  p.ow = y.shape[2];
  p.kh = op.kernel_h;
  p.kw = op.kernel_w;
  p.sh = op.stride_h;
  p.sw = op.stride_w;
  p.pt = op.pad_top;
  p.pl = op.pad_left;
  p.lo = op.act.min;
  p.hi = op.act.max;
  const float* w = f.data;  // [oc][kh][kw][ci]
  const std::size_t window = static_cast<std::size_t>(p.kh) * p.kw * p.ci;
  p.weights.assign(window * static_cast<std::size_t>(oc), 0.0f);
  for (std::size_t o = 0; o < static_cast<std::size_t>(oc); ++o)
    for (std::size_t t = 0; t < window; ++t) p.weights[t * oc + o] = w[o * window + t];
  p.bias.assign(static_cast<std::size_t>(oc), 0.0f);
  if (op.in.size() > 2 && op.in[2] >= 0) std::copy_n(g.tensors[op.in[2]].data, oc, p.bias.begin());
  return std::make_unique<SmallConvKernel>(std::move(p));
}

}  // namespace quorin::facemesh::rt
