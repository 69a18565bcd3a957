#include <gtest/gtest.h>

#include "gestures/gesture_state.h"

namespace quorin {
namespace {

TEST(GestureState, StartValuesFollowTheOptions) {
  Args args;
  args.fps = 25;
  args.enableLeftEye = false;
  StandaloneGestureState s;
  init_tracker_state(s, args);
  EXPECT_EQ(s.timing.fpsRealMean, 25.0);
  EXPECT_FALSE(s.shared.running.load());
  EXPECT_EQ(s.waitFrames, 10);
  EXPECT_EQ(s.eyesOpen, 5);
  EXPECT_EQ(s.head.slowMove, 10);
  EXPECT_FALSE(s.head.zeroPointX2.has_value());
  EXPECT_FALSE(s.head.mousePointXabs.has_value());
  EXPECT_FALSE(s.timing.fpsReal.has_value());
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
  EXPECT_FALSE(s.kiss.created);
}

// A new camera stream starts from the start values of everything the frames
// taught, and keeps what belongs to the process: the run flag, the user's pause,
// the screen, the pointer caches and the feedback window.
TEST(GestureState, RestartTrackingForgetsTheFramesAndKeepsTheProcess) {
  Args args;
  args.fps = 20;
  args.enableRightEye = false;
  StandaloneGestureState fresh;
  init_tracker_state(fresh, args);

  StandaloneGestureState s;
  init_tracker_state(s, args);
  // A run that learnt a pose, holds a wink in scroll mode and probed brightness.
  s.shared.running = true;
  s.paused = true;
  s.timing.fpsReal = 12;
  s.timing.fpsRealMean = 13.5;
  s.timing.frame_time = 99.0;
  s.waitFrames = 0;
  s.confirmationTimeout = 3;
  s.head.zeroPointX2 = 0.3;
  s.head.zeroPointY2 = 0.4;
  s.head.mousePointX = s.head.mousePointY = 5.0;
  s.head.mousePointXabs = s.head.mousePointYabs = 5.0;
  s.head.mousePointXabsOld = s.head.mousePointYabsOld = 4.0;
  s.head.mousePointXApply = s.head.mousePointYApply = 3.0;
  s.head.slowMove = 2;
  s.head.mousePositionFrameX = s.head.mousePositionFrameY = 7.0;
  for (SignalState* sig : {&s.overRightEye, &s.rightEye, &s.overLeftEye, &s.leftEye, &s.irisDistance, &s.kiss}) {
    sig->value = 0.5;
    sig->Old = sig->Mean = sig->Normalized = 0.5;
    sig->Confirmation = 4;
    sig->clicked = true;
    sig->created = true;
  }
  s.eyesOpen = 10;
  s.clicked = true;
  s.action = "scrollV";
  s.stopCursor = true;
  s.scrollValueAccumulatedX = s.scrollValueAccumulatedY = 0.7;
  s.shared.screen_width = 1920;
  s.shared.screen_height = 1080;

  restart_tracking(s, args);

  EXPECT_EQ(s.timing.fpsReal, fresh.timing.fpsReal);
  EXPECT_EQ(s.timing.fpsRealMean, 20.0);
  EXPECT_EQ(s.timing.frame_time, fresh.timing.frame_time);
  EXPECT_EQ(s.waitFrames, fresh.waitFrames);
  EXPECT_EQ(s.confirmationTimeout, 0);
  EXPECT_FALSE(s.head.zeroPointX2 || s.head.zeroPointY2 || s.head.mousePointXabs || s.head.mousePointYabs);
  for (double v : {s.head.mousePointX, s.head.mousePointY, s.head.mousePointXabsOld, s.head.mousePointYabsOld, s.head.mousePointXApply,
                   s.head.mousePointYApply, s.head.mousePositionFrameX, s.head.mousePositionFrameY, s.scrollValueAccumulatedX,
                   s.scrollValueAccumulatedY})
    EXPECT_EQ(v, 0.0);
  EXPECT_EQ(s.head.slowMove, fresh.head.slowMove);
  for (int i = 0; i < 6; ++i) {
    const Signal id = static_cast<Signal>(i);
    const SignalState &got = s.signal(id), &want = fresh.signal(id);
    EXPECT_EQ(got.value, want.value) << signal_name(id);
    EXPECT_EQ(got.Old, want.Old) << signal_name(id);
    EXPECT_EQ(got.Mean, want.Mean) << signal_name(id);
    EXPECT_EQ(got.Normalized, want.Normalized) << signal_name(id);
    EXPECT_EQ(got.Confirmation, want.Confirmation) << signal_name(id);
    EXPECT_EQ(got.clicked, want.clicked) << signal_name(id);
    EXPECT_EQ(got.created, want.created) << signal_name(id);
  }
  EXPECT_EQ(s.eyesOpen, fresh.eyesOpen);
  EXPECT_FALSE(s.clicked);
  EXPECT_EQ(s.action, "");
  EXPECT_FALSE(s.stopCursor);

  EXPECT_TRUE(s.shared.running.load());
  EXPECT_TRUE(s.paused);
  EXPECT_EQ(s.shared.screen_width.load(), 1920);
  EXPECT_EQ(s.shared.screen_height.load(), 1080);
}

TEST(GestureState, SignalsAreReachableByName) {
  StandaloneGestureState s;
  EXPECT_EQ(s.signal("leftEye"), &s.leftEye);
  EXPECT_EQ(s.signal("kiss"), &s.kiss);
  EXPECT_EQ(s.signal("irisDistance"), &s.irisDistance);
  EXPECT_EQ(s.signal("nose"), nullptr);
}

}  // namespace
}  // namespace quorin
