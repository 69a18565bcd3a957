#include <sstream>

#include <gtest/gtest.h>

#include "core/brightness.h"
#include "testing/camera_fakes.h"
#include "testing/engine_fakes.h"

namespace quorin {
namespace {

using testing::FakeCaptureDevice;
using testing::ScriptedFaceMesh;

// A zeroed landmark would lie at the frame's top left corner and count as inside; at -1 it is
// skipped, so only the points a test places shape the crop.
LandmarkArray all_outside() {
  LandmarkArray lm{};
  for (auto& p : lm) p = {-1.0, -1.0, 0.0};
  return lm;
}

// Pairs landmarks and points in order and stops at the shorter list. Landmarks without a point
// keep their earlier position, so a second call on the same array changes only what it names.
void put(LandmarkArray& lm, std::span<const int> set, std::initializer_list<std::pair<double, double>> xy) {
  auto it = xy.begin();
  for (int index : set) {
    if (it == xy.end()) break;
    lm[index] = {it->first, it->second, 0.0};
    ++it;
  }
}

TEST(EyeRoiTest, PixelConversionAndSkippedLandmarks) {
  // Unequal sides, so that mixing up x and y would change the results.
  constexpr int W = 100, H = 50;
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> points;
    std::optional<cv::Rect> want;
  };
  // A crop includes both its end pixels. In the floor case x 1.9 and 3.1 become columns 1 and 3,
  // so the width is 3 - 1 + 1 = 3; y 1.95 and 2.95 become rows 1 and 2, so the height is 2.
  const Case cases[] = {
      {"x 1.0 maps to the last column, y 1.0 to the last row",
       {{1.0, 1.0}, {0.5, 0.5}}, cv::Rect(50, 25, 50, 25)},
      {"floor, not rounding", {{0.019, 0.039}, {0.031, 0.059}}, cv::Rect(1, 1, 3, 2)},
      {"x below 0 is skipped, the crop comes from the other three",
       {{-0.01, 0.5}, {0.2, 0.2}, {0.3, 0.4}, {0.25, 0.3}}, cv::Rect(20, 10, 11, 11)},
      {"y above 1 and NaN are skipped",
       {{0.2, 1.01}, {0.4, 0.4}, {std::nan(""), 0.1}, {0.6, 0.6}}, cv::Rect(40, 20, 21, 11)},
      {"a single landmark inside gives 1 x 1", {{-0.5, 0.5}, {0.5, 0.5}}, cv::Rect(50, 25, 1, 1)},
      {"none inside gives nothing", {{-0.5, 0.5}, {1.5, 0.5}}, std::nullopt},
  };
  const std::array<int, 4>& set = kLeftEyeRoiLandmarks;
  for (const Case& c : cases) {
    LandmarkArray lm = all_outside();
    for (size_t i = 0; i < c.points.size(); ++i) lm[set[i]] = {c.points[i].first, c.points[i].second, 0};
    EXPECT_EQ(eye_roi_rect(lm, set, W, H), c.want) << c.name;
  }
}

TEST(EyeRoiTest, SmallerCropWinsAndATieGoesToTheRightEye) {
  // Each crop is filled with its own value so the chosen one can be told apart.
  cv::Mat frame(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
  // Returns 1 for the left eye's crop, 2 for the right eye's and 0 for none, read from the crop's
  // first pixel. The two areas must not overlap, since the right one is painted last.
  auto pick = [&](LandmarkArray lm) -> int {
    frame.setTo(0);
    if (auto r = eye_roi_rect(lm, kLeftEyeRoiLandmarks, 100, 100)) frame(*r).setTo(cv::Scalar(1, 1, 1));
    if (auto r = eye_roi_rect(lm, kRightEyeRoiLandmarks, 100, 100)) frame(*r).setTo(cv::Scalar(2, 2, 2));
    const auto crop = get_eyes_roi(frame, lm);
    return crop ? int(crop->at<cv::Vec3b>(0, 0)[0]) : 0;
  };
  LandmarkArray lm = all_outside();
  // Coordinates half a pixel inside, so that the floor is not at a rounding edge.
  put(lm, kLeftEyeRoiLandmarks, {{0.105, 0.105}, {0.295, 0.215}});   // 20 x 12
  put(lm, kRightEyeRoiLandmarks, {{0.605, 0.605}, {0.795, 0.715}});  // 20 x 12
  EXPECT_EQ(pick(lm), 2) << "tie";
  // The right edge at 28.5 floors to column 28, so columns 10 to 28 make 19. That is 19 x 12 = 228
  // pixels against the right eye's 240.
  put(lm, kLeftEyeRoiLandmarks, {{0.105, 0.105}, {0.285, 0.215}});   // 19 x 12
  EXPECT_EQ(pick(lm), 1) << "left smaller";
  // All four landmarks of the eye are moved out, which leaves it without a crop, and the other eye
  // is taken whatever its size.
  put(lm, kLeftEyeRoiLandmarks, {{-0.1, 0.1}, {-0.1, 0.1}, {-0.1, 0.1}, {-0.1, 0.1}});
  EXPECT_EQ(pick(lm), 2) << "left eye outside";
  put(lm, kRightEyeRoiLandmarks, {{-0.1, 0.1}, {-0.1, 0.1}, {-0.1, 0.1}, {-0.1, 0.1}});
  EXPECT_EQ(pick(lm), 0) << "both outside";
}

// The probe on a frame of one grey level, with a fake camera and a face engine
// whose eye landmarks lie inside the frame.
struct Probe {
  BrightnessProbe probe;
  Args args;
  double fps_mean = 30.0;  // the loop's fpsRealMean (option fps before any frame)
  FakeCaptureDevice* device;
  WebcamSource source;
  int face_calls = 0;
  bool face = true;
  ScriptedFaceMesh model;

  Probe()
      : source(make_device(device), 640, 480, 30),
        model([this](const facemesh::ImageView&) -> std::optional<facemesh::FaceLandmarks> {
          ++face_calls;
          if (!face) return std::nullopt;
          return testing::uniform_face(0.5f, 0.5f);
        }) {
    device->properties[cv::CAP_PROP_GAMMA] = 100;
  }
  static std::unique_ptr<CaptureDevice> make_device(FakeCaptureDevice*& out) {
    auto d = std::make_unique<FakeCaptureDevice>();
    out = d.get();
    return d;
  }
  double gamma() { return device->properties[cv::CAP_PROP_GAMMA]; }
};

TEST(BrightnessTest, ThresholdsAreExclusive) {
  struct Case {
    cv::Mat frame;
    double gamma;
    std::optional<int> gain;
  };
  // A mean of 149.9: ten samples, one of them 149 (over 3 channels: 3 x 150 per
  // pixel except one sample).
  cv::Mat just_below(1, 10, CV_8UC3, cv::Scalar(150, 150, 150));
  just_below.at<cv::Vec3b>(0, 0)[0] = 147;  // mean (30 * 150 - 3) / 30 = 149.9
  cv::Mat just_above(1, 10, CV_8UC3, cv::Scalar(200, 200, 200));
  just_above.at<cv::Vec3b>(0, 0)[0] = 203;  // 200.1
  const Case cases[] = {
      {cv::Mat(48, 64, CV_8UC3, cv::Scalar(150, 150, 150)), 100, std::nullopt},
      {cv::Mat(48, 64, CV_8UC3, cv::Scalar(200, 200, 200)), 100, std::nullopt},
      {cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 20, 30)), 101, 1},
      {cv::Mat(48, 64, CV_8UC3, cv::Scalar(250, 250, 250)), 98, 0},
  };
  EXPECT_NEAR(mean_brightness(just_below), 149.9, 1e-9);
  EXPECT_NEAR(mean_brightness(just_above), 200.1, 1e-9);
  for (const Case& c : cases) {
    Probe p;
    p.probe.frames = 30;  // this frame is the 31st
    brightness_step(p.probe, p.fps_mean, p.args, c.frame, p.model, p.source);
    EXPECT_EQ(p.face_calls, 1);
    EXPECT_EQ(p.gamma(), c.gamma) << c.frame.at<cv::Vec3b>(0, 0);
    EXPECT_EQ(p.probe.gain, c.gain);
    EXPECT_EQ(p.probe.frames, 0);
  }
}

