#include "facemesh/crop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace quorin::facemesh {

namespace {

// Regions beyond this many pixels from the origin are rejected, which keeps every
// sample coordinate far inside the range of int.
constexpr double kMaxExtent = 1e7;

struct RowMap {
  double x0, y0;  // sample point of u = 0
  double dx, dy;  // step per output column
};

// Reads beyond the frame repeat its edge pixels, which for a bilinear sample is
// the same as clamping the sample point to [0, W-1] x [0, H-1]; the clamped
// point's cell is then moved inside so that its right and lower neighbours exist
// (with weight 1 on the edge pixel). Needs W, H >= 2.
// In a mirrored view the cell's two columns are stored the other way round: the
// offset then points at the right neighbour's column W-2-x, where the left
// neighbour's pixel follows.
struct Bounds {
  double width, height;      // W, H
  double x_last, y_last;     // W-1, H-1
  int x_cell_max, y_cell_max;  // W-2, H-2
  int stride;
  int x_base, x_sign;        // stored column of cell x: x_base + x_sign * x
};

// Sample positions of a run of output pixels: byte offset of the top-left
// neighbour, the fractions, and whether the point lies outside the frame.
constexpr int kRun = 64;
struct Run {
  std::int32_t offset[kRun];
  float fx[kRun], fy[kRun];
  std::int32_t outside[kRun];
};

#if defined(__x86_64__) && defined(__GNUC__)
#define QUORIN_ALSO_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define QUORIN_ALSO_AVX2
#endif

// A plain loop the compiler vectorises; built for AVX2 too and picked at load.
QUORIN_ALSO_AVX2 void locate(const RowMap& m, int u0, int count, const Bounds& b, Run& run) {
  for (int i = 0; i < count; ++i) {
    const double u = u0 + i;
    const double x = m.x0 + u * m.dx, y = m.y0 + u * m.dy;
    run.outside[i] = (x + 0.5 < 0) | (x + 0.5 > b.width) | (y + 0.5 < 0) | (y + 0.5 > b.height);
    double xc = x > 0 ? x : 0.0;
    xc = xc < b.x_last ? xc : b.x_last;
    double yc = y > 0 ? y : 0.0;
    yc = yc < b.y_last ? yc : b.y_last;
    int xi = static_cast<int>(xc);  // xc >= 0: truncation floors
    xi = xi < b.x_cell_max ? xi : b.x_cell_max;
    int yi = static_cast<int>(yc);
    yi = yi < b.y_cell_max ? yi : b.y_cell_max;
    run.fx[i] = static_cast<float>(xc - xi);
    run.fy[i] = static_cast<float>(yc - yi);
    run.offset[i] = yi * b.stride + 3 * (b.x_base + b.x_sign * xi);
  }
}

#if defined(__SSE2__)
inline std::int32_t load32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Four bytes as floats, SSE2 only.
inline __m128 bytes_sse2(const std::uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_cvtsi32_si128(load32(p));
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero));
}

__attribute__((target("sse4.1"))) inline __m128 bytes_sse41(const std::uint8_t* p) {
  return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(load32(p))));
}

// Blends a run of pixels; lanes 0..2 hold R, G, B. The second pixel of a cell is
// read from one byte earlier (B, R', G', B') and shifted down, so no read passes
// the pixel's end; in a mirrored view that is the left neighbour. Each store
// writes four floats, the fourth overwritten by the next pixel; `end` ends the
// tensor, where the last pixel stores only three.
#define QUORIN_BLEND_RUN(NAME, ATTR, BYTES)                                                   \
  template <bool Mirrored>                                                                 \
  ATTR void NAME(const std::uint8_t* data, int stride, const Run& run, int count,           \
                 bool zero_outside, float scale, float bias, float* out, const float* end) { \
    const __m128 vs = _mm_set1_ps(scale), vb = _mm_set1_ps(bias);                          \
    for (int i = 0; i < count; ++i) {                                                      \
      float* o = out + 3 * i;                                                              \
      __m128 r;                                                                            \
      if (zero_outside && run.outside[i]) {                                                \
        r = vb;                                                                            \
      } else {                                                                             \
        const std::uint8_t* r0 = data + run.offset[i];                                     \
        const std::uint8_t* r1 = r0 + stride;                                              \
        const __m128 first0 = BYTES(r0), first1 = BYTES(r1);                               \
        __m128 second0 = BYTES(r0 + 2), second1 = BYTES(r1 + 2);                           \
        second0 = _mm_shuffle_ps(second0, second0, _MM_SHUFFLE(3, 3, 2, 1));               \
        second1 = _mm_shuffle_ps(second1, second1, _MM_SHUFFLE(3, 3, 2, 1));               \
        const __m128 a = Mirrored ? second0 : first0, b = Mirrored ? first0 : second0;     \
        const __m128 c = Mirrored ? second1 : first1, d = Mirrored ? first1 : second1;     \
        const __m128 fx = _mm_set1_ps(run.fx[i]), fy = _mm_set1_ps(run.fy[i]);             \
        const __m128 top = _mm_add_ps(a, _mm_mul_ps(fx, _mm_sub_ps(b, a)));                \
        const __m128 bottom = _mm_add_ps(c, _mm_mul_ps(fx, _mm_sub_ps(d, c)));             \
        const __m128 v = _mm_add_ps(top, _mm_mul_ps(fy, _mm_sub_ps(bottom, top)));         \
        r = _mm_add_ps(_mm_mul_ps(v, vs), vb);                                             \
      }                                                                                    \
      if (o + 4 <= end) {                                                                  \
        _mm_storeu_ps(o, r);                                                               \
      } else {                                                                             \
        alignas(16) float tmp[4];                                                          \
        _mm_store_ps(tmp, r);                                                              \
        std::memcpy(o, tmp, 3 * sizeof(float));                                            \
      }                                                                                    \
    }                                                                                      \
  }

