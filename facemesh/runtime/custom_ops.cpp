/*
 * Cuts a rotated crop out of a tensor and maps points with the same kind of matrix.
 * landmarks_to_transform_matrix derives the crop from landmarks, and its result can be passed to
 * transform_tensor_bilinear to sample the crop or to transform_landmarks to carry grid positions
 * back to input coordinates. The two consumers read just the six affine entries m[0], m[1], m[3],
 * m[4], m[5] and m[7].
 */
#include "facemesh/runtime/custom_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorin::facemesh {

void landmarks_to_transform_matrix(const float* points, int n, int dims,
                                   const LandmarksToMatrixParams& p, float* m) {
  (void)n;  // indices were checked against n when the model was loaded
  const float* l = points + static_cast<std::size_t>(p.left_idx) * dims;
  const float* r = points + static_cast<std::size_t>(p.right_idx) * dims;
  // The angle that turns the left-to-right line onto the target direction. With target 0 and the
  // right point straight along +y from the left one, atan2 gives π/2 and rot is -π/2, which maps
  // (0, 1) to (1, 0).
  const float rot = p.target_rotation - std::atan2(r[1] - l[1], r[0] - l[0]);
  const float c = std::cos(rot), s = std::sin(rot);
  // The infinities make the first point set all four bounds; an empty subset would leave them
  // infinite.
  float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (int idx : p.subset) {
    const float* q = points + static_cast<std::size_t>(idx) * dims;
    const float x = c * q[0] - s * q[1];
    const float y = s * q[0] + c * q[1];
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  // Centre of the rotated bounds, turned back by −rot.
  const float mx = (min_x + max_x) / 2, my = (min_y + max_y) / 2;
  const float cx = c * mx + s * my;
  const float cy = -s * mx + c * my;
  // Input units per output cell: bounds 32 wide with scale 1 and 16 output columns give 2.
  const float sx = p.scale_x * (max_x - min_x) / static_cast<float>(p.out_w);
  const float sy = p.scale_y * (max_y - min_y) / static_cast<float>(p.out_h);
  // Linear part R(−rot)·diag(sx, sy); translation moves the grid centre to (cx, cy).
  const float a = c * sx, b = s * sy, d = -s * sx, e = c * sy;
  const float hx = static_cast<float>(p.out_w) / 2, hy = static_cast<float>(p.out_h) / 2;
  const float out[16] = {a, b, 0, cx - (a * hx + b * hy),
                         d, e, 0, cy - (d * hx + e * hy),
                         0, 0, 1, 0,
                         0, 0, 0, 1};
  std::memcpy(m, out, sizeof out);
}

void transform_tensor_bilinear(const float* data, int h, int w, int c, const float* m,
                               int oh, int ow, float* out) {
  const std::size_t cs = static_cast<std::size_t>(c);
  const float max_x = static_cast<float>(w - 1), max_y = static_cast<float>(h - 1);
  for (int oy = 0; oy < oh; ++oy) {
    for (int ox = 0; ox < ow; ++ox) {
      float* dst = out + (static_cast<std::size_t>(oy) * ow + ox) * cs;
      // Cell centres sit at half positions, and the 0.5 is taken off again after mapping, so an
      // identity matrix sends output pixel 0 exactly to input pixel 0.
      const float u = static_cast<float>(ox) + 0.5f, v = static_cast<float>(oy) + 0.5f;
      const float tx = m[0] * u + m[1] * v + m[3] - 0.5f;
      const float ty = m[4] * u + m[5] * v + m[7] - 0.5f;
      // Written so that NaN coordinates count as outside.
      if (!(tx >= 0 && tx <= max_x && ty >= 0 && ty <= max_y)) {
        std::fill(dst, dst + cs, 0.0f);
        continue;
      }
      // A tx of 2.25 gives x0 = 2 and a = 0.25, so column 2 weighs 0.75 and column 3 weighs 0.25.
      // At tx = w - 1 the fraction is 0 and x1 is clamped back to x0, which keeps the read inside
      // the row.
      const int x0 = static_cast<int>(std::floor(tx)), y0 = static_cast<int>(std::floor(ty));
      const float a = tx - static_cast<float>(x0), b = ty - static_cast<float>(y0);
      // The right and lower neighbours may lie outside only with weight zero.
      const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
      const float wx1 = x0 + 1 < w ? a : 0.0f, wy1 = y0 + 1 < h ? b : 0.0f;
      const float w00 = (1 - b) * (1 - a), w01 = (1 - b) * wx1;
      const float w10 = wy1 * (1 - a), w11 = wy1 * wx1;
      const float* q00 = data + (static_cast<std::size_t>(y0) * w + x0) * cs;
      const float* q01 = data + (static_cast<std::size_t>(y0) * w + x1) * cs;
      const float* q10 = data + (static_cast<std::size_t>(y1) * w + x0) * cs;
      const float* q11 = data + (static_cast<std::size_t>(y1) * w + x1) * cs;
      for (std::size_t k = 0; k < cs; ++k) {
        dst[k] = w00 * q00[k] + w01 * q01[k] + w10 * q10[k] + w11 * q11[k];
      }
    }
  }
}

void transform_landmarks(const float* points, int n, const float* m, float* out) {
  for (int i = 0; i < n; ++i) {
    // Both coordinates are read before either is written, so out may be the same array as points.
    // No half-pixel shift applies here, unlike in the sampler.
    const float x = points[2 * i], y = points[2 * i + 1];
    out[2 * i] = m[0] * x + m[1] * y + m[3];
    out[2 * i + 1] = m[4] * x + m[5] * y + m[7];
  }
}

}  // namespace quorin::facemesh
