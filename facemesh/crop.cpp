#include "facemesh/crop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

#if defined(__SSE2__)
// Four bytes from p as floats (lanes: p[0], p[1], p[2], p[3]).
inline __m128 load4(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_cvtsi32_si128(v);
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero));
}
#endif

// Bilinear blend of the pixel at r0 with its right and lower (r1) neighbours;
// writes the three channels scaled. The right neighbour must exist. `last` marks
// the tensor's final pixel, after which nothing may be written.
#if defined(__SSE2__)
inline void blend(const std::uint8_t* r0, const std::uint8_t* r1, __m128 vfx, __m128 vfy,
                  __m128 scale, __m128 bias, float* o, bool last) {
  // Lanes 0..2 hold R, G, B. The right neighbour is read from one byte earlier
  // (B, R', G', B') and shifted down, so no read passes the pixel's end.
  const __m128 a = load4(r0), c = load4(r1);
  __m128 b = load4(r0 + 2), d = load4(r1 + 2);
  b = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 2, 1));
  d = _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 3, 2, 1));
  const __m128 top = _mm_add_ps(a, _mm_mul_ps(vfx, _mm_sub_ps(b, a)));
  const __m128 bottom = _mm_add_ps(c, _mm_mul_ps(vfx, _mm_sub_ps(d, c)));
  const __m128 v = _mm_add_ps(top, _mm_mul_ps(vfy, _mm_sub_ps(bottom, top)));
  const __m128 r = _mm_add_ps(_mm_mul_ps(v, scale), bias);
  if (!last) {
    _mm_storeu_ps(o, r);  // the fourth lane is overwritten by the next pixel
  } else {
    alignas(16) float tmp[4];
    _mm_store_ps(tmp, r);
    o[0] = tmp[0];
    o[1] = tmp[1];
    o[2] = tmp[2];
  }
}
#endif

// One output row. Reads beyond the frame repeat its edge pixels, which for a
// bilinear sample is the same as clamping the sample point to [0, W-1] x [0, H-1];
// the clamped point's cell is then moved inside so that its right and lower
// neighbours exist (with weight 1 on the edge pixel). Needs W, H >= 2.
void sample_row(const ImageView& f, const RowMap& m, int n, const CropOptions& o,
                float* out, bool last_row) {
#if defined(__SSE2__)
  // (x, y) pairs in one register: clamp, cell, fraction together.
  const __m128d origin = _mm_set_pd(m.y0, m.x0), step = _mm_set_pd(m.dy, m.dx);
  const __m128d lo = _mm_setzero_pd(), hi = _mm_set_pd(f.height - 1, f.width - 1);
  const __m128d cell_max = _mm_set_pd(f.height - 2, f.width - 2);
  const __m128d half = _mm_set1_pd(0.5), size = _mm_set_pd(f.height, f.width);
  const __m128 scale = _mm_set1_ps(o.scale), bias = _mm_set1_ps(o.bias);
  for (int u = 0; u < n; ++u) {
    const __m128d p = _mm_add_pd(origin, _mm_mul_pd(_mm_set1_pd(u), step));
    float* px = out + 3 * u;
    if (o.zero_outside) {
      const __m128d q = _mm_add_pd(p, half);
      if (_mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(q, lo), _mm_cmpgt_pd(q, size))) != 0) {
        px[0] = px[1] = px[2] = o.bias;
        continue;
      }
    }
    const __m128d c = _mm_min_pd(_mm_max_pd(p, lo), hi);
    // c >= 0, so truncation floors; the cell stays at most (W-2, H-2).
    const __m128d cell = _mm_min_pd(_mm_cvtepi32_pd(_mm_cvttpd_epi32(c)), cell_max);
    const __m128 frac = _mm_cvtpd_ps(_mm_sub_pd(c, cell));
    const __m128i ci = _mm_cvttpd_epi32(cell);
    const int xi = _mm_cvtsi128_si32(ci), yi = _mm_cvtsi128_si32(_mm_srli_si128(ci, 4));
    const std::uint8_t* r0 = f.data + static_cast<std::size_t>(yi) * f.stride + 3 * xi;
    blend(r0, r0 + f.stride, _mm_shuffle_ps(frac, frac, 0), _mm_shuffle_ps(frac, frac, 0x55),
          scale, bias, px, last_row && u == n - 1);
  }
#else
  (void)last_row;
  const double w_last = f.width - 1, h_last = f.height - 1;
  const int x_cell_max = f.width - 2, y_cell_max = f.height - 2;
  for (int u = 0; u < n; ++u) {
    const double x = m.x0 + u * m.dx, y = m.y0 + u * m.dy;
    float* px = out + 3 * u;
    if (o.zero_outside &&
        (x + 0.5 < 0 || x + 0.5 > f.width || y + 0.5 < 0 || y + 0.5 > f.height)) {
      px[0] = px[1] = px[2] = o.bias;
      continue;
    }
    const double xc = std::min(std::max(x, 0.0), w_last);
    const double yc = std::min(std::max(y, 0.0), h_last);
    const int xi = std::min(static_cast<int>(xc), x_cell_max);  // xc >= 0: truncation floors
    const int yi = std::min(static_cast<int>(yc), y_cell_max);
    const float fx = static_cast<float>(xc - xi), fy = static_cast<float>(yc - yi);
    const std::uint8_t* r0 = f.data + static_cast<std::size_t>(yi) * f.stride + 3 * xi;
    const std::uint8_t* r1 = r0 + f.stride;
    for (int ch = 0; ch < 3; ++ch) {
      const float top = r0[ch] + fx * (static_cast<float>(r0[ch + 3]) - r0[ch]);
      const float bottom = r1[ch] + fx * (static_cast<float>(r1[ch + 3]) - r1[ch]);
      px[ch] = (top + fy * (bottom - top)) * o.scale + o.bias;
    }
  }
#endif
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
    const int xa = std::clamp(xi, 0, w - 1), xb = std::clamp(xi + 1, 0, w - 1);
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
  for (int v = 0; v < n; ++v) {
    const double lx0 = (0.5 / n - 0.5) * r.width;
    const double ly = ((v + 0.5) / n - 0.5) * r.height;
    RowMap m;
    m.x0 = r.cx + c * lx0 - s * ly - 0.5;
    m.y0 = r.cy + s * lx0 + c * ly - 0.5;
    m.dx = c * step_x;
    m.dy = s * step_x;
    float* row = out + static_cast<std::size_t>(v) * n * 3;
    if (f.width >= 2 && f.height >= 2)
      sample_row(f, m, n, o, row, v == n - 1);
    else
      sample_row_thin(f, m, n, o, row);
  }
  return true;
}

}  // namespace quorin::facemesh
