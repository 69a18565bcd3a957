// Depthwise 3x3 convolution (channel multiplier 1), NHWC, with AVX-512 or AVX2.
// The face models spend much of their time here on wide, shallow maps (for
// example 96x96x16), where keeping the nine weight vectors of a channel block in
// registers and streaming the pixels beats XNNPACK's indirection-based kernel
// several times over.
#include <immintrin.h>

// GCC 12 warns inside its own AVX-512 reduction/mask intrinsics under the
// sanitizers (an "undefined" register it fills on purpose).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "facemesh/runtime/fast_kernels.h"
#include "facemesh/runtime/operators.h"

namespace quorin::facemesh::rt {
namespace {

struct Dw {
  const float* in;
  int n, h, w, c;
  const float* weights;  // [3][3][c]
  const float* bias;     // [c] or null
  float* out;
  int oh, ow, stride_h, stride_w, pad_top, pad_left;
  float lo, hi;
};

__attribute__((target("avx512f"))) void dw_avx512(const Dw& p) {
  const std::size_t c = static_cast<std::size_t>(p.c);
  const __m512 lo = _mm512_set1_ps(p.lo), hi = _mm512_set1_ps(p.hi);
  for (int b = 0; b < p.n; ++b) {
    const float* in = p.in + static_cast<std::size_t>(b) * p.h * p.w * c;
    float* out = p.out + static_cast<std::size_t>(b) * p.oh * p.ow * c;
    for (std::size_t cb = 0; cb < c; cb += 16) {
      const __mmask16 m = cb + 16 <= c ? __mmask16(0xffff) : __mmask16((1u << (c - cb)) - 1);
      __m512 k[9];
      for (int i = 0; i < 9; ++i) k[i] = _mm512_maskz_loadu_ps(m, p.weights + i * c + cb);
      const __m512 bias = p.bias ? _mm512_maskz_loadu_ps(m, p.bias + cb) : _mm512_setzero_ps();
      for (int oy = 0; oy < p.oh; ++oy) {
        const float* rows[3];
        for (int ky = 0; ky < 3; ++ky) {
          const int iy = oy * p.stride_h - p.pad_top + ky;
          rows[ky] = iy >= 0 && iy < p.h ? in + static_cast<std::size_t>(iy) * p.w * c + cb : nullptr;
        }
        float* o = out + static_cast<std::size_t>(oy) * p.ow * c + cb;
        for (int ox = 0; ox < p.ow; ++ox, o += c) {
          const int ix = ox * p.stride_w - p.pad_left;
          __m512 acc = bias;
          if (ix >= 0 && ix + 2 < p.w) {
            const std::size_t off = static_cast<std::size_t>(ix) * c;
            for (int ky = 0; ky < 3; ++ky) {
              if (!rows[ky]) continue;
              const float* r = rows[ky] + off;
              acc = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(m, r), k[ky * 3], acc);
              acc = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(m, r + c), k[ky * 3 + 1], acc);
              acc = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(m, r + 2 * c), k[ky * 3 + 2], acc);
            }
          } else {
            for (int ky = 0; ky < 3; ++ky) {
              if (!rows[ky]) continue;
              for (int kx = 0; kx < 3; ++kx) {
                const int x = ix + kx;
                if (x < 0 || x >= p.w) continue;
                acc = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(m, rows[ky] + static_cast<std::size_t>(x) * c),
                                      k[ky * 3 + kx], acc);
              }
            }
          }
          acc = _mm512_min_ps(_mm512_max_ps(acc, lo), hi);
          _mm512_mask_storeu_ps(o, m, acc);
        }
      }
    }
  }
}

