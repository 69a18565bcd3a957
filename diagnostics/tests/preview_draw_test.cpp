#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "diagnostics/preview.h"

namespace quorin {
namespace {

using Bgr = cv::Vec3b;
const Bgr kBlackPx(0, 0, 0);
const Bgr kWhitePx(255, 255, 255);
const Bgr kGreenPx(0, 255, 0);
const Bgr kGreyPx(224, 224, 224);
const Bgr kBackdrop(90, 100, 110);

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every landmark off the canvas: no dot, no iris outline.
LandmarkArray landmarks_off_canvas() {
  LandmarkArray lm;
  for (auto& p : lm) p = {-1.0, -1.0, 0.0};
  return lm;
}

// Normalised coordinate of the centre of pixel `px` on a side of `size` pixels.
double at_pixel(int px, int size) { return (px + 0.5) / size; }

void put(LandmarkArray& lm, int index, int x, int y, int width, int height) {
  lm[index] = {at_pixel(x, width), at_pixel(y, height), 0.0};
}

Args view_args(int view, int width, int height) {
  Args args;
  args.view = view;
  args.webcamx = width;
  args.webcamy = height;
  return args;
}

PreviewPanel panel_state() {
  PreviewPanel p;
  p.leftEye = 0.3;
  p.rightEye = 0.3;
  p.mousePointX = -3.7;
  p.mousePointY = 2.0;
  return p;
}

Bgr px(const cv::Mat& m, int x, int y) { return m.at<Bgr>(y, x); }

TEST(PanelNumber, TruncatesTowardZeroAndSpellsOutNonFinite) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {-3.7, "-3"},
      {29.0, "29"},
      {29.99, "29"},
      {-0.3, "0"},
      {-0.0, "0"},
      {0.999, "0"},
      {-2147483649.5, "-2147483649"},
      {1e20, "100000000000000000000"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNan, "nan"},
      {-kNan, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(panel_number(c.value), c.text) << c.value;
}

// The whole overlay on a camera frame without the crosshair (a negative view)
// equals the frame with the black panel and the five lines of expected text.
TEST(PreviewDraw, PanelTextMatchesTheExpectedLines) {
  struct Case {
    std::optional<int> fps;
    double left, right, x, y;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {29, 0.51, 1.0, -3.7, 29.0,
       {"FPS 29", "Left Eye  0", "Right Eye 1", "Horizontal -3", "Vertical 29"}},
      {0, kInf, kNan, 12345.9, -kInf,
       {"FPS 0", "Left Eye  inf", "Right Eye nan", "Horizontal 12345", "Vertical -inf"}},
  };
  for (const Case& c : cases) {
    PreviewPanel panel;
    panel.fpsReal = c.fps;
    panel.leftEye = c.left;
    panel.rightEye = c.right;
    panel.mousePointX = c.x;
    panel.mousePointY = c.y;
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 100, 110));
    const Args args = view_args(-1, 640, 480);
    cv::Mat canvas = draw_preview(args, panel, frame, landmarks_off_canvas());

    cv::Mat expected(480, 640, CV_8UC3, cv::Scalar(90, 100, 110));
    cv::rectangle(expected, {0, 0}, {300, 300}, cv::Scalar(0, 0, 0), cv::FILLED);
    for (int i = 0; i < 5; ++i) {
      cv::putText(expected, c.lines[i], {20, 40 + 40 * i}, cv::FONT_HERSHEY_DUPLEX, 1.0,
                  cv::Scalar(0, 255, 0), 1);
    }
    ASSERT_EQ(canvas.size(), expected.size());
    EXPECT_EQ(cv::norm(canvas, expected, cv::NORM_INF), 0.0) << c.lines[3];
  }
}

TEST(PreviewDraw, ViewZeroDrawsNothing) {
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 100, 110));
  const cv::Mat before = frame.clone();
  const cv::Mat canvas =
      draw_preview(view_args(0, 640, 480), panel_state(), frame, landmarks_off_canvas());
  EXPECT_TRUE(canvas.empty());
  EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0);
  EXPECT_FALSE(preview_presents(view_args(0, 640, 480)));
  EXPECT_FALSE(preview_presents(view_args(1, 640, 480)));
  EXPECT_TRUE(preview_presents(view_args(2, 640, 480)));
}

