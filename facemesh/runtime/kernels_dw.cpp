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
#include <type_traits>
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

// Vector operations of the two instruction sets, for the loops below that are
// written once for both. The loops are always inlined into the kernels, and each
// kernel is flattened (the operations inlined too), so all of a kernel is
// compiled for its own instruction set and none of it reaches the other. The
// operations take vectors by reference: the loops' own definitions are compiled
// without the instruction set, where passing vectors by value would change the
// calling convention.
#define QUORIN_AVX512 __attribute__((target("avx512f")))
#define QUORIN_AVX2 __attribute__((target("avx2,fma")))

struct Avx512 {
  using Vec = __m512;
  using Mask = __mmask16;
  static constexpr std::size_t kLanes = 16;
  // The first n lanes (all when n >= 16).
  QUORIN_AVX512 static void mask(Mask& m, std::size_t n) {
    m = n >= kLanes ? Mask(0xffff) : Mask((1u << n) - 1);
  }
  QUORIN_AVX512 static void zero(Vec& v) { v = _mm512_setzero_ps(); }
  QUORIN_AVX512 static void set1(Vec& v, float x) { v = _mm512_set1_ps(x); }
  QUORIN_AVX512 static void load(Vec& v, const Mask& m, const float* p) { v = _mm512_maskz_loadu_ps(m, p); }
  // acc += p * k
  QUORIN_AVX512 static void fmadd(Vec& acc, const Mask& m, const float* p, const Vec& k) {
    acc = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(m, p), k, acc);
  }
  // p = min(max(v, lo), hi)
  QUORIN_AVX512 static void store_clamped(float* p, const Mask& m, const Vec& v, const Vec& lo,
                                          const Vec& hi) {
    _mm512_mask_storeu_ps(p, m, _mm512_min_ps(_mm512_max_ps(v, lo), hi));
  }
};

