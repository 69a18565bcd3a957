// The preview overlay, drawn with OpenCV's imgproc on the processing thread.
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "diagnostics/preview.h"

namespace quorin {

namespace {

constexpr int kEyeOutline[] = {246, 161, 160, 159, 158, 157, 173, 33,  7,   163, 144,
                               145, 153, 154, 155, 133, 263, 249, 390, 373, 374, 380,
                               381, 382, 362, 466, 388, 387, 386, 385, 384, 398};
constexpr int kLeftEyeTop[] = {158, 159, 160};
constexpr int kLeftEyeBottom[] = {144, 145, 163};
constexpr int kRightEyeTop[] = {385, 386, 387};
constexpr int kRightEyeBottom[] = {373, 374, 380};
constexpr int kNoseIris[] = {1, 468, 473};
constexpr int kFaceOval[] = {10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288, 397,
                             365, 379, 378, 400, 377, 152, 148, 176, 149, 150, 136, 172, 58,
                             132, 93,  234, 127, 162, 21,  54,  103, 67,  109, 10};
constexpr int kLipsTopInner[] = {78, 191, 80, 81, 82, 13, 312, 311, 310, 415, 308};
constexpr int kLipsBottomInner[] = {78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308};
constexpr int kLipsTopOuter[] = {61, 185, 40, 39, 37, 0, 267, 269, 270, 409, 291};
constexpr int kLipsBottomOuter[] = {146, 91, 181, 84, 17, 314, 405, 321, 375, 291};

const cv::Scalar kGrey(155, 155, 155);
const cv::Scalar kMagenta(255, 0, 255);
const cv::Scalar kYellow(0, 255, 255);
const cv::Scalar kLightGreen(55, 255, 55);
const cv::Scalar kGreen(0, 255, 0);
const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kBlack(0, 0, 0);
// The colour of the border circle drawn around every landmark.
const cv::Scalar kLandmarkBorder(224, 224, 224);

// A landmark dot is drawn only when its centre lies within this many pixels of
// the canvas: a radius-1 circle further out leaves no pixel on it, and far-off
// (or non-finite) coordinates never reach an integer conversion.
constexpr double kDotMargin = 64.0;

// The pixel of a normalised coordinate for the dots: value x size, truncated
// toward zero; false when the dot could not touch a canvas of `size` pixels.
bool dot_coordinate(double normalised, int size, int& pixel) {
  const double scaled = normalised * static_cast<double>(size);
  if (!(scaled > -kDotMargin && scaled < static_cast<double>(size) + kDotMargin)) return false;
  pixel = static_cast<int>(scaled);
  return true;
}

// Whether a normalised value maps into the image for draw_landmarks: 0 <= v <= 1,
// where 1 is compared with a relative tolerance of 1e-9 (infinity is close to
// nothing finite).
bool is_valid_normalized_value(double v) {
  const bool above_zero = v > 0.0 || v == 0.0;
  const bool below_one =
      v < 1.0 || (std::isfinite(v) && std::fabs(1.0 - v) <= 1e-9 * std::fmax(1.0, std::fabs(v)));
  return above_zero && below_one;
}

// floor(v * size) capped at size - 1; v is valid, so the result is in [0, size).
int normalized_to_pixel(double v, int size) {
  const double scaled = std::floor(v * static_cast<double>(size));
  return static_cast<int>(std::fmin(scaled, static_cast<double>(size - 1)));
}

std::string optional_number(const std::optional<double>& value) {
  return value ? panel_number(*value) : std::string();
}

}  // namespace

const std::array<PointGroup, 11> point_groups{{
    {"eye_outline", kEyeOutline, kGrey},
    {"left_eye_top", kLeftEyeTop, kMagenta},
    {"left_eye_bottom", kLeftEyeBottom, kYellow},
    {"right_eye_top", kRightEyeTop, kMagenta},
    {"right_eye_bottom", kRightEyeBottom, kYellow},
    {"nose_iris", kNoseIris, kLightGreen},
    {"face_oval", kFaceOval, kGreen},
    {"lips_top_inner", kLipsTopInner, kMagenta},
    {"lips_bottom_inner", kLipsBottomInner, kYellow},
    {"lips_top_outer", kLipsTopOuter, kMagenta},
    {"lips_bottom_outer", kLipsBottomOuter, kYellow},
}};

const std::array<std::pair<int, int>, 8> FACEMESH_IRISES{{
    {474, 475}, {475, 476}, {476, 477}, {477, 474},
    {469, 470}, {470, 471}, {471, 472}, {472, 469},
}};

std::string panel_number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Printed from the truncated double itself, so no value of any size goes
  // through an integer type; adding 0.0 turns -0 into 0.
  const double whole = std::trunc(value) + 0.0;
  char buffer[400];  // the largest double has 309 digits
  const int n = std::snprintf(buffer, sizeof buffer, "%.0f", whole);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void draw_landmarks(cv::Mat& image, const LandmarkArray& landmarks,
                    std::span<const std::pair<int, int>> connections,
                    const DrawingSpec* landmark_spec,
                    const DrawingSpec* connection_spec) {
  if (image.channels() != 3) {
    throw std::invalid_argument("draw_landmarks: input image must contain three channels");
  }
  const int cols = image.cols;
  const int rows = image.rows;
  std::array<cv::Point, kNumLandmarks> pixel;
  std::array<bool, kNumLandmarks> mapped{};
  for (int i = 0; i < kNumLandmarks; ++i) {
    const double x = landmarks[i][0];
    const double y = landmarks[i][1];
    if (cols <= 0 || rows <= 0 || !is_valid_normalized_value(x) ||
        !is_valid_normalized_value(y)) {
      continue;
    }
    pixel[i] = cv::Point(normalized_to_pixel(x, cols), normalized_to_pixel(y, rows));
    mapped[i] = true;
  }
  if (connection_spec != nullptr) {
    for (const auto& [start, end] : connections) {
      if (start < 0 || start >= kNumLandmarks || end < 0 || end >= kNumLandmarks) {
        throw std::invalid_argument("draw_landmarks: landmark index out of range in a connection");
      }
      if (mapped[start] && mapped[end]) {
        cv::line(image, pixel[start], pixel[end], connection_spec->color,
                 connection_spec->thickness);
      }
    }
  }
  if (landmark_spec != nullptr) {
    const int r = landmark_spec->circle_radius;
    const int border_radius = std::max(r + 1, static_cast<int>(1.2 * r));
    for (int i = 0; i < kNumLandmarks; ++i) {
      if (!mapped[i]) continue;
      cv::circle(image, pixel[i], border_radius, kLandmarkBorder, landmark_spec->thickness);
      cv::circle(image, pixel[i], r, landmark_spec->color, landmark_spec->thickness);
    }
  }
}

cv::Mat draw_preview(const Args& args, const PreviewPanel& panel, cv::Mat& frame, const LandmarkArray& landmarks) {
  if (args.view == 0) return {};

  cv::Mat canvas;
  if (args.view == 2) {
    if (args.webcamx < 1 || args.webcamx > kMaxCanvasSide || args.webcamy < 1 ||
        args.webcamy > kMaxCanvasSide) {
      return {};
    }
    canvas = cv::Mat::zeros(args.webcamy, args.webcamx, CV_8UC3);
  } else {
    canvas = args.webcamToRGB ? frame.clone() : frame;
  }
  if (canvas.empty()) return canvas;

  cv::rectangle(canvas, cv::Point(0, 0), cv::Point(300, 300), kBlack, -1);

  const std::string lines[] = {
      "FPS " + (panel.fpsReal ? std::to_string(*panel.fpsReal) : std::string()),
      "Left Eye  " + optional_number(panel.leftEye),
      "Right Eye " + optional_number(panel.rightEye),
      "Horizontal " + panel_number(panel.mousePointX),
      "Vertical " + panel_number(panel.mousePointY),
  };
  for (int i = 0; i < 5; ++i) {
    cv::putText(canvas, lines[i], cv::Point(20, 40 * (i + 1)), cv::FONT_HERSHEY_DUPLEX, 1.0,
                kGreen, 1);
  }

  if (args.view > 0) {
    // Halves of ints, truncated toward zero; + 1 cannot overflow.
    const int middle_row = args.webcamy / 2;
    const int middle_col = args.webcamx / 2;
    cv::line(canvas, {0, middle_row}, {args.webcamx, middle_row}, kWhite, 1);
    cv::line(canvas, {0, middle_row + 1}, {args.webcamx, middle_row + 1}, kBlack, 1);
    cv::line(canvas, {middle_col, 0}, {middle_col, args.webcamy}, kWhite, 1);
    cv::line(canvas, {middle_col + 1, 0}, {middle_col + 1, args.webcamy}, kBlack, 1);
  }

  if (args.view == 2) {
    for (const PointGroup& group : point_groups) {
      for (const int index : group.indices) {
        int x = 0;
        int y = 0;
        if (dot_coordinate(landmarks[index][0], args.webcamx, x) &&
            dot_coordinate(landmarks[index][1], args.webcamy, y)) {
          cv::circle(canvas, {x, y}, 1, group.color, 1);
        }
      }
    }
    draw_landmarks(canvas, landmarks, FACEMESH_IRISES, &drawing_spec, &drawing_spec);
  }
  return canvas;
}

}  // namespace quorin
