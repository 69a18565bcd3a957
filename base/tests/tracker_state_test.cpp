#include <gtest/gtest.h>

#include "base/tracker_state.h"

namespace quorin {
namespace {

// One eye is disabled and the other enabled, so both kinds of start value are seen in a single
// state.
TEST(TrackerState, StartValuesFollowTheOptions) {
  Args args;
  args.fps = 25;
  args.enableLeftEye = false;
  TrackerState s;
  init_tracker_state(s, args);
  EXPECT_EQ(s.fpsRealMean, 25.0);
  EXPECT_FALSE(s.running.load());
  // These three come from the member initialisers of TrackerState; init_tracker_state does not
  // write them.
  EXPECT_EQ(s.waitFrames, 10);
  EXPECT_EQ(s.eyesOpen, 5);
  EXPECT_EQ(s.slowMove, 10);
  EXPECT_FALSE(s.zeroPointX2.has_value());
  EXPECT_FALSE(s.mousePointXabs.has_value());
  EXPECT_FALSE(s.fpsReal.has_value());
  // A disabled eye reads as open for the whole run; an enabled one is not created.
  EXPECT_EQ(*s.leftEye.value, 1.0);
  EXPECT_EQ(s.leftEye.Old, 1.0);
  EXPECT_EQ(s.leftEye.Normalized, 1.0);
  EXPECT_EQ(s.leftEye.Mean, 0.0);
  EXPECT_TRUE(s.leftEye.created);
  EXPECT_FALSE(s.rightEye.value.has_value());
  EXPECT_FALSE(s.rightEye.created);
  EXPECT_EQ(s.rightEye.Mean, 0.0);
  EXPECT_EQ(*s.overRightEye.value, 0.0);
  EXPECT_EQ(*s.irisDistance.value, 1.0);
  EXPECT_EQ(*s.kiss.value, 1.0);
  // Holding a value does not make a record created: kiss starts at 1.0 and still counts as not yet
  // computed.
  EXPECT_FALSE(s.kiss.created);
}

TEST(TrackerState, SignalsAreReachableByName) {
  TrackerState s;
  // Equal addresses show that the lookup returns the record itself and not a copy.
  EXPECT_EQ(s.signal("leftEye"), &s.leftEye);
  EXPECT_EQ(s.signal("kiss"), &s.kiss);
  EXPECT_EQ(s.signal("irisDistance"), &s.irisDistance);
  EXPECT_EQ(s.signal("nose"), nullptr);
}

}  // namespace
}  // namespace quorin