struct Avx2 {
  using Vec = __m256;
  using Mask = __m256i;
  static constexpr std::size_t kLanes = 8;
  QUORIN_AVX2 static void mask(Mask& m, std::size_t n) {
    const int k = static_cast<int>(std::min(n, kLanes));
    m = _mm256_cmpgt_epi32(_mm256_set1_epi32(k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  QUORIN_AVX2 static void zero(Vec& v) { v = _mm256_setzero_ps(); }
  QUORIN_AVX2 static void set1(Vec& v, float x) { v = _mm256_set1_ps(x); }
  QUORIN_AVX2 static void load(Vec& v, const Mask& m, const float* p) { v = _mm256_maskload_ps(p, m); }
  QUORIN_AVX2 static void fmadd(Vec& acc, const Mask& m, const float* p, const Vec& k) {
    acc = _mm256_fmadd_ps(_mm256_maskload_ps(p, m), k, acc);
  }
  QUORIN_AVX2 static void store_clamped(float* p, const Mask& m, const Vec& v, const Vec& lo,
                                        const Vec& hi) {
    _mm256_maskstore_ps(p, m, _mm256_min_ps(_mm256_max_ps(v, lo), hi));
  }
};

// The nine taps ([ky * 3 + kx]) and the bias of the channel block at cb, zero in
// the lanes past the last channel.
template <class Isa>
[[gnu::always_inline]] inline void load_taps(const Dw& p, std::size_t cb, const typename Isa::Mask& m,
                      typename Isa::Vec (&k)[9], typename Isa::Vec& bias) {
  const std::size_t c = static_cast<std::size_t>(p.c);
  for (int i = 0; i < 9; ++i) Isa::load(k[i], m, p.weights + i * c + cb);
  if (p.bias) {
    Isa::load(bias, m, p.bias + cb);
  } else {
    Isa::zero(bias);
  }
}

// The three input rows under output row oy, at the channel block cb of their
// first pixel; null for rows in the padding.
[[gnu::always_inline]] inline void input_rows(const Dw& p, const float* in, int oy, std::size_t cb, const float* (&rows)[3]) {
  for (int ky = 0; ky < 3; ++ky) {
    const int iy = oy * p.stride_h - p.pad_top + ky;
    rows[ky] = iy >= 0 && iy < p.h ? in + static_cast<std::size_t>(iy) * p.w * p.c + cb : nullptr;
  }
}

// The depthwise inner loop: one output row of one channel block,
//   out[ox] = clamp(bias + sum over ky, kx of k[ky * 3 + kx] * row ky at pixel ix + kx)
// where ix = ox * stride - pad_left, skipping rows and pixels in the padding.
// Pixels are c floats apart in the input and in `out`. Where all three columns
// are inside the image the taps need no bounds checks; the sum's order is the
// same either way.
template <class Isa>
[[gnu::always_inline]] inline void depthwise_row(const Dw& p, const float* const (&rows)[3], const typename Isa::Vec (&k)[9],
                          const typename Isa::Vec& bias, const typename Isa::Vec& lo,
                          const typename Isa::Vec& hi, const typename Isa::Mask& m, float* out) {
  const std::size_t c = static_cast<std::size_t>(p.c);
  for (int ox = 0; ox < p.ow; ++ox, out += c) {
    const int ix = ox * p.stride_w - p.pad_left;
    typename Isa::Vec acc = bias;
    if (ix >= 0 && ix + 2 < p.w) {
      const std::size_t off = static_cast<std::size_t>(ix) * c;
      for (int ky = 0; ky < 3; ++ky) {
        if (!rows[ky]) continue;
        const float* r = rows[ky] + off;
        Isa::fmadd(acc, m, r, k[ky * 3]);
        Isa::fmadd(acc, m, r + c, k[ky * 3 + 1]);
        Isa::fmadd(acc, m, r + 2 * c, k[ky * 3 + 2]);
      }
    } else {
      for (int ky = 0; ky < 3; ++ky) {
        if (!rows[ky]) continue;
        for (int kx = 0; kx < 3; ++kx) {
          const int x = ix + kx;
          if (x < 0 || x >= p.w) continue;
          Isa::fmadd(acc, m, rows[ky] + static_cast<std::size_t>(x) * c, k[ky * 3 + kx]);
        }
      }
    }
    Isa::store_clamped(out, m, acc, lo, hi);
  }
}

// The same row on AVX2, in the same order per pixel (so the same values): plain
// loads and stores where the channel block is full (masked stores are slow on
// some processors), and four output pixels at a time where all their columns are
// inside the image, so that four independent chains of multiply-adds overlap.
template <bool Full>
QUORIN_AVX2 inline void load8(__m256& v, const float* p, const __m256i& m) {
  if constexpr (Full) {
    v = _mm256_loadu_ps(p);
  } else {
    v = _mm256_maskload_ps(p, m);
  }
}
// The first n lanes (all eight when Full); a part vector as plain stores of
// four, two and one float (a masked store is slow on some processors).
template <bool Full>
QUORIN_AVX2 inline void store8(float* p, const __m256& v, int n) {
  if constexpr (Full) {
    _mm256_storeu_ps(p, v);
  } else {
    __m128 part = _mm256_castps256_ps128(v);
    if (n >= 4) {
      _mm_storeu_ps(p, part);
      part = _mm256_extractf128_ps(v, 1);
      p += 4;
      n -= 4;
    }
    if (n >= 2) {
      _mm_storel_pi(reinterpret_cast<__m64*>(p), part);
      part = _mm_movehl_ps(part, part);
      p += 2;
      n -= 2;
    }
    if (n >= 1) _mm_store_ss(p, part);
  }
}
template <bool Full>
QUORIN_AVX2 inline void fmadd8(__m256& acc, const float* p, const __m256& k,
                                                      const __m256i& m) {
  __m256 x;
  load8<Full>(x, p, m);
  acc = _mm256_fmadd_ps(x, k, acc);
}

template <bool Full>
QUORIN_AVX2 inline void depthwise_row_avx2(
    const Dw& p, const float* const (&rows)[3], const __m256 (&k)[9], const __m256& bias,
    const __m256& lo, const __m256& hi, const __m256i& m, int n, float* out) {
  const std::size_t c = static_cast<std::size_t>(p.c);
  const std::size_t step = static_cast<std::size_t>(p.stride_w) * c;
  int ox = 0;
  while (ox < p.ow) {
    const int ix = ox * p.stride_w - p.pad_left;
    if (ix >= 0 && ox + 3 < p.ow && (ox + 3) * p.stride_w - p.pad_left + 2 < p.w) {
      __m256 a0 = bias, a1 = bias, a2 = bias, a3 = bias;
      const std::size_t off = static_cast<std::size_t>(ix) * c;
      for (int ky = 0; ky < 3; ++ky) {
        if (!rows[ky]) continue;
        const float* r = rows[ky] + off;
        for (int kx = 0; kx < 3; ++kx, r += c) {
          const __m256& w = k[ky * 3 + kx];
          fmadd8<Full>(a0, r, w, m);
          fmadd8<Full>(a1, r + step, w, m);
          fmadd8<Full>(a2, r + 2 * step, w, m);
          fmadd8<Full>(a3, r + 3 * step, w, m);
        }
      }
      store8<Full>(out, _mm256_min_ps(_mm256_max_ps(a0, lo), hi), n);
      store8<Full>(out + c, _mm256_min_ps(_mm256_max_ps(a1, lo), hi), n);
      store8<Full>(out + 2 * c, _mm256_min_ps(_mm256_max_ps(a2, lo), hi), n);
      store8<Full>(out + 3 * c, _mm256_min_ps(_mm256_max_ps(a3, lo), hi), n);
      ox += 4;
      out += 4 * c;
      continue;
    }
    __m256 acc = bias;
    for (int ky = 0; ky < 3; ++ky) {
      if (!rows[ky]) continue;
      for (int kx = 0; kx < 3; ++kx) {
        const int x = ix + kx;
        if (x < 0 || x >= p.w) continue;
        fmadd8<Full>(acc, rows[ky] + static_cast<std::size_t>(x) * c, k[ky * 3 + kx], m);
      }
    }
    store8<Full>(out, _mm256_min_ps(_mm256_max_ps(acc, lo), hi), n);
    ++ox;
    out += c;
  }
}

// One output row of one channel block on either instruction set.
template <class Isa>
[[gnu::always_inline]] inline void depthwise_row_of(const Dw& p, const float* const (&rows)[3],
                                                    const typename Isa::Vec (&k)[9],
                                                    const typename Isa::Vec& bias,
                                                    const typename Isa::Vec& lo,
                                                    const typename Isa::Vec& hi,
                                                    const typename Isa::Mask& m, std::size_t left,
                                                    float* out) {
  if constexpr (std::is_same_v<Isa, Avx2>) {
    if (left >= Avx2::kLanes) {
      depthwise_row_avx2<true>(p, rows, k, bias, lo, hi, m, 8, out);
    } else {
      depthwise_row_avx2<false>(p, rows, k, bias, lo, hi, m, static_cast<int>(left), out);
    }
  } else {
    depthwise_row<Isa>(p, rows, k, bias, lo, hi, m, out);
  }
}

// The stand-alone convolution: channel blocks outermost, so the taps stay in
// registers over the whole image.
template <class Isa>
[[gnu::always_inline]] inline void depthwise3x3(const Dw& p) {
  using Vec = typename Isa::Vec;
  const std::size_t c = static_cast<std::size_t>(p.c);
  Vec lo, hi;
  Isa::set1(lo, p.lo);
  Isa::set1(hi, p.hi);
  for (int b = 0; b < p.n; ++b) {
    const float* in = p.in + static_cast<std::size_t>(b) * p.h * p.w * c;
    float* out = p.out + static_cast<std::size_t>(b) * p.oh * p.ow * c;
    for (std::size_t cb = 0; cb < c; cb += Isa::kLanes) {
      typename Isa::Mask m;
      Isa::mask(m, c - cb);
      Vec k[9], bias;
      load_taps<Isa>(p, cb, m, k, bias);
      for (int oy = 0; oy < p.oh; ++oy) {
        const float* rows[3];
        input_rows(p, in, oy, cb, rows);
        depthwise_row_of<Isa>(p, rows, k, bias, lo, hi, m, c - cb,
                              out + static_cast<std::size_t>(oy) * p.ow * c + cb);
      }
    }
  }
}

__attribute__((target("avx512f"), flatten)) void dw_avx512(const Dw& p) { depthwise3x3<Avx512>(p); }
__attribute__((target("avx2,fma"), flatten)) void dw_avx2(const Dw& p) { depthwise3x3<Avx2>(p); }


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
  bool add_clamps = true;     // the ADD has a fused activation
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

// The same on AVX2, eight output channels at a time: the same arithmetic in the
// same order per channel, so both give the same values. The weights keep their
// 16-channel packing; a block of eight reads its half of each row of 16.
template <int T>
__attribute__((target("avx2,fma"), always_inline)) inline void pointwise_tile_avx2(
    const BlockPlan& b, const float* d, std::size_t first, int valid) {
  const std::size_t c = static_cast<std::size_t>(b.dw.c), c2 = b.c2, cs = b.cs;
  const __m256 zero = _mm256_setzero_ps();
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (std::size_t nb = 0; nb < c2; nb += 8) {
    const int n2 = static_cast<int>(std::min<std::size_t>(c2 - nb, 8));
    const int ns = nb >= cs ? 0 : static_cast<int>(std::min<std::size_t>(cs - nb, 8));
    const __m256i m2 = _mm256_cmpgt_epi32(_mm256_set1_epi32(n2), lane);
    const __m256i ms = _mm256_cmpgt_epi32(_mm256_set1_epi32(ns), lane);
    const __m256 bias = b.pw_bias ? _mm256_maskload_ps(b.pw_bias + nb, m2) : zero;
    __m256 acc[T];
    for (int i = 0; i < T; ++i) acc[i] = bias;
    const float* w = b.pw.data() + (nb / 16) * c * 16 + nb % 16;  // [nb / 16][k][16], this half
    for (std::size_t k = 0; k < c; ++k, w += 16) {
      const __m256 wv = _mm256_loadu_ps(w);
      for (int i = 0; i < T; ++i) acc[i] = _mm256_fmadd_ps(_mm256_set1_ps(d[i * c + k]), wv, acc[i]);
    }
    const __m256 alo = _mm256_set1_ps(b.add_lo), ahi = _mm256_set1_ps(b.add_hi);
    const __m256 al = b.alpha ? _mm256_maskload_ps(b.alpha + nb, m2) : zero;
    for (int i = 0; i < valid; ++i) {
      const std::size_t px = first + static_cast<std::size_t>(i);
      __m256 v = _mm256_add_ps(acc[i], _mm256_maskload_ps(b.shortcut + px * cs + nb, ms));
      v = _mm256_min_ps(_mm256_max_ps(v, alo), ahi);
      if (b.alpha) {
        v = _mm256_blendv_ps(v, _mm256_mul_ps(v, al), _mm256_cmp_ps(v, zero, _CMP_LT_OQ));
      } else {
        v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(b.post_lo)), _mm256_set1_ps(b.post_hi));
      }
      _mm256_maskstore_ps(b.out + px * c2 + nb, m2, v);
    }
  }
}

// The pointwise part on AVX2 for T pixels, sixteen output channels (two vectors)
// at a time, so that each broadcast input feeds two multiply-adds; plain loads
// and stores wherever a vector is whole. The same arithmetic in the same order
// per channel as above.
template <bool Full>
QUORIN_AVX2 inline void pointwise_epilogue_avx2(
    const BlockPlan& b, std::size_t nb, std::size_t px, const __m256& acc, int n2,
    int ns, const __m256i& ms, const __m256& al) {
  const std::size_t cs = b.cs, c2 = b.c2;
  const __m256 zero = _mm256_setzero_ps();
  __m256 sc;
  if (ns >= 8) {
    sc = _mm256_loadu_ps(b.shortcut + px * cs + nb);
  } else if (ns > 0) {
    sc = _mm256_maskload_ps(b.shortcut + px * cs + nb, ms);
  } else {
    sc = zero;
  }
  __m256 v = _mm256_add_ps(acc, sc);
  // (Without a fused activation on the ADD its clamp changes no finite value.)
  if (b.add_clamps) v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(b.add_lo)), _mm256_set1_ps(b.add_hi));
  if (b.alpha) {
    v = _mm256_blendv_ps(v, _mm256_mul_ps(v, al), _mm256_cmp_ps(v, zero, _CMP_LT_OQ));
  } else {
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(b.post_lo)), _mm256_set1_ps(b.post_hi));
  }
  store8<Full>(b.out + px * c2 + nb, v, n2);
}