// Other views draw on the camera frame itself, or on a copy with webcamToRGB.
TEST(PreviewDraw, CameraFrameViewsDrawInPlaceOrOnACopy) {
  for (const bool to_rgb : {false, true}) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 100, 110));
    const cv::Mat before = frame.clone();
    Args args = view_args(1, 640, 480);
    args.webcamToRGB = to_rgb;
    const cv::Mat canvas = draw_preview(args, panel_state(), frame, landmarks_off_canvas());
    ASSERT_EQ(canvas.size(), frame.size());
    EXPECT_EQ(px(canvas, 150, 250), kBlackPx);  // the panel
    EXPECT_EQ(px(canvas, 320, 100), kWhitePx);  // the crosshair
    EXPECT_EQ(canvas.data == frame.data, !to_rgb);
    EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF) == 0.0, to_rgb);
  }
}

// The crosshair on a camera frame of the canvas size: white middle row and
// column, black ones below and to the right, across the whole frame; the panel
// from (0, 0) to (300, 300) inclusive is black under it.
TEST(PreviewDraw, CrosshairAndPanelOnTheFrame) {
  const struct {
    int width, height, row, col;
  } cases[] = {{640, 480, 240, 320}, {480, 640, 320, 240}, {640, 481, 240, 320}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    cv::Mat frame(c.height, c.width, CV_8UC3, cv::Scalar(90, 100, 110));
    const cv::Mat canvas = draw_preview(view_args(1, c.width, c.height), panel_state(), frame,
                                        landmarks_off_canvas());
    for (int x = 0; x < c.width; ++x) {
      // The vertical lines come last, so they cross the horizontal ones.
      const Bgr on_row = x == c.col + 1 ? kBlackPx : kWhitePx;
      const Bgr below_row = x == c.col ? kWhitePx : kBlackPx;
      ASSERT_EQ(px(canvas, x, c.row), on_row) << x;
      ASSERT_EQ(px(canvas, x, c.row + 1), below_row) << x;
    }
    for (int y = 0; y < c.height; ++y) {
      ASSERT_EQ(px(canvas, c.col, y), kWhitePx) << y;
      ASSERT_EQ(px(canvas, c.col + 1, y), kBlackPx) << y;
    }
    EXPECT_EQ(px(canvas, 0, 0), kBlackPx);
    EXPECT_EQ(px(canvas, 300, 300), kBlackPx);
    EXPECT_EQ(px(canvas, 299, 20), kBlackPx);
    EXPECT_EQ(px(canvas, 301, 300), kBackdrop);
    EXPECT_EQ(px(canvas, 300, 301), kBackdrop);
    EXPECT_EQ(px(canvas, c.width - 1, c.height - 1), kBackdrop);
  }
}

TEST(PreviewDraw, ViewTwoCanvasIsNewAndBlack) {
  const struct {
    int width, height, row, col;
  } cases[] = {{640, 480, 240, 320}, {480, 640, 320, 240}, {640, 481, 240, 320}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    cv::Mat frame(100, 100, CV_8UC3, cv::Scalar(90, 100, 110));
    const cv::Mat before = frame.clone();
    const cv::Mat canvas = draw_preview(view_args(2, c.width, c.height), panel_state(), frame,
                                        landmarks_off_canvas());
    ASSERT_EQ(canvas.rows, c.height);
    ASSERT_EQ(canvas.cols, c.width);
    ASSERT_EQ(canvas.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0);
    EXPECT_EQ(px(canvas, c.width - 1, c.row), kWhitePx);
    EXPECT_EQ(px(canvas, c.width - 1, c.row + 1), kBlackPx);
    EXPECT_EQ(px(canvas, c.col, 0), kWhitePx);
    EXPECT_EQ(px(canvas, c.col, c.height - 1), kWhitePx);
    EXPECT_EQ(px(canvas, c.col + 1, c.height - 1), kBlackPx);
    // Nothing but the crosshair and the text: the rest stays black.
    cv::Mat rest = canvas.clone();
    rest.row(c.row).setTo(0);
    rest.col(c.col).setTo(0);
    rest(cv::Rect(0, 0, 301, 301)).setTo(0);
    EXPECT_EQ(cv::countNonZero(rest.reshape(1)), 0);
  }
}

TEST(PreviewDraw, ViewTwoWithoutAUsableSizeDrawsNothing) {
  cv::Mat frame(10, 10, CV_8UC3, cv::Scalar(90, 100, 110));
  for (const auto& [w, h] : {std::pair{0, 480}, {640, -1}, {kMaxCanvasSide + 1, 10}}) {
    EXPECT_TRUE(draw_preview(view_args(2, w, h), panel_state(), frame, landmarks_off_canvas())
                    .empty());
  }
}