__attribute__((target("avx2,fma"))) void dw_avx2(const Dw& p) {
  const std::size_t c = static_cast<std::size_t>(p.c);
  const __m256 lo = _mm256_set1_ps(p.lo), hi = _mm256_set1_ps(p.hi);
  for (int b = 0; b < p.n; ++b) {
    const float* in = p.in + static_cast<std::size_t>(b) * p.h * p.w * c;
    float* out = p.out + static_cast<std::size_t>(b) * p.oh * p.ow * c;
    for (std::size_t cb = 0; cb < c; cb += 8) {
      alignas(32) int lanes[8];
      for (int i = 0; i < 8; ++i) lanes[i] = cb + static_cast<std::size_t>(i) < c ? -1 : 0;
      const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
      __m256 k[9];
      for (int i = 0; i < 9; ++i) k[i] = _mm256_maskload_ps(p.weights + i * c + cb, m);
      const __m256 bias = p.bias ? _mm256_maskload_ps(p.bias + cb, m) : _mm256_setzero_ps();
      for (int oy = 0; oy < p.oh; ++oy) {
        const float* rows[3];
        for (int ky = 0; ky < 3; ++ky) {
          const int iy = oy * p.stride_h - p.pad_top + ky;
          rows[ky] = iy >= 0 && iy < p.h ? in + static_cast<std::size_t>(iy) * p.w * c + cb : nullptr;
        }
        float* o = out + static_cast<std::size_t>(oy) * p.ow * c + cb;
        for (int ox = 0; ox < p.ow; ++ox, o += c) {
          const int ix = ox * p.stride_w - p.pad_left;
          __m256 acc = bias;
          for (int ky = 0; ky < 3; ++ky) {
            if (!rows[ky]) continue;
            for (int kx = 0; kx < 3; ++kx) {
              const int x = ix + kx;
              if (x < 0 || x >= p.w) continue;
              acc = _mm256_fmadd_ps(_mm256_maskload_ps(rows[ky] + static_cast<std::size_t>(x) * c, m),
                                    k[ky * 3 + kx], acc);
            }
          }
          acc = _mm256_min_ps(_mm256_max_ps(acc, lo), hi);
          _mm256_maskstore_ps(o, m, acc);
        }
      }
    }
  }
}

class DwKernel final : public FastKernel {
 public:
  DwKernel(const Dw& p, bool avx512) : p_(p), avx512_(avx512) {}
  void run() override { avx512_ ? dw_avx512(p_) : dw_avx2(p_); }
  const char* engine() const override { return "own"; }

 private:
  Dw p_;
  bool avx512_;
};

bool avx2_only = false;

// An inverted-residual block in one pass over the image, one output row at a
// time: depthwise 3x3 into a row buffer that stays in L1, then the 1x1
// convolution, the shortcut (zero-padded in channels), the ADD's clamp and the
// RELU or PRELU. The intermediate maps never go to memory.
struct BlockPlan {
  Dw dw;                      // batch 1; dw.out unused
  std::vector<float> pw;      // 1x1 weights repacked [c][c2 rounded up to 16]
  const float* pw_bias = nullptr;
  std::size_t c2 = 0, c2p = 0;
  const float* shortcut = nullptr;
  std::size_t cs = 0;
  float* out = nullptr;
  float add_lo = 0, add_hi = 0, post_lo = 0, post_hi = 0;
  const float* alpha = nullptr;
  std::vector<float> row;     // chunk_rows x ow x c, plus 8 spare pixels
  int chunk_rows = 1;
};

// Pointwise part for `count` pixels of the row buffer starting at pixel `first`
// of the output: 1x1 convolution, shortcut, clamp, activation. `T` pixels at a
// time share each weight vector.
template <int T>
__attribute__((target("avx512f"), always_inline)) inline void pointwise_tile(
    const BlockPlan& b, const float* d, std::size_t first, int valid) {
  const std::size_t c = static_cast<std::size_t>(b.dw.c), c2 = b.c2, cs = b.cs;
  const __m512 zero = _mm512_setzero_ps();
  for (std::size_t nb = 0; nb < c2; nb += 16) {
    const __mmask16 m2 = nb + 16 <= c2 ? __mmask16(0xffff) : __mmask16((1u << (c2 - nb)) - 1);
    const __mmask16 ms = nb >= cs ? __mmask16(0)
                         : nb + 16 <= cs ? __mmask16(0xffff)
                                         : __mmask16((1u << (cs - nb)) - 1);
    const __m512 bias = b.pw_bias ? _mm512_maskz_loadu_ps(m2, b.pw_bias + nb) : zero;
    __m512 acc[T];
    for (int i = 0; i < T; ++i) acc[i] = bias;
    const float* w = b.pw.data() + nb * c;  // [nb][k][16]
    for (std::size_t k = 0; k < c; ++k, w += 16) {
      const __m512 wv = _mm512_loadu_ps(w);
      for (int i = 0; i < T; ++i) acc[i] = _mm512_fmadd_ps(_mm512_set1_ps(d[i * c + k]), wv, acc[i]);
    }
    const __m512 alo = _mm512_set1_ps(b.add_lo), ahi = _mm512_set1_ps(b.add_hi);
    const __m512 al = b.alpha ? _mm512_maskz_loadu_ps(m2, b.alpha + nb) : zero;
    for (int i = 0; i < valid; ++i) {
      const std::size_t px = first + static_cast<std::size_t>(i);
      __m512 v = _mm512_add_ps(acc[i], _mm512_maskz_loadu_ps(ms, b.shortcut + px * cs + nb));
      v = _mm512_min_ps(_mm512_max_ps(v, alo), ahi);
      if (b.alpha) {
        v = _mm512_mask_mul_ps(v, _mm512_cmp_ps_mask(v, zero, _CMP_LT_OQ), v, al);
      } else {
        v = _mm512_min_ps(_mm512_max_ps(v, _mm512_set1_ps(b.post_lo)), _mm512_set1_ps(b.post_hi));
      }
      _mm512_mask_storeu_ps(b.out + px * c2 + nb, m2, v);
    }
  }
}