template <int T>
QUORIN_AVX2 inline void pointwise_tile_avx2_wide(
    const BlockPlan& b, const float* d, std::size_t first, int valid) {
  const std::size_t c = static_cast<std::size_t>(b.dw.c), c2 = b.c2, cs = b.cs;
  const __m256 zero = _mm256_setzero_ps();
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (std::size_t nb = 0; nb < c2; nb += 16) {
    const std::size_t nh = nb + 8;  // the second half
    const int n0 = static_cast<int>(std::min<std::size_t>(c2 - nb, 8));
    const int n1 = nh < c2 ? static_cast<int>(std::min<std::size_t>(c2 - nh, 8)) : 0;
    const int s0 = nb >= cs ? 0 : static_cast<int>(std::min<std::size_t>(cs - nb, 8));
    const int s1 = nh >= cs ? 0 : static_cast<int>(std::min<std::size_t>(cs - nh, 8));
    const __m256i m0 = _mm256_cmpgt_epi32(_mm256_set1_epi32(n0), lane);
    const __m256i m1 = _mm256_cmpgt_epi32(_mm256_set1_epi32(n1), lane);
    const __m256i ms0 = _mm256_cmpgt_epi32(_mm256_set1_epi32(s0), lane);
    const __m256i ms1 = _mm256_cmpgt_epi32(_mm256_set1_epi32(s1), lane);
    const __m256 bias0 = b.pw_bias ? _mm256_maskload_ps(b.pw_bias + nb, m0) : zero;
    const __m256 bias1 = b.pw_bias && n1 > 0 ? _mm256_maskload_ps(b.pw_bias + nh, m1) : zero;
    __m256 acc0[T], acc1[T];
    for (int i = 0; i < T; ++i) {
      acc0[i] = bias0;
      acc1[i] = bias1;
    }
    const float* w = b.pw.data() + (nb / 16) * c * 16;  // [nb / 16][k][16]
    for (std::size_t k = 0; k < c; ++k, w += 16) {
      const __m256 w0 = _mm256_loadu_ps(w), w1 = _mm256_loadu_ps(w + 8);
      for (int i = 0; i < T; ++i) {
        const __m256 x = _mm256_set1_ps(d[i * c + k]);
        acc0[i] = _mm256_fmadd_ps(x, w0, acc0[i]);
        acc1[i] = _mm256_fmadd_ps(x, w1, acc1[i]);
      }
    }
    const __m256 al0 = b.alpha ? _mm256_maskload_ps(b.alpha + nb, m0) : zero;
    const __m256 al1 = b.alpha && n1 > 0 ? _mm256_maskload_ps(b.alpha + nh, m1) : zero;
    for (int i = 0; i < valid; ++i) {
      const std::size_t px = first + static_cast<std::size_t>(i);
      if (n0 == 8) {
        pointwise_epilogue_avx2<true>(b, nb, px, acc0[i], n0, s0, ms0, al0);
      } else {
        pointwise_epilogue_avx2<false>(b, nb, px, acc0[i], n0, s0, ms0, al0);
      }
      if (n1 == 8) {
        pointwise_epilogue_avx2<true>(b, nh, px, acc1[i], n1, s1, ms1, al1);
      } else if (n1 > 0) {
        pointwise_epilogue_avx2<false>(b, nh, px, acc1[i], n1, s1, ms1, al1);
      }
    }
  }
}

