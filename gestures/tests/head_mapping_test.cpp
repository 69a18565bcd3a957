#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "gestures/gestures.h"
#include "gestures/tests/rig.h"

namespace quorin {
namespace {

using testing::Face;
using testing::FakeDesktop;
using testing::make_face;

// The rig on the head mapping alone; one per case, as the state record cannot
// be copied.
struct Rig : testing::Player {
  explicit Rig(Args a = {}) : Player(std::move(a), testing::Target::HeadMapping) {}

  // One mapping frame with the head at (x, y) offset units from the neutral pose
  // captured by the first frame.
  void head(double x, double y = 0.0) { play(testing::Timeline().frames(1, {.headX = x, .headY = y})); }
};

// Inheriting the rig gives each test its own tracker and desktop and lets the body use their
// members unqualified. Tests that loop over cases build local rigs instead, so nothing leaks from
// one case to the next.
class HeadMapping : public ::testing::Test, public Rig {};

TEST_F(HeadMapping, FirstFrameCapturesTheNeutralPoseWithoutMoving) {
  head(7.0, -3.0);
  ASSERT_TRUE(s.head.zeroPointX2 && s.head.zeroPointY2);
  EXPECT_DOUBLE_EQ(*s.head.zeroPointX2, 263.0);
  EXPECT_DOUBLE_EQ(*s.head.zeroPointY2, 253.0);
  EXPECT_EQ(s.head.mousePointX, 0.0);
  EXPECT_EQ(*s.head.mousePointXabs, 0.0);
  EXPECT_EQ(s.head.mousePointXabsOld, 0.0);
  EXPECT_EQ(s.head.slowMove, 9);
  EXPECT_TRUE(desk.moves.empty());
  EXPECT_EQ(desk.reads, 0);
}

TEST_F(HeadMapping, StepGrowsWithTheSquareOfTheOffset) {
  struct Case {
    double offset;
    int step;  // 0: no move at all
    bool slow;
  };
  const Case cases[] = {{3.0, 0, false},  {3.5, 1, true},   {4.0, 1, true},   {5.0, 2, true},
                        {6.0, 4, true},   {8.0, 7, true},   {8.9, 8, true},   {9.0, 9, false},
                        {10.0, 11, false}, {15.0, 25, false}, {20.0, 44, false}, {30.0, 100, false},
                        {-20.0, -44, false}, {-3.5, -1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Rig r;
    r.head(0.0);
    r.head(c.offset);
    if (c.step == 0) {
      EXPECT_TRUE(r.desk.moves.empty());
      continue;
    }
    ASSERT_EQ(r.desk.moves.size(), 1u);
    EXPECT_EQ(r.desk.moves[0], std::make_pair(c.step, 0));
    EXPECT_EQ(r.s.head.slowMove, c.slow ? 11 : 9);
    EXPECT_NEAR(r.s.head.mousePointXApply, c.offset * std::fabs(c.offset) / 9.0, 1e-9);
  }
}

TEST_F(HeadMapping, MixedAxesStepTogetherAndTheFasterAxisSetsTheRhythm) {
  struct Case {
    double x, y;
    std::pair<int, int> step;
    int moves_in_two_frames;
  };
  // Y inside its own dead zone still steps when X is outside; one axis at its
  // slow bound makes the step fast, so the next frame steps again.
  const Case cases[] = {{10.0, 3.0, {11, 1}, 2}, {8.0, 9.0, {7, 9}, 2}, {5.0, 0.0, {2, 0}, 1},
                        {3.0, 3.0, {0, 0}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    Rig r;
    r.head(0.0);
    r.head(c.x, c.y);
    r.head(c.x, c.y);
    ASSERT_EQ(static_cast<int>(r.desk.moves.size()), c.moves_in_two_frames);
    if (!r.desk.moves.empty()) {
      EXPECT_EQ(r.desk.moves[0], c.step);
    }
  }
}

TEST_F(HeadMapping, SlowStepsComeEverySecondFrameWhateverTheNextOffset) {
  head(0.0);
  for (int i = 0; i < 6; ++i) head(5.0);
  const std::vector<std::pair<int, int>> every_second{{2, 0}, {2, 0}, {2, 0}};
  EXPECT_EQ(desk.moves, every_second);

  // The frame after a slow step makes none even for a large offset; the next does.
  desk.clear();
  head(5.0);
  ASSERT_EQ(desk.moves.size(), 1u);
  head(30.0);
  EXPECT_EQ(desk.moves.size(), 1u);
  head(30.0);
  ASSERT_EQ(desk.moves.size(), 2u);
  EXPECT_EQ(desk.moves[1], std::make_pair(100, 0));
}

TEST_F(HeadMapping, StopCursorComputesStepsButFreezesPointerAndNeutral) {
  head(0.0);
  s.stopCursor = true;
  const double neutral = *s.head.zeroPointX2;
  desk.x = desk.width - 1;  // would be pinned if it moved
  for (int i = 0; i < 4; ++i) {
    head(20.0);
    EXPECT_NEAR(s.head.mousePointXApply, 400.0 / 9.0, 1e-9);
    EXPECT_NEAR(s.head.mousePointX, 20.0, 1e-9);
  }
  EXPECT_TRUE(desk.moves.empty());
  EXPECT_EQ(desk.reads, 0);
  EXPECT_EQ(*s.head.zeroPointX2, neutral);
  EXPECT_EQ(s.head.mousePositionFrameX, 0.0);
}

TEST(HeadMappingEdges, NeutralDriftsWhilePointerIsPinnedAtAnEdge) {
  for (const bool vertical : {false, true}) {
    SCOPED_TRACE(vertical ? "bottom edge" : "right edge");
    Rig r;
    r.head(0.0);
    // The previous move already ended at the edge.
    if (vertical) {
      r.desk.y = r.desk.height - 1;
      r.s.head.mousePositionFrameY = r.desk.y;
    } else {
      r.desk.x = r.desk.width - 1;
      r.s.head.mousePositionFrameX = r.desk.x;
    }
    std::vector<double> offsets, others;
    for (int i = 0; i < 4; ++i) {
      vertical ? r.head(0.0, 20.0) : r.head(20.0);
      offsets.push_back(vertical ? r.s.head.mousePointY : r.s.head.mousePointX);
      others.push_back(vertical ? r.s.head.mousePointX : r.s.head.mousePointY);
    }
    const double expected[] = {20.0, 18.0, 16.2, 14.58};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(offsets[i], expected[i], 1e-9);
      EXPECT_EQ(others[i], 0.0);  // an offset of 0 is not above 1: no drift
    }
    EXPECT_EQ(vertical ? r.desk.y : r.desk.x, (vertical ? r.desk.height : r.desk.width) - 1);
  }
}

TEST_F(HeadMapping, NeutralDriftsOnAnAxisWhoseStepTruncatesToZero) {
  head(0.0);
  head(2.5, 10.0);  // X step 0.69 truncates to 0; Y moves 11
  head(2.5, 10.0);  // x unchanged since the last move: X neutral drifts
  ASSERT_EQ(desk.moves.size(), 2u);
  EXPECT_EQ(desk.moves[0], std::make_pair(0, 11));
  head(2.5, 10.0);
  EXPECT_NEAR(s.head.mousePointX, 2.25, 1e-9);
  EXPECT_NEAR(s.head.mousePointY, 10.0, 1e-9);
}

TEST_F(HeadMapping, FirstMoveEndingAtZeroCountsAsNotMoved) {
  desk.x = 0.0;
  head(0.0);
  head(-20.0);
  head(-20.0);
  EXPECT_NEAR(s.head.mousePointX, -18.0, 1e-9);
}

TEST_F(HeadMapping, ModeTwoUsesItsOwnLandmarksAndIgnoresSpeed) {
  args.mouseDetectionMode = 2;
  LandmarkArray lm;
  for (auto& p : lm) p = {0.5, 0.5, 0.0};
  const auto raw = head_raw_values(args, lm);
  ASSERT_TRUE(raw);
  // With every coordinate at 0.5 the angle term is 3 * atan(1), about 2.356; its fourth power is
  // about 30.8, and three times that is about 92.5.
  const double expected = 3.0 * std::pow(3.0 * std::atan(1.0), 4);
  EXPECT_NEAR(raw->first, expected, 1e-12);
  EXPECT_NEAR(raw->first, 92.5, 0.1);
  // Landmark 454 counts for x only, 34 for y only.
  lm[454][0] = 0.8;
  lm[34][1] = 0.2;
  const auto moved = head_raw_values(args, lm);
  EXPECT_GT(moved->first, expected);
  EXPECT_LT(moved->second, expected);

  args.mouseSpeedX = 80;
  EXPECT_EQ(head_raw_values(args, lm), moved);
}

TEST_F(HeadMapping, UnsupportedModeMovesNothingAndReportsItOnce) {
  EXPECT_FALSE(head_mapping_startup_notice(args));
  args.mouseDetectionMode = 2;
  EXPECT_FALSE(head_mapping_startup_notice(args));
  args.mouseDetectionMode = 3;
  EXPECT_EQ(head_mapping_startup_notice(args),
            "Head movement is off: mouseDetectionMode 3 is not supported (use 1 or 2)");
  for (double x : {0.0, 25.0, -25.0}) head(x, x);
  EXPECT_TRUE(desk.log.empty());
  EXPECT_EQ(desk.reads, 0);
  EXPECT_FALSE(s.head.zeroPointX2);
  EXPECT_EQ(s.head.mousePointXabs, 0.0);
  EXPECT_EQ(s.head.mousePointYabs, 0.0);
  EXPECT_EQ(s.head.mousePointXApply, 0.0);
}

TEST_F(HeadMapping, NonFiniteLandmarksNeitherBecomeNorMoveTheNeutral) {
  LandmarkArray bad = make_face({});
  bad[6][0] = std::numeric_limits<double>::quiet_NaN();
  play(testing::Timeline().landmarks(1, bad));
  EXPECT_FALSE(s.head.zeroPointX2);
  head(0.0);
  ASSERT_TRUE(s.head.zeroPointX2);
  const double neutral = *s.head.zeroPointX2;
  play(testing::Timeline().landmarks(1, bad));
  EXPECT_EQ(*s.head.zeroPointX2, neutral);
  head(20.0);
  EXPECT_EQ(desk.moves.back(), std::make_pair(44, 0));
}

// Converting an out-of-range or NaN double to int is undefined in C++, so such input must be
// caught before the cast. The value 2147483647.5 lies above INT_MAX yet truncates to exactly that.
TEST(WholePart, TruncatesTowardZeroAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, int> cases[] = {
      {2.9, 2},          {-44.4, -44},       {0.69, 0},          {-0.99, 0},
      {1e20, INT_MAX},   {-1e20, INT_MIN},   {inf, INT_MAX},     {-inf, INT_MIN},
      {std::nan(""), 0}, {2147483647.5, INT_MAX}};
  for (const auto& [in, out] : cases) EXPECT_EQ(whole_part(in), out) << in;
}

}  // namespace
}  // namespace quorin