QUORIN_BLEND_RUN(blend_run_sse2, static, bytes_sse2)
QUORIN_BLEND_RUN(blend_run_sse41, __attribute__((target("sse4.1"))) static, bytes_sse41)
#undef QUORIN_BLEND_RUN

// Static initialisers may run before the CPU model is filled in, hence the init.
const bool kHaveSse41 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1") != 0;
}();
#else
template <bool Mirrored>
void blend_run_plain(const std::uint8_t* data, int stride, const Run& run, int count,
                     bool zero_outside, float scale, float bias, float* out, const float*) {
  constexpr int ka = Mirrored ? 3 : 0, kb = Mirrored ? 0 : 3;
  for (int i = 0; i < count; ++i) {
    float* o = out + 3 * i;
    if (zero_outside && run.outside[i]) {
      o[0] = o[1] = o[2] = bias;
      continue;
    }
    const std::uint8_t* r0 = data + run.offset[i];
    const std::uint8_t* r1 = r0 + stride;
    const float fx = run.fx[i], fy = run.fy[i];
    for (int ch = 0; ch < 3; ++ch) {
      const float top = r0[ch + ka] + fx * (static_cast<float>(r0[ch + kb]) - r0[ch + ka]);
      const float bottom = r1[ch + ka] + fx * (static_cast<float>(r1[ch + kb]) - r1[ch + ka]);
      o[ch] = (top + fy * (bottom - top)) * scale + bias;
    }
  }
}
#endif

void sample_row(const ImageView& f, const Bounds& b, const RowMap& m, int n,
                const CropOptions& o, float* out, const float* end) {
  Run run;
  for (int u0 = 0; u0 < n; u0 += kRun) {
    const int count = std::min(kRun, n - u0);
    locate(m, u0, count, b, run);
#if defined(__SSE2__)
    // A fresh frame is mostly not in cache: ask for the run's source lines at once
    // instead of one miss after another (about 40% faster on a cold frame).
    for (int i = 0; i < count; i += 2) {
      __builtin_prefetch(f.data + run.offset[i]);
      __builtin_prefetch(f.data + run.offset[i] + b.stride);
    }
    auto* blend = f.mirrored ? (kHaveSse41 ? blend_run_sse41<true> : blend_run_sse2<true>)
                             : (kHaveSse41 ? blend_run_sse41<false> : blend_run_sse2<false>);
    blend(f.data, b.stride, run, count, o.zero_outside, o.scale, o.bias, out + 3 * u0, end);
#else
    (f.mirrored ? blend_run_plain<true> : blend_run_plain<false>)(
        f.data, b.stride, run, count, o.zero_outside, o.scale, o.bias, out + 3 * u0, end);
#endif
  }
}

// Frames one pixel wide or high: clamp each neighbour on its own.
void sample_row_thin(const ImageView& f, const RowMap& m, int n, const CropOptions& o,
                     float* out) {
  const int w = f.width, h = f.height;
  for (int u = 0; u < n; ++u) {
    const double x = m.x0 + u * m.dx, y = m.y0 + u * m.dy;
    float* px = out + 3 * u;
    if (o.zero_outside && (x + 0.5 < 0 || x + 0.5 > w || y + 0.5 < 0 || y + 0.5 > h)) {
      px[0] = px[1] = px[2] = o.bias;
      continue;
    }
    const double xc = std::clamp(x, -1.0, static_cast<double>(w));
    const double yc = std::clamp(y, -1.0, static_cast<double>(h));
    const double xf = std::floor(xc), yf = std::floor(yc);
    const int xi = static_cast<int>(xf), yi = static_cast<int>(yf);
    const float fx = static_cast<float>(xc - xf), fy = static_cast<float>(yc - yf);
    int xa = std::clamp(xi, 0, w - 1), xb = std::clamp(xi + 1, 0, w - 1);
    if (f.mirrored) {
      xa = w - 1 - xa;
      xb = w - 1 - xb;
    }
    const int ya = std::clamp(yi, 0, h - 1), yb = std::clamp(yi + 1, 0, h - 1);
    const std::uint8_t* r0 = f.data + static_cast<std::size_t>(ya) * f.stride;
    const std::uint8_t* r1 = f.data + static_cast<std::size_t>(yb) * f.stride;
    for (int c = 0; c < 3; ++c) {
      const float top = r0[3 * xa + c] + fx * (static_cast<float>(r0[3 * xb + c]) - r0[3 * xa + c]);
      const float bottom =
          r1[3 * xa + c] + fx * (static_cast<float>(r1[3 * xb + c]) - r1[3 * xa + c]);
      px[c] = (top + fy * (bottom - top)) * o.scale + o.bias;
    }
  }
}

}  // namespace

