#include "facemesh/roi.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace quorin::facemesh {

double normalize_radians(double a) {
  constexpr double kTwoPi = 2 * std::numbers::pi;
  return a - kTwoPi * std::floor((a + std::numbers::pi) / kTwoPi);
}

NormRect roi_from_box(double xmin, double ymin, double xmax, double ymax, double x0,
                      double y0, double x1, double y1, int width, int height) {
  NormRect r;
  const double w = xmax - xmin, h = ymax - ymin;
  r.xc = xmin + w / 2;
  r.yc = ymin + h / 2;
  // Angle in pixels (W and H apply separately) with y flipped to point up.
  r.rotation = normalize_radians(0.0 - std::atan2(-(y1 - y0) * height, (x1 - x0) * width));
  const double long_side = std::max(w * width, h * height);
  r.w = 1.5 * long_side / width;
  r.h = 1.5 * long_side / height;
  return r;
}

NormRect roi_from_detection(const Detection& d, int width, int height) {
  return roi_from_box(d.xmin, d.ymin, d.xmax, d.ymax, d.keypoints[0], d.keypoints[1],
                      d.keypoints[2], d.keypoints[3], width, height);
}

NormRect roi_from_landmarks(const FaceLandmarks& lm, int width, int height) {
  // The running maxima start at the smallest positive float, as in MediaPipe's
  // landmarks-to-detection step, so points entirely left of or above the frame
  // give a maximum of about 0.
  float xmin = std::numeric_limits<float>::max(), ymin = xmin;
  float xmax = std::numeric_limits<float>::min(), ymax = xmax;
  for (const Landmark& p : lm) {
    xmin = std::min(xmin, p.x);
    xmax = std::max(xmax, p.x);
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  const Landmark& a = lm[33];
  const Landmark& b = lm[263];
  return roi_from_box(xmin, ymin, xmax, ymax, a.x, a.y, b.x, b.y, width, height);
}

}  // namespace quorin::facemesh