__attribute__((target("avx512f"))) void block_avx512(BlockPlan& b) {
  const Dw& p = b.dw;
  const std::size_t c = static_cast<std::size_t>(p.c);
  const __m512 dlo = _mm512_set1_ps(p.lo), dhi = _mm512_set1_ps(p.hi);
  const __m512 zero = _mm512_setzero_ps();
  float* buf = b.row.data();
  // Rows are taken in chunks of at least 16 pixels, so small maps still fill the
  // pointwise tiles; the chunk's depthwise output stays in cache.
  for (int oy0 = 0; oy0 < p.oh; oy0 += b.chunk_rows) {
    const int rows_here = std::min(b.chunk_rows, p.oh - oy0);
    for (int r = 0; r < rows_here; ++r) {
      const int oy = oy0 + r;
      const float* rows[3];
      for (int ky = 0; ky < 3; ++ky) {
        const int iy = oy * p.stride_h - p.pad_top + ky;
        rows[ky] = iy >= 0 && iy < p.h ? p.in + static_cast<std::size_t>(iy) * p.w * c : nullptr;
      }
      float* d = buf + static_cast<std::size_t>(r) * p.ow * c;
      for (std::size_t cb = 0; cb < c; cb += 16) {
        const __mmask16 m = cb + 16 <= c ? __mmask16(0xffff) : __mmask16((1u << (c - cb)) - 1);
        __m512 k[9];
        for (int i = 0; i < 9; ++i) k[i] = _mm512_maskz_loadu_ps(m, p.weights + i * c + cb);
        const __m512 bias = p.bias ? _mm512_maskz_loadu_ps(m, p.bias + cb) : zero;
        for (int ox = 0; ox < p.ow; ++ox) {
          const int ix = ox * p.stride_w - p.pad_left;
          __m512 acc = bias;
          if (ix >= 0 && ix + 2 < p.w) {
            const std::size_t off = static_cast<std::size_t>(ix) * c + cb;
            for (int ky = 0; ky < 3; ++ky) {
              if (!rows[ky]) continue;
              const float* r = rows[ky] + off;
              acc = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(m, r), k[ky * 3], acc);
              acc = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(m, r + c), k[ky * 3 + 1], acc);
              acc = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(m, r + 2 * c), k[ky * 3 + 2], acc);
            }
          } else {
            for (int ky = 0; ky < 3; ++ky) {
              if (!rows[ky]) continue;
              for (int kx = 0; kx < 3; ++kx) {
                const int x = ix + kx;
                if (x < 0 || x >= p.w) continue;
                acc = _mm512_fmadd_ps(
                    _mm512_maskz_loadu_ps(m, rows[ky] + static_cast<std::size_t>(x) * c + cb),
                    k[ky * 3 + kx], acc);
              }
            }
          }
          acc = _mm512_min_ps(_mm512_max_ps(acc, dlo), dhi);
          _mm512_mask_storeu_ps(d + static_cast<std::size_t>(ox) * c + cb, m, acc);
        }
      }
    }
    const int count = rows_here * p.ow;
    const std::size_t first = static_cast<std::size_t>(oy0) * p.ow;
    int i = 0;
    for (; i + 8 <= count; i += 8) pointwise_tile<8>(b, buf + static_cast<std::size_t>(i) * c, first + i, 8);
    // The buffer has room past the last pixel, so a short tail tile reads spare
    // (finite) values it never stores.
    if (i < count) pointwise_tile<8>(b, buf + static_cast<std::size_t>(i) * c, first + i, count - i);
  }
}

class BlockKernel final : public FastKernel {
 public:
  explicit BlockKernel(BlockPlan p) : p_(std::move(p)) {}
  void run() override { block_avx512(p_); }
  const char* engine() const override { return "own"; }

 private:
  BlockPlan p_;
};

}  // namespace

