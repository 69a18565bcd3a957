#include "facemesh/detection.h"

#include <algorithm>
#include <cmath>

namespace quorin::facemesh {

namespace {

std::array<Anchor, kNumAnchors> make_anchors() {
  // Layer 0 has stride 8 (16x16 cells, 2 anchors each); layers 1-3 share stride 16
  // and merge into 8x8 cells with 6 anchors each. Every anchor has unit size.
  std::array<Anchor, kNumAnchors> a{};
  std::size_t k = 0;
  struct Layer {
    int grid, per_cell;
  };
  for (Layer layer : {Layer{16, 2}, Layer{8, 6}}) {
    for (int y = 0; y < layer.grid; ++y)
      for (int x = 0; x < layer.grid; ++x)
        for (int s = 0; s < layer.per_cell; ++s)
          a[k++] = Anchor{(x + 0.5f) / layer.grid, (y + 0.5f) / layer.grid};
  }
  return a;
}

float box_iou(const Detection& a, const Detection& b) {
  const double ix = std::min(a.xmax, b.xmax) - std::max(a.xmin, b.xmin);
  const double iy = std::min(a.ymax, b.ymax) - std::max(a.ymin, b.ymin);
  if (!(ix > 0) || !(iy > 0)) return 0.0f;
  const double inter = ix * iy;
  const double uni = (a.xmax - a.xmin) * (a.ymax - a.ymin) +
                     (b.xmax - b.xmin) * (b.ymax - b.ymin) - inter;
  return uni > 0 ? static_cast<float>(inter / uni) : 0.0f;
}

}  // namespace

const std::array<Anchor, kNumAnchors>& ssd_anchors() {
  static const std::array<Anchor, kNumAnchors> anchors = make_anchors();
  return anchors;
}

void decode_detections(const float* regressors, const float* classificators,
                       float min_score, std::vector<Detection>& out) {
  out.clear();
  const auto& anchors = ssd_anchors();
  constexpr double kScale = kDetectorSize;
  for (int i = 0; i < kNumAnchors; ++i) {
    const float logit = std::clamp(classificators[i], -100.0f, 100.0f);
    const float score = 1.0f / (1.0f + std::exp(-logit));
    // A NaN logit gives a NaN score, which never passes.
    if (!(score >= min_score)) continue;
    const float* r = regressors + static_cast<std::size_t>(i) * kDetectorValues;
    const double w = r[2] / kScale, h = r[3] / kScale;
    if (!(w >= 0) || !(h >= 0)) continue;
    const double xc = r[0] / kScale + anchors[i].x;
    const double yc = r[1] / kScale + anchors[i].y;
    Detection d;
    d.score = score;
    d.anchor = i;
    d.xmin = xc - w / 2;
    d.ymin = yc - h / 2;
    d.xmax = xc + w / 2;
    d.ymax = yc + h / 2;
    for (int k = 0; k < kNumKeypoints; ++k) {
      d.keypoints[2 * k] = r[4 + 2 * k] / kScale + anchors[i].x;
      d.keypoints[2 * k + 1] = r[5 + 2 * k] / kScale + anchors[i].y;
    }
    if (!std::isfinite(d.xmin + d.ymin + d.xmax + d.ymax)) continue;
    out.push_back(d);
  }
  // Ties keep the anchor order; std::sort, unlike std::stable_sort, needs no buffer.
  std::sort(out.begin(), out.end(), [](const Detection& a, const Detection& b) {
    return a.score > b.score || (a.score == b.score && a.anchor < b.anchor);
  });
}

void weighted_nms(std::vector<Detection>& sorted, std::size_t max_count,
                  std::vector<Detection>& out) {
  out.clear();
  std::size_t n = sorted.size();
  while (n > 0 && out.size() < max_count) {
    const Detection top = sorted[0];
    Detection blended = top;
    double total = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::array<double, 2 * kNumKeypoints> kp{};
    std::size_t rest = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Detection& d = sorted[i];
      if (box_iou(d, top) > 0.3f) {
        total += d.score;
        x0 += d.score * d.xmin;
        y0 += d.score * d.ymin;
        x1 += d.score * d.xmax;
        y1 += d.score * d.ymax;
        for (std::size_t k = 0; k < kp.size(); ++k) kp[k] += d.score * d.keypoints[k];
      } else {
        sorted[rest++] = d;  // keeps the order; rest <= i
      }
    }
    // The top box always overlaps itself unless it has no area; then it is passed
    // on as it is rather than divided by a zero weight.
    if (total > 0) {
      blended.xmin = x0 / total;
      blended.ymin = y0 / total;
      blended.xmax = x1 / total;
      blended.ymax = y1 / total;
      for (std::size_t k = 0; k < kp.size(); ++k) blended.keypoints[k] = kp[k] / total;
    }
    out.push_back(blended);
    if (rest == n) break;  // nothing was absorbed: the remaining boxes stay apart
    n = rest;
  }
}

Letterbox Letterbox::of(int width, int height) {
  Letterbox l;
  l.width = width;
  l.height = height;
  l.side = std::max(width, height);
  return l;
}

void Letterbox::to_frame(Detection& d) const {
  for (int k = 0; k < kNumKeypoints; ++k) {
    d.keypoints[2 * k] = to_frame_x(d.keypoints[2 * k]);
    d.keypoints[2 * k + 1] = to_frame_y(d.keypoints[2 * k + 1]);
  }
  // The letterbox is an axis-aligned scale and shift, so the corners stay ordered.
  d.xmin = to_frame_x(d.xmin);
  d.xmax = to_frame_x(d.xmax);
  d.ymin = to_frame_y(d.ymin);
  d.ymax = to_frame_y(d.ymax);
}

}  // namespace quorin::facemesh