TEST(BrightnessTest, CadenceCountsEveryFrameAndRetriesUntilAFaceIsFound) {
  const cv::Mat dark(48, 64, CV_8UC3, cv::Scalar(20, 20, 20));
  const cv::Mat bright(48, 64, CV_8UC3, cv::Scalar(250, 250, 250));
  for (double mean : {30.0, 29.5}) {
    Probe p;
    p.fps_mean = mean;
    const int due = mean == 30.0 ? 31 : 30;
    for (int i = 1; i < due; ++i) brightness_step(p.probe, p.fps_mean, p.args, dark, p.model, p.source);
    EXPECT_EQ(p.face_calls, 0) << mean;
    EXPECT_EQ(p.probe.frames, due - 1);
    brightness_step(p.probe, p.fps_mean, p.args, dark, p.model, p.source);
    EXPECT_EQ(p.face_calls, 1) << mean;
    EXPECT_EQ(p.gamma(), 101);
  }

  // No face: the line is printed, the count is not reset and the next frame
  // probes again; once a face is back the probe measures and resets.
  Probe p;
  p.face = false;
  p.probe.frames = 30;
  ::testing::internal::CaptureStdout();
  brightness_step(p.probe, p.fps_mean, p.args, dark, p.model, p.source);
  brightness_step(p.probe, p.fps_mean, p.args, dark, p.model, p.source);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "No face detected, trying again...\nNo face detected, trying again...\n");
  EXPECT_EQ(p.face_calls, 2);
  EXPECT_EQ(p.probe.frames, 32);
  p.face = true;
  brightness_step(p.probe, p.fps_mean, p.args, bright, p.model, p.source);
  EXPECT_EQ(p.probe.frames, 0);
  EXPECT_EQ(p.gamma(), 98);
  // A darken and then a brighten leave gamma 1 lower.
  p.probe.frames = 30;
  brightness_step(p.probe, p.fps_mean, p.args, dark, p.model, p.source);
  EXPECT_EQ(p.gamma(), 99);
}

