#include "facemesh/crop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorin::facemesh {

namespace {

// Regions beyond this many pixels from the origin are rejected, which keeps every
// sample coordinate far inside the range of int.
constexpr double kMaxExtent = 1e7;

struct RowMap {
  double x0, y0;  // sample point of u = 0
  double dx, dy;  // step per output column
};

inline void blend_store(const std::uint8_t* p00, const std::uint8_t* p01,
                        const std::uint8_t* p10, const std::uint8_t* p11, float fx,
                        float fy, float scale, float bias, float* o) {
  for (int c = 0; c < 3; ++c) {
    const float top = p00[c] + fx * (static_cast<float>(p01[c]) - p00[c]);
    const float bottom = p10[c] + fx * (static_cast<float>(p11[c]) - p10[c]);
    o[c] = (top + fy * (bottom - top)) * scale + bias;
  }
}

// Every sample of the row has all four neighbours inside the frame.
void row_interior(const ImageView& f, const RowMap& m, int n, float scale, float bias,
                  float* out) {
  for (int u = 0; u < n; ++u) {
    const double x = m.x0 + u * m.dx, y = m.y0 + u * m.dy;
    const int xi = static_cast<int>(x), yi = static_cast<int>(y);  // x, y >= 0
    const float fx = static_cast<float>(x - xi), fy = static_cast<float>(y - yi);
    const std::uint8_t* r0 = f.data + static_cast<std::size_t>(yi) * f.stride + 3 * xi;
    const std::uint8_t* r1 = r0 + f.stride;
    blend_store(r0, r0 + 3, r1, r1 + 3, fx, fy, scale, bias, out + 3 * u);
  }
}

void row_general(const ImageView& f, const RowMap& m, int n, const CropOptions& o,
                 float* out) {
  const int w = f.width, h = f.height;
  for (int u = 0; u < n; ++u) {
    const double x = m.x0 + u * m.dx, y = m.y0 + u * m.dy;
    float* px = out + 3 * u;
    if (o.zero_outside && (x + 0.5 < 0 || x + 0.5 > w || y + 0.5 < 0 || y + 0.5 > h)) {
      px[0] = px[1] = px[2] = o.bias;
      continue;
    }
    // Clamping to [-1, size] first changes no result (both neighbours clamp to the
    // same edge pixel) and keeps the conversion to int in range.
    const double xc = std::clamp(x, -1.0, static_cast<double>(w));
    const double yc = std::clamp(y, -1.0, static_cast<double>(h));
    const double xf = std::floor(xc), yf = std::floor(yc);
    const int xi = static_cast<int>(xf), yi = static_cast<int>(yf);
    const float fx = static_cast<float>(xc - xf), fy = static_cast<float>(yc - yf);
    const int xa = std::clamp(xi, 0, w - 1), xb = std::clamp(xi + 1, 0, w - 1);
    const int ya = std::clamp(yi, 0, h - 1), yb = std::clamp(yi + 1, 0, h - 1);
    const std::uint8_t* r0 = f.data + static_cast<std::size_t>(ya) * f.stride;
    const std::uint8_t* r1 = f.data + static_cast<std::size_t>(yb) * f.stride;
    blend_store(r0 + 3 * xa, r0 + 3 * xb, r1 + 3 * xa, r1 + 3 * xb, fx, fy, o.scale,
                o.bias, px);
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
  const double w_last = f.width - 1, h_last = f.height - 1;
  for (int v = 0; v < n; ++v) {
    const double lx0 = (0.5 / n - 0.5) * r.width;
    const double ly = ((v + 0.5) / n - 0.5) * r.height;
    RowMap m;
    m.x0 = r.cx + c * lx0 - s * ly - 0.5;
    m.y0 = r.cy + s * lx0 + c * ly - 0.5;
    m.dx = c * step_x;
    m.dy = s * step_x;
    const double x1 = m.x0 + (n - 1) * m.dx, y1 = m.y0 + (n - 1) * m.dy;
    // The row is a straight segment: when both ends keep all four neighbours
    // inside, every sample between them does.
    const bool interior = m.x0 >= 0 && m.x0 < w_last && x1 >= 0 && x1 < w_last &&
                          m.y0 >= 0 && m.y0 < h_last && y1 >= 0 && y1 < h_last;
    float* row = out + static_cast<std::size_t>(v) * n * 3;
    if (interior)
      row_interior(f, m, n, o.scale, o.bias, row);
    else
      row_general(f, m, n, o, row);
  }
  return true;
}

}  // namespace quorin::facemesh
