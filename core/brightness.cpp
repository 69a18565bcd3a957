#include "core/brightness.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "core/face_input.h"

namespace quorin {

std::optional<cv::Rect> eye_roi_rect(const LandmarkArray& landmarks, std::span<const int> indices,
                                     int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  int left = 0, top = 0, right = -1, bottom = -1;
  bool any = false;
  for (int index : indices) {
    const double x = landmarks[index][0];
    const double y = landmarks[index][1];
    if (!(x >= 0.0 && x <= 1.0 && y >= 0.0 && y <= 1.0)) continue;  // NaN is outside too
    // A coordinate of exactly 1.0 would land one past the edge: at width 640 it gives column 640,
    // which is clamped to 639.
    const int col = std::min(static_cast<int>(std::floor(x * width)), width - 1);
    const int row = std::min(static_cast<int>(std::floor(y * height)), height - 1);
    if (!any) {
      left = right = col;
      top = bottom = row;
      any = true;
    } else {
      left = std::min(left, col);
      right = std::max(right, col);
      top = std::min(top, row);
      bottom = std::max(bottom, row);
    }
  }
  if (!any) return std::nullopt;
  // The edges are inclusive, hence the + 1: columns 100 to 139 make a width of 40, and a single
  // landmark still gives a 1 × 1 crop.
  return cv::Rect(left, top, right - left + 1, bottom - top + 1);
}

std::optional<cv::Mat> get_eye_roi(const cv::Mat& frame, const LandmarkArray& landmarks,
                                   std::span<const int> indices) {
  const auto rect = eye_roi_rect(landmarks, indices, frame.cols, frame.rows);
  if (!rect) return std::nullopt;
  // The result is a view into the frame's pixels, not a copy, so writing to it changes the frame.
  return frame(*rect);
}

std::optional<cv::Rect> eyes_roi_rect(const LandmarkArray& landmarks, int width, int height) {
  const auto left = eye_roi_rect(landmarks, kLeftEyeRoiLandmarks, width, height);
  const auto right = eye_roi_rect(landmarks, kRightEyeRoiLandmarks, width, height);
  // Both crops have the frame's channels: fewer elements is fewer pixels.
  if (left && right) return left->area() < right->area() ? left : right;
  // With one eye outside the picture the other is used; with neither, the result is empty.
  return left ? left : right;
}

std::optional<cv::Mat> get_eyes_roi(const cv::Mat& frame, const LandmarkArray& landmarks) {
  const auto rect = eyes_roi_rect(landmarks, frame.cols, frame.rows);
  if (!rect) return std::nullopt;
  return frame(*rect);
}

double mean_brightness(const cv::Mat& crop) {
  const cv::Scalar m = cv::mean(crop);
  double sum = 0.0;
  // Channels weigh the same, so BGR and RGB order give equal results: means of 90, 120 and 150
  // yield 120.
  for (int c = 0; c < crop.channels(); ++c) sum += m[c];
  return sum / crop.channels();
}

void count_brightness_frame(BrightnessProbe& probe, const Args& args) {
  if (!args.autoBrightness) return;
  // Every delivered frame counts; the count rises without bound only while no
  // face is found, and stops short of overflowing.
  if (probe.frames < std::numeric_limits<int>::max()) ++probe.frames;
}

void brightness_step(BrightnessProbe& probe, double fps, const Args& args, CameraFrame& frame,
                     facemesh::FaceMesh& model, VideoSource& source) {
  if (!args.autoBrightness) return;
  count_brightness_frame(probe, args);
  if (!(probe.frames > fps)) return;

  const facemesh::ImageView view = engine_view(frame, model, engine_reads_true_colours(args));
  if (frame.damaged()) return;  // probed on the next frame
  const auto face = model.process(view);
  if (!face) {
    std::cout << "No face detected, trying again..." << std::endl;
    return;
  }
  const LandmarkArray landmarks = to_landmark_array(*face);
  const auto rect = eyes_roi_rect(landmarks, frame.width(), frame.height());
  if (!rect) return;

  // A copy of the few pixels of the crop, as the frame shows them.
  const double brightness = mean_brightness(frame.copy(*rect));
  if (brightness < kBrightenBelow) {
    probe.gain = 1;
    source.gain(1);
  } else if (brightness > kDarkenAbove) {
    probe.gain = 0;
    source.gain(0);
  }
  probe.frames = 0;
}

}  // namespace quorin