TEST(BrightnessTest, SaysWhenItsInferenceOfTheFrameFoundNoFaceWithoutTracking) {
  // Only then is the frame's own inference sure to find none as well.
  const cv::Mat dark(48, 64, CV_8UC3, cv::Scalar(20, 20, 20));
  struct Case {
    bool face, tracks, due, want;
  };
  const Case cases[] = {
      {false, false, true, true},
      {false, true, true, false},   // tracking lost here: a detection may still find it
      {true, false, true, false},
      {false, false, false, false}, // no probe on this frame
  };
  for (const Case& c : cases) {
    Probe p;
    p.face = c.face;
    p.model.tracks = c.tracks;
    p.probe.frames = c.due ? 30 : 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(brightness_step(p.probe, p.fps_mean, p.args, dark, p.model, p.source), c.want)
        << c.face << c.tracks << c.due;
    ::testing::internal::GetCapturedStdout();
  }
}

TEST(BrightnessTest, OffDoesNothing) {
  Probe p;
  p.args.autoBrightness = false;
  for (int i = 0; i < 100; ++i)
    brightness_step(p.probe, p.fps_mean, p.args, cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 0)), p.model, p.source);
  EXPECT_EQ(p.face_calls, 0);
  EXPECT_EQ(p.probe.frames, 0);
  EXPECT_EQ(p.gamma(), 100);
}

TEST(BrightnessTest, ProbeWithoutACropMeasuresNothingAndRetries) {
  Probe p;
  p.model = ScriptedFaceMesh([&](const facemesh::ImageView&) -> std::optional<facemesh::FaceLandmarks> {
    ++p.face_calls;
    return testing::uniform_face(-0.5f, 0.5f);  // every landmark outside the frame
  });
  p.probe.frames = 30;
  ::testing::internal::CaptureStdout();
  brightness_step(p.probe, p.fps_mean, p.args, cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 0)), p.model, p.source);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(p.probe.frames, 31);
  EXPECT_EQ(p.gamma(), 100);
}

}  // namespace
}  // namespace quorin