// Dots of the landmark groups: radius-1 rings in the group's colour, later
// groups over earlier ones.
TEST(PreviewDraw, LandmarkGroupDotsTakeTheColourOfTheLastGroup) {
  const struct {
    int index;
    Bgr colour;
  } cases[] = {
      {33, Bgr(155, 155, 155)},   // eye outline only
      {159, Bgr(255, 0, 255)},    // eye outline, then left eye top
      {145, Bgr(0, 255, 255)},    // eye outline, then left eye bottom
      {1, Bgr(55, 255, 55)},      // nose
      {10, Bgr(0, 255, 0)},       // face oval, first and last
      {78, Bgr(0, 255, 255)},     // inner lips: top, then bottom
      {291, Bgr(0, 255, 255)},    // outer lips: top, then bottom
  };
  for (const auto& c : cases) {
    LandmarkArray lm = landmarks_off_canvas();
    put(lm, c.index, 500, 100, 640, 480);
    cv::Mat frame;
    const cv::Mat canvas = draw_preview(view_args(2, 640, 480), panel_state(), frame, lm);
    // draw_landmarks marks every landmark: grey plus, green centre, over the dot.
    EXPECT_EQ(px(canvas, 500, 100), kGreenPx) << c.index;
    EXPECT_EQ(px(canvas, 499, 100), kGreyPx) << c.index;
    // The dot's ring reaches no further than one pixel.
    EXPECT_EQ(px(canvas, 502, 100), kBlackPx) << c.index;
    EXPECT_EQ(px(canvas, 501, 101), kBlackPx) << c.index;
    // Without the mark (a landmark just past the right edge for draw_landmarks),
    // the dot's own colour shows.
    lm[c.index][0] = 1.0 + 1e-6;
    lm[c.index][1] = at_pixel(100, 480);
    const cv::Mat clipped = draw_preview(view_args(2, 640, 480), panel_state(), frame, lm);
    EXPECT_EQ(px(clipped, 639, 100), c.colour) << c.index;
  }
}

TEST(PreviewDraw, DotJustLeftOfTheCanvasIsClipped) {
  LandmarkArray lm = landmarks_off_canvas();
  lm[1] = {-0.001, at_pixel(400, 768), 0.0};  // x -1.024 px, truncated to -1
  cv::Mat frame;
  const cv::Mat canvas = draw_preview(view_args(2, 1024, 768), panel_state(), frame, lm);
  ASSERT_EQ(canvas.cols, 1024);
  EXPECT_EQ(px(canvas, 0, 400), Bgr(55, 255, 55));  // the ring's right pixel
  EXPECT_EQ(px(canvas, 0, 399), kBlackPx);
  EXPECT_EQ(px(canvas, 1, 400), kBlackPx);
}

TEST(PreviewDraw, FarOffAndNonFiniteLandmarksLeaveNoMark) {
  LandmarkArray lm;
  const double bad[] = {kNan, kInf, -kInf, 1e300, -1e300, 3e9, -3e9};
  for (int i = 0; i < kNumLandmarks; ++i) {
    lm[i] = {bad[i % 7], bad[(i + 3) % 7], bad[(i + 5) % 7]};
  }
  cv::Mat frame;
  const cv::Mat canvas = draw_preview(view_args(2, 640, 480), panel_state(), frame, lm);
  const cv::Mat reference =
      draw_preview(view_args(2, 640, 480), panel_state(), frame, landmarks_off_canvas());
  EXPECT_EQ(cv::norm(canvas, reference, cv::NORM_INF), 0.0);
}

// The iris outline: lines between the four edge points of each iris, then every
// landmark as a grey plus with a green centre.
TEST(PreviewDraw, IrisOutline) {
  LandmarkArray lm = landmarks_off_canvas();
  put(lm, 468, 480, 120, 640, 480);  // centre (also a light green nose-iris dot)
  put(lm, 469, 500, 120, 640, 480);
  put(lm, 470, 480, 100, 640, 480);
  put(lm, 471, 460, 120, 640, 480);
  put(lm, 472, 480, 140, 640, 480);
  put(lm, 474, 560, 400, 640, 480);  // the other iris, one corner off the canvas
  put(lm, 475, 580, 380, 640, 480);
  lm[476] = {1.5, at_pixel(400, 480), 0.0};
  put(lm, 477, 580, 420, 640, 480);
  cv::Mat frame;
  const cv::Mat canvas = draw_preview(view_args(2, 640, 480), panel_state(), frame, lm);

  for (const auto& p : {cv::Point(490, 110), cv::Point(470, 110), cv::Point(470, 130),
                        cv::Point(490, 130), cv::Point(570, 390), cv::Point(570, 410)}) {
    EXPECT_EQ(px(canvas, p.x, p.y), kGreenPx) << p;
  }
  // Only the edge points are joined: nothing runs towards the centre.
  EXPECT_EQ(px(canvas, 490, 120), kBlackPx);
  EXPECT_EQ(px(canvas, 480, 110), kBlackPx);
  // Lines to the corner off the canvas are left out.
  for (int y = 370; y <= 430; ++y) EXPECT_EQ(px(canvas, 600, y), kBlackPx) << y;
  // Landmarks: grey plus, green centre; the plus overwrites the lines.
  for (const auto& c : {cv::Point(480, 120), cv::Point(500, 120), cv::Point(480, 100)}) {
    EXPECT_EQ(px(canvas, c.x, c.y), kGreenPx) << c;
    EXPECT_EQ(px(canvas, c.x - 1, c.y), kGreyPx) << c;
    EXPECT_EQ(px(canvas, c.x + 1, c.y), kGreyPx) << c;
    EXPECT_EQ(px(canvas, c.x, c.y - 1), kGreyPx) << c;
    EXPECT_EQ(px(canvas, c.x, c.y + 1), kGreyPx) << c;
  }
}

