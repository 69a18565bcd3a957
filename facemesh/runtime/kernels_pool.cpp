// Max-pooling on AVX2, NHWC: eight channels a vector, the window's maximum
// taken in the window's order from its first pixel inside the image, then the
// operator's clamp. (Debian's XNNPACK runs it with an SSE kernel.) A maximum is
// exact, so the values are those of any other order.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#include "facemesh/runtime/fast_kernels.h"
#include "facemesh/runtime/operators.h"

namespace quorin::facemesh::rt {
namespace {

struct Pool : SlidingWindow {
  const float* in = nullptr;
  float* out = nullptr;
  int c = 0;
  bool clamp = false;
};

__attribute__((target("avx2,fma"))) void max_pool_avx2(const Pool& p) {
  const std::size_t c = static_cast<std::size_t>(p.c);
  const __m256 lo = _mm256_set1_ps(p.lo), hi = _mm256_set1_ps(p.hi);
  const float* taps[16];
  for (int oy = 0; oy < p.oh; ++oy) {
    const int y0 = std::max(0, oy * p.sh - p.pt), y1 = std::min(p.h, oy * p.sh - p.pt + p.kh);
    for (int ox = 0; ox < p.ow; ++ox) {
      const int x0 = std::max(0, ox * p.sw - p.pl), x1 = std::min(p.w, ox * p.sw - p.pl + p.kw);
      float* o = p.out + (static_cast<std::size_t>(oy) * p.ow + ox) * c;
      int n = 0;  // the window's pixels inside the image, in order
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) taps[n++] = p.in + (static_cast<std::size_t>(y) * p.w + x) * c;
      if (n == 0) {  // a window wholly in the padding
        const float v = p.clamp ? std::min(std::max(-__builtin_inff(), p.lo), p.hi) : -__builtin_inff();
        std::fill_n(o, c, v);
        continue;
      }
      std::size_t k = 0;
      for (; k + 8 <= c; k += 8) {
        __m256 m = _mm256_loadu_ps(taps[0] + k);
        for (int t = 1; t < n; ++t) m = _mm256_max_ps(m, _mm256_loadu_ps(taps[t] + k));
        if (p.clamp) m = _mm256_min_ps(_mm256_max_ps(m, lo), hi);
        _mm256_storeu_ps(o + k, m);
      }
      for (; k < c; ++k) {
        float m = taps[0][k];
        for (int t = 1; t < n; ++t) m = std::max(m, taps[t][k]);
        o[k] = p.clamp ? std::min(std::max(m, p.lo), p.hi) : m;
      }
    }
  }
}

}  // namespace

std::unique_ptr<FastKernel> make_max_pool_kernel(const Op& op, Graph& g) {
  if (!op.is(kMaxPool2D)) return nullptr;
  if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))) return nullptr;
  const Tensor& x = g.tensors[op.in[0]];
  const Tensor& y = g.tensors[op.out];
  if (x.shape.size() != 4 || y.shape.size() != 4 || x.shape[0] != 1) return nullptr;
  if (op.kernel_h * op.kernel_w > 16) return nullptr;
  Pool p;
  static_cast<SlidingWindow&>(p) = sliding_window(op, x, y);
  p.in = x.data;
  p.out = y.data;
  p.c = x.shape[3];
  p.clamp = !op.act.none();
  return std::make_unique<OwnKernel<Pool, max_pool_avx2>>(p);
}

}  // namespace quorin::facemesh::rt