void region_sample_point(const PixelRegion& r, int size, double u, double v, double& x,
                         double& y) {
  const double c = std::cos(r.rotation), s = std::sin(r.rotation);
  const double lx = ((u + 0.5) / size - 0.5) * r.width;
  const double ly = ((v + 0.5) / size - 0.5) * r.height;
  x = r.cx + c * lx - s * ly - 0.5;
  y = r.cy + s * lx + c * ly - 0.5;
}

bool region_read_bounds(const PixelRegion& r, int size, int width, int height,
                        PixelBounds& bounds) {
  if (width <= 0 || height <= 0 || size <= 0) return false;
  for (double v : {r.cx, r.cy, r.width, r.height, r.rotation})
    if (!std::isfinite(v) || std::abs(v) > kMaxExtent) return false;
  // The sample points are an affine image of the output grid: its corners bound
  // them. Each sample reads the cell of its point clamped into the frame and the
  // cell's right and lower neighbours; two pixels of slack on every side cover
  // the rounding of the row-by-row stepping.
  double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  bool first = true;
  for (int v : {0, size - 1})
    for (int u : {0, size - 1}) {
      double x, y;
      region_sample_point(r, size, u, v, x, y);
      if (first) {
        x_min = x_max = x;
        y_min = y_max = y;
        first = false;
      }
      x_min = std::min(x_min, x);
      x_max = std::max(x_max, x);
      y_min = std::min(y_min, y);
      y_max = std::max(y_max, y);
    }
  auto span = [](double lo, double hi, int n, int& begin, int& end) {
    const double last = n - 1.0;
    begin = static_cast<int>(std::floor(std::clamp(lo, 0.0, last))) - 2;
    end = static_cast<int>(std::floor(std::clamp(hi, 0.0, last))) + 3;
    begin = std::clamp(begin, 0, n);
    end = std::clamp(end, 0, n);
  };
  span(x_min, x_max, width, bounds.left, bounds.right);
  span(y_min, y_max, height, bounds.top, bounds.bottom);
  return true;
}

bool sample_region(const ImageView& f, const PixelRegion& r, const CropOptions& o,
                   float* out) {
  if (f.data == nullptr || f.width <= 0 || f.height <= 0 ||
      f.stride < static_cast<std::size_t>(f.width) * 3 || o.size <= 0)
    return false;
  for (double v : {r.cx, r.cy, r.width, r.height, r.rotation})
    if (!std::isfinite(v) || std::abs(v) > kMaxExtent) return false;

  const int n = o.size;
  const double c = std::cos(r.rotation), s = std::sin(r.rotation);
  const double step_x = r.width / n;
  // Byte offsets are 32-bit; larger frames (and 1-pixel ones) take the slower path.
  const bool fast = f.width >= 2 && f.height >= 2 &&
                    f.stride * static_cast<std::size_t>(f.height) < (std::size_t{1} << 31);
  const Bounds b{static_cast<double>(f.width), static_cast<double>(f.height),
                 f.width - 1.0, f.height - 1.0, f.width - 2, f.height - 2,
                 static_cast<int>(fast ? f.stride : 0),
                 f.mirrored ? f.width - 2 : 0, f.mirrored ? -1 : 1};
  float* const end = out + static_cast<std::size_t>(n) * n * 3;
  for (int v = 0; v < n; ++v) {
    const double lx0 = (0.5 / n - 0.5) * r.width;
    const double ly = ((v + 0.5) / n - 0.5) * r.height;
    RowMap m;
    m.x0 = r.cx + c * lx0 - s * ly - 0.5;
    m.y0 = r.cy + s * lx0 + c * ly - 0.5;
    m.dx = c * step_x;
    m.dy = s * step_x;
    float* row = out + static_cast<std::size_t>(v) * n * 3;
    if (fast)
      sample_row(f, b, m, n, o, row, end);
    else
      sample_row_thin(f, m, n, o, row);
    if (f.blue_first)
      for (float* px = row; px < row + static_cast<std::size_t>(n) * 3; px += 3) std::swap(px[0], px[2]);
  }
  return true;
}

}  // namespace quorin::facemesh