void limit_to_avx2(bool on) { avx2_only = on; }

std::unique_ptr<FastKernel> make_depthwise3x3_kernel(const Op& op, Graph& g) {
  if (!op.is(kDepthwiseConv2D) || op.kernel_h != 3 || op.kernel_w != 3 ||
      op.depth_multiplier != 1 || op.dilation_h != 1 || op.dilation_w != 1) {
    return nullptr;
  }
  const bool avx512 = __builtin_cpu_supports("avx512f") && !avx2_only;
  if (!avx512 && !(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))) return nullptr;
  const Tensor& x = g.tensors[op.in[0]];
  const Tensor& y = g.tensors[op.out];
  Dw p;
  p.in = x.data;
  p.n = x.shape[0];
  p.h = x.shape[1];
  p.w = x.shape[2];
  p.c = x.shape[3];
  p.weights = g.tensors[op.in[1]].data;
  p.bias = op.in.size() > 2 && op.in[2] >= 0 ? g.tensors[op.in[2]].data : nullptr;
  p.out = y.data;
  p.oh = y.shape[1];
  p.ow = y.shape[2];
  p.stride_h = op.stride_h;
  p.stride_w = op.stride_w;
  p.pad_top = op.pad_top;
  p.pad_left = op.pad_left;
  p.lo = op.act.min;
  p.hi = op.act.max;
  return std::make_unique<DwKernel>(p, avx512);
}

std::unique_ptr<FastKernel> make_block_kernel(const BlockOps& ops, Graph& g) {
  if (!__builtin_cpu_supports("avx512f") || avx2_only) return nullptr;
  const Op& dw = *ops.dw;
  const Op& pw = *ops.pw;
  if (dw.kernel_h != 3 || dw.kernel_w != 3 || dw.depth_multiplier != 1 || dw.dilation_h != 1 ||
      dw.dilation_w != 1 || pw.kernel_h != 1 || pw.kernel_w != 1 || pw.stride_h != 1 ||
      pw.stride_w != 1 || pw.pad_top != 0 || pw.pad_left != 0) {
    return nullptr;
  }
  const Tensor& x = g.tensors[dw.in[0]];
  const Tensor& d = g.tensors[dw.out];
  const Tensor& y = g.tensors[pw.out];
  const Tensor& s = g.tensors[ops.shortcut];
  if (x.shape[0] != 1) return nullptr;
  BlockPlan b;
  Dw& p = b.dw;
  p.in = x.data;
  p.n = 1;
  p.h = x.shape[1];
  p.w = x.shape[2];
  p.c = x.shape[3];
  p.weights = g.tensors[dw.in[1]].data;
  p.bias = dw.in.size() > 2 && dw.in[2] >= 0 ? g.tensors[dw.in[2]].data : nullptr;
  p.out = nullptr;
  p.oh = d.shape[1];
  p.ow = d.shape[2];
  p.stride_h = dw.stride_h;
  p.stride_w = dw.stride_w;
  p.pad_top = dw.pad_top;
  p.pad_left = dw.pad_left;
  p.lo = dw.act.min;
  p.hi = dw.act.max;
  const std::size_t c = static_cast<std::size_t>(p.c);
  b.c2 = static_cast<std::size_t>(y.shape[3]);
  b.c2p = (b.c2 + 15) / 16 * 16;
  b.pw.assign(c * b.c2p, 0.0f);
  const float* w = g.tensors[pw.in[1]].data;  // [c2][1][1][c] → [c2 / 16][c][16]
  for (std::size_t o = 0; o < b.c2; ++o)
    for (std::size_t k = 0; k < c; ++k) b.pw[(o / 16) * c * 16 + k * 16 + o % 16] = w[o * c + k];
  b.pw_bias = pw.in.size() > 2 && pw.in[2] >= 0 ? g.tensors[pw.in[2]].data : nullptr;
  b.shortcut = s.data;
  b.cs = static_cast<std::size_t>(s.shape[3]);
  b.out = ops.out;
  b.add_lo = ops.add_act.min;
  b.add_hi = ops.add_act.max;
  b.post_lo = ops.post_act.min;
  b.post_hi = ops.post_act.max;
  b.alpha = ops.alpha;
  b.chunk_rows = std::max(1, std::min(p.oh, (16 + p.ow - 1) / p.ow));
  b.row.assign((static_cast<std::size_t>(b.chunk_rows) * p.ow + 8) * c, 0.0f);
  return std::make_unique<BlockKernel>(std::move(b));
}

}  // namespace quorin::facemesh::rt