TEST(DrawLandmarks, SinglePointIsAGreyPlusWithAGreenCentre) {
  cv::Mat image = cv::Mat::zeros(9, 9, CV_8UC3);
  LandmarkArray lm = landmarks_off_canvas();
  lm[0] = {4.5 / 9, 4.5 / 9, 0.0};
  draw_landmarks(image, lm, FACEMESH_IRISES, &drawing_spec, &drawing_spec);
  EXPECT_EQ(px(image, 4, 4), kGreenPx);
  for (const auto& p : {cv::Point(3, 4), cv::Point(5, 4), cv::Point(4, 3), cv::Point(4, 5)}) {
    EXPECT_EQ(px(image, p.x, p.y), kGreyPx) << p;
  }
  EXPECT_EQ(cv::countNonZero(image.reshape(1)), 1 + 4 * 3);
}

// Lines first, then the landmarks: the plus of an end point covers the line.
TEST(DrawLandmarks, LandmarksAreDrawnOverTheLines) {
  cv::Mat image = cv::Mat::zeros(9, 9, CV_8UC3);
  LandmarkArray lm = landmarks_off_canvas();
  lm[469] = {1.5 / 9, 4.5 / 9, 0.0};
  lm[470] = {7.5 / 9, 4.5 / 9, 0.0};
  draw_landmarks(image, lm, FACEMESH_IRISES, &drawing_spec, &drawing_spec);
  const Bgr row[] = {kGreyPx,  kGreenPx, kGreyPx,  kGreenPx, kGreenPx,
                     kGreenPx, kGreyPx,  kGreenPx, kGreyPx};
  for (int x = 0; x < 9; ++x) EXPECT_EQ(px(image, x, 4), row[x]) << x;
}

// Which normalised coordinates map into the image, and to which pixel.
TEST(DrawLandmarks, NormalisedToPixel) {
  const struct {
    double x;
    int column;  // -1: left out
  } cases[] = {
      {0.0, 0},         {-1e-12, -1}, {0.5, 4},   {0.999, 8}, {1.0, 8},
      {1.0 + 5e-10, 8}, {1.0 + 1e-8, -1}, {kNan, -1}, {kInf, -1},
  };
  for (const auto& c : cases) {
    cv::Mat image = cv::Mat::zeros(9, 9, CV_8UC3);
    LandmarkArray lm = landmarks_off_canvas();
    lm[0] = {c.x, 4.5 / 9, 0.0};
    draw_landmarks(image, lm, {}, &drawing_spec, nullptr);
    cv::Mat green;
    cv::inRange(image, cv::Scalar(0, 255, 0), cv::Scalar(0, 255, 0), green);
    std::vector<cv::Point> hits;
    cv::findNonZero(green, hits);
    if (c.column < 0) {
      EXPECT_TRUE(hits.empty()) << c.x;
    } else {
      ASSERT_EQ(hits.size(), 1u) << c.x;
      EXPECT_EQ(hits[0], cv::Point(c.column, 4)) << c.x;
    }
  }
}

TEST(DrawLandmarks, RejectsBadInput) {
  LandmarkArray lm = landmarks_off_canvas();
  cv::Mat grey = cv::Mat::zeros(9, 9, CV_8UC1);
  EXPECT_THROW(draw_landmarks(grey, lm, FACEMESH_IRISES, &drawing_spec, &drawing_spec),
               std::invalid_argument);
  cv::Mat image = cv::Mat::zeros(9, 9, CV_8UC3);
  const std::pair<int, int> bad[] = {{0, kNumLandmarks}};
  EXPECT_THROW(draw_landmarks(image, lm, bad, &drawing_spec, &drawing_spec),
               std::invalid_argument);
}

}  // namespace
}  // namespace quorin
