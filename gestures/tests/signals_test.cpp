#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "gestures/gestures.h"
#include "gestures/tests/fakes.h"

namespace quorin {
namespace {

using testing::Face;
using testing::FakeDesktop;
using testing::make_face;

// The two index sets share no landmark, so offset_points can shift the bottom group without
// touching the top one. Indices are paired by position, and the expected sums below count on three
// pairs.
constexpr int kTop[] = {1, 2, 3};
constexpr int kBottom[] = {4, 5, 6};

// Landmarks whose three bottom points lie (dx, dy) from the three top points.
LandmarkArray offset_points(double dx, double dy) {
  LandmarkArray lm{};
  for (int i = 0; i < 3; ++i) {
    lm[kTop[i]] = {0.3, 0.3, 0.0};
    lm[kBottom[i]] = {0.3 + dx, 0.3 + dy, 0.0};
  }
  return lm;
}

double compute(GestureState& s, std::string_view name, double dx, double dy) {
  calculate_distance2D(s, offset_points(dx, dy), name, kTop, kBottom);
  return *s.signal(name)->value;
}

TEST(DistanceSignals, SizeReferencesAddBothClampedDifferences) {
  StandaloneGestureState s;
  // Three point pairs: D is three times each pair's clamped dx plus dy.
  const struct {
    double dx, dy, d;
  } cases[] = {{0.0, 0.02, 0.06}, {0.01, 0.02, 0.09}, {-0.05, 0.02, 0.06}, {0.01, -0.02, 0.03},
               {-0.01, -0.02, 0.0}};
  for (const auto& c : cases)
    EXPECT_NEAR(compute(s, "overLeftEye", c.dx, c.dy), c.d, 1e-12) << c.dx << "," << c.dy;
}

TEST(DistanceSignals, EyeValueIsLidGapOverSizeReferenceWithAKneeAt018) {
  StandaloneGestureState s;
  s.overRightEye.value = 0.12;
  // Lid gap as a fraction of the over-eye span -> value.
  const std::pair<double, double> cases[] = {{-0.5, 0.0}, {0.0, 0.0},  {0.1, 0.0},
                                             {0.18, 0.0}, {0.2, 1.0},  {0.5, 16.0},
                                             {1.0, 41.0}, {2.0, 91.0}};
  for (const auto& [fraction, value] : cases)
    EXPECT_NEAR(compute(s, "rightEye", 0.0, fraction * 0.12 / 3), value, 1e-9) << fraction;
}

TEST(DistanceSignals, KissIsMouthWidthInIrisDistancesAndMayBeNegative) {
  StandaloneGestureState s;
  s.irisDistance.value = 0.1;
  const std::pair<double, double> cases[] = {{0.5, -25.0}, {1.0, 0.0}, {2.0, 50.0}, {0.0, -50.0}};
  for (const auto& [ratio, value] : cases)
    EXPECT_NEAR(compute(s, "kiss", ratio * 0.1 / 3, 0.0), value, 1e-9) << ratio;
}

TEST(DistanceSignals, ZeroSizeReferenceFollowsIeeeAndStaysOutOfTheStatistics) {
  StandaloneGestureState s;
  s.overLeftEye.value = 0.0;
  EXPECT_NO_THROW(compute(s, "leftEye", 0.0, 0.01));
  EXPECT_EQ(*s.leftEye.value, std::numeric_limits<double>::infinity());
  EXPECT_FALSE(s.leftEye.created);
  EXPECT_TRUE(std::isnan(compute(s, "leftEye", 0.0, 0.0)));
  EXPECT_FALSE(s.leftEye.created);
  s.irisDistance.value = 0.0;
  EXPECT_TRUE(std::isnan(compute(s, "kiss", 0.0, 0.0)));

  // The first finite value creates the statistics.
  s.overLeftEye.value = 0.12;
  const double v = compute(s, "leftEye", 0.0, 0.02);
  EXPECT_NEAR(v, 16.0, 1e-9);
  EXPECT_TRUE(s.leftEye.created);
  EXPECT_EQ(s.leftEye.Old, v);
}

TEST(DistanceSignals, FirstComputationCreatesStatisticsLaterOnesOnlyTheValue) {
  StandaloneGestureState s;
  s.overRightEye.value = 0.12;
  const double first = compute(s, "rightEye", 0.0, 0.02);
  EXPECT_TRUE(s.rightEye.created);
  EXPECT_EQ(s.rightEye.Old, first);
  EXPECT_EQ(s.rightEye.Mean, first);
  EXPECT_EQ(s.rightEye.Normalized, first);
  EXPECT_EQ(s.rightEye.Confirmation, 1);
  EXPECT_FALSE(s.rightEye.clicked);

  s.rightEye.Confirmation = 4;
  compute(s, "rightEye", 0.0, 0.0);
  EXPECT_EQ(*s.rightEye.value, 0.0);
  EXPECT_EQ(s.rightEye.Old, first);
  EXPECT_EQ(s.rightEye.Mean, first);
  EXPECT_EQ(s.rightEye.Confirmation, 4);
}

TEST(DistanceSignals, RejectsUnknownNamesAndBadIndices) {
  StandaloneGestureState s;
  const LandmarkArray lm{};
  const int bad[] = {478};
  const int good[] = {1};
  const int two[] = {1, 2};
  EXPECT_THROW(calculate_distance2D(s, lm, "nose", good, good), std::invalid_argument);
  EXPECT_THROW(calculate_distance2D(s, lm, "kiss", good, two), std::invalid_argument);
  EXPECT_THROW(calculate_distance2D(s, lm, "kiss", bad, good), std::out_of_range);
}

TEST(DistanceSignals, TableMatchesTheFaceMeshPoints) {
  // The synthetic face places exactly these points; each signal comes out at the
  // value the face was built with.
  StandaloneGestureState s;
  const LandmarkArray lm = make_face({.leftEye = 12.0, .rightEye = 30.0, .kiss = 20.0});
  for (const SignalDefinition& d : signal_definitions())
    calculate_distance2D(s, lm, d.name, d.top_indices, d.bottom_indices);
  EXPECT_NEAR(*s.overRightEye.value, 0.12, 1e-12);
  EXPECT_NEAR(*s.overLeftEye.value, 0.12, 1e-12);
  EXPECT_NEAR(*s.irisDistance.value, 0.1, 1e-12);
  EXPECT_NEAR(*s.leftEye.value, 12.0, 1e-9);
  EXPECT_NEAR(*s.rightEye.value, 30.0, 1e-9);
  EXPECT_NEAR(*s.kiss.value, 20.0, 1e-9);
  const char* order[] = {"overRightEye", "rightEye", "overLeftEye", "leftEye", "irisDistance", "kiss"};
  ASSERT_EQ(signal_definitions().size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(signal_definitions()[i].name, order[i]);
}

// The enumerators name the same records as the names the state, the messages and
// the traces use.
TEST(DistanceSignals, EnumeratorsAndNamesAgree) {
  StandaloneGestureState s;
  for (const SignalDefinition& d : signal_definitions()) {
    EXPECT_EQ(signal_name(d.signal), d.name);
    EXPECT_EQ(signal_by_name(d.name), d.signal);
    EXPECT_EQ(&s.signal(d.signal), s.signal(d.name)) << d.name;
  }
  for (const GestureBinding& b : gesture_bindings()) EXPECT_EQ(signal_name(b.signal), b.var_name);
  EXPECT_EQ(signal_by_name("nose"), std::nullopt);
  EXPECT_EQ(s.signal("nose"), nullptr);
}

TEST(DistanceSignals, DisabledSignalsKeepTheirStartValues) {
  Args args;
  args.gestureMode = "classic";
  args.enableKiss = false;
  args.enableLeftEye = false;
  StandaloneGestureState s;
  init_tracker_state(s, args);
  FakeDesktop desk;
  for (int i = 0; i < 3; ++i)
    process_face_frame(s, s.timing, args, make_face({.leftEye = 0.0, .kiss = -20.0}), desk, desk);
  EXPECT_EQ(*s.kiss.value, 1.0);
  EXPECT_FALSE(s.kiss.created);
  EXPECT_EQ(*s.irisDistance.value, 1.0);
  EXPECT_EQ(*s.leftEye.value, 1.0);
  EXPECT_EQ(s.leftEye.Old, 1.0);
  EXPECT_EQ(s.leftEye.Normalized, 1.0);
  EXPECT_EQ(s.leftEye.Mean, 0.0);
  EXPECT_TRUE(s.rightEye.created);
}

// ---------------------------------------------------------------------------
// Eye-openness level.

struct EyeCase {
  const char* what;
  // The current value of an eye, then the three statistics it is compared with.
  double L, Lmean, Lnorm, Lold;
  double R, Rmean, Rnorm, Rold;
  // Pointer offsets of this frame, then of the previous one. Shrinking from 0.6 to 0.5 gives level
  // 3, while 1.5 held gives 5.
  double xabs, yabs, xold, yold;
  int level_before;
  int level_after;
  int wait_after;  // waitFrames starts at 7
};

TEST(EyesOpen, LevelRules) {
  const double nan = std::nan("");
  const EyeCase cases[] = {
      {"quick closure of both", 5, 20, 20, 20, 5, 20, 20, 20, 0, 0, 0, 0, 10, 0, 30},
      {"slow closure against Normalized", 3, 4, 20, 20, 3, 4, 20, 20, 0, 0, 0, 0, 5, 0, 30},
      {"wink of the left eye keeps 10", 0, 20, 20, 20, 20, 20, 20, 20, 0, 0, 0, 0, 10, 10, 7},
      {"wink of the left eye keeps 5", 0, 20, 20, 20, 20, 20, 20, 20, 0, 0, 0, 0, 5, 5, 7},
      {"half-open eye keeps the level", 15, 20, 20, 20, 20, 20, 20, 20, 0, 0, 0, 0, 5, 5, 7},
      {"reopened after level 0", 20, 20, 20, 20, 20, 20, 20, 20, 0, 0, 0, 0, 0, 3, 7},
      {"open, still and centred", 20, 20, 20, 20, 20, 20, 20, 20, 1, 1, 1, 1, 5, 10, 7},
      {"an offset of 1.5 held", 20, 20, 20, 20, 20, 20, 20, 20, 1.5, 0, 1.5, 0, 10, 5, 7},
      {"an eye at 0.85 of Old", 17, 20, 20, 20, 20, 20, 20, 20, 0, 0, 0, 0, 10, 5, 7},
      {"offset shrinking on y", 20, 20, 20, 20, 20, 20, 20, 20, 0, 0.5, 0, 0.6, 10, 3, 7},
      {"offset shrinking on x while far", 20, 20, 20, 20, 20, 20, 20, 20, 4, 0, 6, 0, 10, 3, 7},
      {"NaN eye keeps the level", nan, 20, 20, 20, 20, 20, 20, 20, 0, 0, 0, 0, 5, 5, 7},
      {"NaN eye after level 0", nan, 20, 20, 20, 20, 20, 20, 20, 0, 0, 0, 0, 0, 3, 7},
      {"disabled right eye: no level 0", 0, 20, 20, 20, 1, 0, 1, 1, 0, 0, 0, 0, 10, 10, 7},
  };
  for (const EyeCase& c : cases) {
    SCOPED_TRACE(c.what);
    StandaloneGestureState s;
    s.timing.fpsRealMean = 30.7;
    s.waitFrames = 7;
    s.eyesOpen = c.level_before;
    s.leftEye.value = c.L;
    s.leftEye.Mean = c.Lmean;
    s.leftEye.Normalized = c.Lnorm;
    s.leftEye.Old = c.Lold;
    s.rightEye.value = c.R;
    s.rightEye.Mean = c.Rmean;
    s.rightEye.Normalized = c.Rnorm;
    s.rightEye.Old = c.Rold;
    s.head.mousePointXabs = c.xabs;
    s.head.mousePointYabs = c.yabs;
    s.head.mousePointXabsOld = c.xold;
    s.head.mousePointYabsOld = c.yold;
    update_eyes_open(s);
    EXPECT_EQ(s.eyesOpen, c.level_after);
    EXPECT_EQ(s.waitFrames, c.wait_after);
  }
}

}  // namespace
}  // namespace quorin
