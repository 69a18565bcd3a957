// Depthwise 3x3 convolution (channel multiplier 1), NHWC, with AVX-512 or AVX2.
// The face models spend much of their time here on wide, shallow maps (for
// example 96x96x16), where keeping the nine weight vectors of a channel block in
// registers and streaming the pixels beats XNNPACK's indirection-based kernel
// several times over.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#include "facemesh/kernels_xnn.h"

namespace quorin::facemesh::rt {
namespace {

// Everything one run needs, as plain values and borrowed pointers. The tensor storage must stay
// alive and in place for as long as a kernel holds this. Input and output share the channel count
// c, which is why only a channel multiplier of 1 fits.
struct Dw {
  const float* in;
  int n, h, w, c;
  const float* weights;  // [3][3][c]
  const float* bias;     // [c] or null
  float* out;
  int oh, ow, stride_h, stride_w, pad_top, pad_left;
  float lo, hi;
};

// Works through one block of up to 16 channels over the whole image before the next, so the nine
// weight vectors are loaded once per block. The target attribute lets this compile without global
// AVX-512 flags, so it may be called only after a CPU check.
__attribute__((target("avx512f"))) void dw_avx512(const Dw& p) {
  const std::size_t c = static_cast<std::size_t>(p.c);
  const __m512 lo = _mm512_set1_ps(p.lo), hi = _mm512_set1_ps(p.hi);
  for (int b = 0; b < p.n; ++b) {
    const float* in = p.in + static_cast<std::size_t>(b) * p.h * p.w * c;
    float* out = p.out + static_cast<std::size_t>(b) * p.oh * p.ow * c;
    for (std::size_t cb = 0; cb < c; cb += 16) {
      // The last block may be partial: with c = 20, the block at cb = 16 gets (1 << 4) - 1 = 0xf,
      // four lanes. Masked-out lanes load as zero without touching memory, so nothing past the end
      // of the arrays is read.
      const __mmask16 m = cb + 16 <= c ? __mmask16(0xffff) : __mmask16((1u << (c - cb)) - 1);
      __m512 k[9];
      for (int i = 0; i < 9; ++i) k[i] = _mm512_maskz_loadu_ps(m, p.weights + i * c + cb);
      const __m512 bias = p.bias ? _mm512_maskz_loadu_ps(m, p.bias + cb) : _mm512_setzero_ps();
      for (int oy = 0; oy < p.oh; ++oy) {
        const float* rows[3];
        for (int ky = 0; ky < 3; ++ky) {
          const int iy = oy * p.stride_h - p.pad_top + ky;
          // A null row lies in the padding and is skipped below, which equals multiplying by
          // zeros. With pad_top 1 and stride 1, output row 0 covers input rows -1, 0 and 1, and
          // the first is null.
          rows[ky] = iy >= 0 && iy < p.h ? in + static_cast<std::size_t>(iy) * p.w * c + cb : nullptr;
        }
        float* o = out + static_cast<std::size_t>(oy) * p.ow * c + cb;
        for (int ox = 0; ox < p.ow; ++ox, o += c) {
          const int ix = ox * p.stride_w - p.pad_left;
          __m512 acc = bias;
          // All three columns are inside the image, so no per-column test is needed. With w = 6,
          // pad_left 1 and stride 1, ox 1 to 4 come here, while ox 0 (ix = -1) and ox 5 (ix = 4)
          // take the checked path.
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
          // The operand order matters: max returns its second operand when one is NaN, so a NaN
          // sum comes out as lo.
          acc = _mm512_min_ps(_mm512_max_ps(acc, lo), hi);
          // Channels are interleaved, so the lanes past a partial block belong to the next pixel;
          // an unmasked store would overwrite channels that an earlier block had finished.
          _mm512_mask_storeu_ps(o, m, acc);
        }
      }
    }
  }
}

// The same block order with 8 channels at a time, but each column is bounds-checked, with no
// separate path for interior pixels.
__attribute__((target("avx2,fma"))) void dw_avx2(const Dw& p) {
  const std::size_t c = static_cast<std::size_t>(p.c);
  const __m256 lo = _mm256_set1_ps(p.lo), hi = _mm256_set1_ps(p.hi);
  for (int b = 0; b < p.n; ++b) {
    const float* in = p.in + static_cast<std::size_t>(b) * p.h * p.w * c;
    float* out = p.out + static_cast<std::size_t>(b) * p.oh * p.ow * c;
    for (std::size_t cb = 0; cb < c; cb += 8) {
      alignas(32) int lanes[8];
      // The masked load and store select a lane by its sign bit, hence -1. With c = 20 the third
      // block has cb = 16 and enables lanes 0 to 3.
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

// Keeps its own copy of the parameters and the instruction set chosen at creation. Each run reads
// the tensors' current contents through the bound addresses.
class DwKernel final : public FastKernel {
 public:
  DwKernel(const Dw& p, bool avx512) : p_(p), avx512_(avx512) {}
  void run() override { avx512_ ? dw_avx512(p_) : dw_avx2(p_); }
  const char* engine() const override { return "own"; }

 private:
  Dw p_;
  bool avx512_;
};

// Shared by the whole process and read only when a kernel is created, so changing it leaves
// existing kernels as they are.
bool avx2_only = false;

}  // namespace

void limit_to_avx2(bool on) { avx2_only = on; }

std::unique_ptr<FastKernel> make_depthwise3x3_kernel(const Op& op, Graph& g) {
  if (op.type != OpType::DepthwiseConv2D || op.kernel_h != 3 || op.kernel_w != 3 ||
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
  // A missing bias can be a shorter input list or the index -1; both become null, and the sums
  // then start from zero.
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

}  // namespace quorin::facemesh::rt
