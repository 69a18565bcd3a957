#include "core/setup_sample.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "gestures/adaptive.h"

namespace quorin {

namespace {

double mean_light(const cv::Mat& picture, const cv::Rect& area) {
  const cv::Rect inside = area & cv::Rect(0, 0, picture.cols, picture.rows);
  if (inside.empty() || picture.channels() != 3) return std::nan("");
  const cv::Scalar m = cv::mean(picture(inside));
  return (m[0] + m[1] + m[2]) / 3.0;
}

}  // namespace

ui::SetupSample setup_sample_without_face(const cv::Mat& picture, double time) {
  ui::SetupSample s;
  s.time = time;
  s.brightness = mean_light(picture, cv::Rect(0, 0, picture.cols, picture.rows));
  return s;
}

ui::SetupSample setup_sample(const LandmarkArray& lm, const cv::Mat& picture, double time) {
  ui::SetupSample s = setup_sample_without_face(picture, time);
  s.face = true;
  // The head mapping's mode 1 at speed 1, from landmark 6.
  s.head_x = std::abs(lm[6][0] - lm[6][2]) * 10.0;
  s.head_y = std::abs(lm[6][1] - lm[6][2]) * 10.0;
  const double aspect = picture.rows > 0 ? static_cast<double>(picture.cols) / picture.rows : 1.0;
  const FaceMeasures m = measure_face(lm, aspect);
  s.left_eye = m.left_eye;
  s.right_eye = m.right_eye;
  s.mouth = m.mouth_width;
  s.mouth_opening = m.mouth_opening;
  s.mouth_height = m.mouth_height;
  double x0 = 1.0, y0 = 1.0, x1 = 0.0, y1 = 0.0;
  for (const auto& p : lm) {
    x0 = std::min(x0, p[0]);
    x1 = std::max(x1, p[0]);
    y0 = std::min(y0, p[1]);
    y1 = std::max(y1, p[1]);
  }
  s.box = {std::clamp(x0, 0.0, 1.0), std::clamp(y0, 0.0, 1.0), std::clamp(x1, 0.0, 1.0), std::clamp(y1, 0.0, 1.0)};
  const cv::Rect face(static_cast<int>(s.box.x0 * picture.cols), static_cast<int>(s.box.y0 * picture.rows),
                      static_cast<int>(s.box.width() * picture.cols), static_cast<int>(s.box.height() * picture.rows));
  s.face_brightness = mean_light(picture, face);
  return s;
}

cv::Mat setup_picture(const cv::Mat& picture) {
  if (picture.empty() || picture.cols <= ui::kSetupPictureWidth) return picture.clone();
  cv::Mat small;
  const double f = static_cast<double>(ui::kSetupPictureWidth) / picture.cols;
  cv::resize(picture, small, cv::Size(), f, f, cv::INTER_AREA);
  return small;
}

}  // namespace quorin