// Eight pixels of the pointwise part on each instruction set (inlined into the
// flattened kernels, like the vector operations above).
QUORIN_AVX512 void pointwise_tile8(
    Avx512, const BlockPlan& b, const float* d, std::size_t first, int valid) {
  pointwise_tile<8>(b, d, first, valid);
}
QUORIN_AVX2 void pointwise_tile8(
    Avx2, const BlockPlan& b, const float* d, std::size_t first, int valid) {
  pointwise_tile_avx2<8>(b, d, first, valid);
}

template <class Isa>
[[gnu::always_inline]] inline void inverted_residual_block(BlockPlan& b) {
  using Vec = typename Isa::Vec;
  const Dw& p = b.dw;
  const std::size_t c = static_cast<std::size_t>(p.c);
  Vec dlo, dhi;
  Isa::set1(dlo, p.lo);
  Isa::set1(dhi, p.hi);
  float* buf = b.row.data();
  // Rows are taken in chunks of at least 16 pixels, so small maps still fill the
  // pointwise tiles; the chunk's depthwise output stays in cache.
  for (int oy0 = 0; oy0 < p.oh; oy0 += b.chunk_rows) {
    const int rows_here = std::min(b.chunk_rows, p.oh - oy0);
    for (int r = 0; r < rows_here; ++r) {
      float* d = buf + static_cast<std::size_t>(r) * p.ow * c;
      for (std::size_t cb = 0; cb < c; cb += Isa::kLanes) {
        typename Isa::Mask m;
        Isa::mask(m, c - cb);
        Vec k[9], bias;
        load_taps<Isa>(p, cb, m, k, bias);
        const float* rows[3];
        input_rows(p, p.in, oy0 + r, cb, rows);
        depthwise_row_of<Isa>(p, rows, k, bias, dlo, dhi, m, c - cb, d + cb);
      }
    }
    const int count = rows_here * p.ow;
    const std::size_t first = static_cast<std::size_t>(oy0) * p.ow;
    int i = 0;
    if constexpr (std::is_same_v<Isa, Avx2>) {
      constexpr int kTile = 6;
      for (; i + kTile <= count; i += kTile)
        pointwise_tile_avx2_wide<kTile>(b, buf + static_cast<std::size_t>(i) * c, first + i, kTile);
      // The buffer has room past the last pixel (see below).
      if (i < count)
        pointwise_tile_avx2_wide<kTile>(b, buf + static_cast<std::size_t>(i) * c, first + i, count - i);
      continue;
    }
    for (; i + 8 <= count; i += 8)
      pointwise_tile8(Isa{}, b, buf + static_cast<std::size_t>(i) * c, first + i, 8);
    // The buffer has room past the last pixel, so a short tail tile reads spare
    // (finite) values it never stores.
    if (i < count) pointwise_tile8(Isa{}, b, buf + static_cast<std::size_t>(i) * c, first + i, count - i);
  }
}

__attribute__((target("avx512f"), flatten)) void block_avx512(BlockPlan& b) {
  inverted_residual_block<Avx512>(b);
}
__attribute__((target("avx2,fma"), flatten)) void block_avx2(BlockPlan& b) {
  inverted_residual_block<Avx2>(b);
}


}  // namespace

void limit_to_avx2(bool on) { avx2_only = on; }
bool limited_to_avx2() { return avx2_only; }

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
  if (avx512) return std::make_unique<OwnKernel<Dw, dw_avx512>>(p);
  return std::make_unique<OwnKernel<Dw, dw_avx2>>(p);
}

std::unique_ptr<FastKernel> make_block_kernel(const BlockOps& ops, Graph& g) {
  const bool avx512 = __builtin_cpu_supports("avx512f") && !avx2_only;
  if (!avx512 && !(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))) return nullptr;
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
  b.add_clamps = !ops.add_act.none();
  b.post_lo = ops.post_act.min;
  b.post_hi = ops.post_act.max;
  b.alpha = ops.alpha;
  b.chunk_rows = std::max(1, std::min(p.oh, (16 + p.ow - 1) / p.ow));
  b.row.assign((static_cast<std::size_t>(b.chunk_rows) * p.ow + 8) * c, 0.0f);
  if (avx512) return std::make_unique<OwnKernel<BlockPlan, block_avx512>>(std::move(b));
  return std::make_unique<OwnKernel<BlockPlan, block_avx2>>(std::move(b));
}

}  // namespace quorin::facemesh::rt
