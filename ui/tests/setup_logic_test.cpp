// The set-up's measures on made-up frames: the advice on the picture, the
// neutral pose, the range and the speeds it gives, the clicks and their levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "ui/setup_logic.h"

namespace quorin::ui {
namespace {

SetupSample face_at(double t, double hx = 0.5, double hy = 0.5) {
  SetupSample s;
  s.time = t;
  s.face = true;
  s.head_x = hx;
  s.head_y = hy;
  s.left_eye = s.right_eye = 0.3;
  s.mouth = 0.55;
  s.mouth_height = 0.19;
  s.mouth_opening = 0.01;
  s.box = {0.35, 0.25, 0.65, 0.75};
  s.brightness = 120;
  s.face_brightness = 130;
  return s;
}

TEST(SetupCamera, AdviceComesFromTheFaceBoxAndTheLight) {
  const struct {
    const char* what;
    void (*change)(SetupSample&);
    std::vector<CameraAdvice> advice;
  } cases[] = {
      {"all well", [](SetupSample&) {}, {}},
      {"no face", [](SetupSample& s) { s.face = false; }, {CameraAdvice::NoFace}},
      {"small", [](SetupSample& s) { s.box = {0.45, 0.4, 0.55, 0.6}; }, {CameraAdvice::Small}},
      {"off the middle", [](SetupSample& s) { s.box = {0.0, 0.3, 0.3, 0.7}; }, {CameraAdvice::OffCentre}},
      {"dark", [](SetupSample& s) { s.brightness = 30; s.face_brightness = 30; }, {CameraAdvice::Dark}},
      {"light behind", [](SetupSample& s) { s.brightness = 160; s.face_brightness = 60; }, {CameraAdvice::BackLit}},
      {"small and dark", [](SetupSample& s) { s.box = {0.45, 0.4, 0.55, 0.6}; s.brightness = 39; },
       {CameraAdvice::Small, CameraAdvice::Dark}},
  };
  for (const auto& c : cases) {
    SetupSample s = face_at(0);
    c.change(s);
    EXPECT_EQ(camera_advice(s), c.advice) << c.what;
    for (const CameraAdvice a : c.advice) EXPECT_FALSE(advice_text(a).empty());
  }
}

TEST(SetupNeutral, ASecondOfSteadyFramesGivesTheirMean) {
  NeutralPose n;
  double t = 0;
  // Moving: nothing; a face lost starts again.
  for (int i = 0; i < 30; ++i, t += 1 / 30.0) n.feed(face_at(t, 0.5 + 0.01 * i));
  EXPECT_FALSE(n.done());
  SetupSample none;
  none.time = t;
  n.feed(none);
  EXPECT_EQ(n.progress(), 0.0);
  for (int i = 0; i <= 30; ++i, t += 1 / 30.0) n.feed(face_at(t, 0.80 + (i % 2) * 0.02, 0.6));
  ASSERT_TRUE(n.done());
  EXPECT_NEAR((*n.neutral())[0], 0.81, 0.001);
  EXPECT_NEAR((*n.neutral())[1], 0.6, 1e-9);
}

TEST(SetupRange, EachEdgeEndsOnTheWayBackOrAfterItsTime) {
  RangeMeasure r({0.5, 0.5});
  double t = 0;
  r.look_at(Edge::Left, t);
  // Left is a smaller raw value; out to 0.3 below neutral and back.
  for (double d : {0.0, 0.1, 0.2, 0.3, 0.25, 0.2}) {
    r.feed(face_at(t += 0.1, 0.5 - d));
    EXPECT_FALSE(r.edge_done()) << d;
  }
  r.feed(face_at(t += 0.1, 0.5 - 0.1));
  EXPECT_TRUE(r.edge_done());
  EXPECT_NEAR(r.reached(Edge::Left), 0.3, 1e-9);
  // Too small a turn counts as none, once its time is up.
  r.look_at(Edge::Up, t);
  for (int i = 0; i < 60; ++i) r.feed(face_at(t += 0.1, 0.5, 0.5 - 0.03));
  EXPECT_TRUE(r.edge_done());
  EXPECT_EQ(r.reached(Edge::Up), 0.0);
}

TEST(SetupRange, TheSpeedCrossesTheScreenInASecondAtAComfortableTurn) {
  // The defaults' case: a comfortable turn of 0.6 on 1920 pixels at 30 frames
  // a second with slow 9 is speed 40.
  EXPECT_EQ(speed_for(0.6, 1920, 30, 9, 7), 40);
  for (const double turn : {0.2, 0.45, 0.9}) {
    const int speed = speed_for(turn, 1920, 25, 9, 40);
    // What the head mapping then does: offset^2 / slow pixels a frame.
    const double offset = speed * turn;
    EXPECT_NEAR(25 * offset * offset / 9 / 1920, 1.0, 0.1) << turn;
  }
  EXPECT_EQ(speed_for(0.001, 1920, 30, 9, 40), kMaxSpeed);
  EXPECT_EQ(speed_for(50, 1920, 30, 9, 40), kMinSpeed);
  EXPECT_EQ(speed_for(0, 1920, 30, 9, 33), 33);
  EXPECT_EQ(speed_for(std::nan(""), 1920, 30, 9, 33), 33);
  EXPECT_EQ(speed_for(0.5, 1920, 0, 9, 33), 33);

  RangeMeasure r({0.5, 0.5});
  double t = 0;
  for (const auto& [edge, dx, dy] : {std::tuple{Edge::Left, -0.7, 0.0}, std::tuple{Edge::Right, 0.9, 0.0}}) {
    r.look_at(edge, t);
    r.feed(face_at(t += 0.1, 0.5 + dx, 0.5 + dy));
    r.feed(face_at(t += 0.1, 0.5, 0.5));
  }
  // Up and down not reached: the vertical speed stays.
  const Speeds s = speeds_from_range(r, 1920, 1080, 30, 9, 9, {40, 44});
  // The mean turn 0.8, three quarters of it comfortable: the defaults' 0.6.
  EXPECT_EQ(s.x, 40);
  EXPECT_EQ(s.y, 44);
}

// Frames of an eye (the other open) at 30 frames a second: '.' open, '_' closed.
// Past the end of its string a signal is open.
std::vector<SetupSample> frames(std::string_view left, std::string_view right, std::string_view mouth = "") {
  std::vector<SetupSample> out;
  const auto closed = [](std::string_view v, std::size_t i) { return i < v.size() && v[i] == '_'; };
  for (std::size_t i = 0; i < std::max({left.size(), right.size(), mouth.size()}); ++i) {
    SetupSample s = face_at(i / 30.0);
    s.left_eye = closed(left, i) ? 0.05 : 0.3;
    s.right_eye = closed(right, i) ? 0.04 : 0.28;
    if (closed(mouth, i)) {
      s.mouth = 0.45;
      s.mouth_height = 0.24;
    }
    out.push_back(s);
  }
  return out;
}

TEST(SetupClicks, WinksPuckersAndBlinksAreCountedWithTheirLevels) {
  const char* open = "....................................................";
  struct Case {
    ClickTask task;
    const char* left;
    const char* right;
    const char* mouth;  // "" for a mouth at rest
    int count;
    bool done;
  };
  const Case cases[] = {
      {ClickTask::LeftWink, "...____.......____.......", open, "", 2, true},
      // A blink is no wink, the wink after it is; one frame is too short.
      {ClickTask::LeftWink, "...____.......__.....", "...____..............", "", 1, false},
      {ClickTask::LeftWink, "..._...._....", open, "", 0, false},
      {ClickTask::RightWink, open, "....___......____....", "", 2, true},
      {ClickTask::Pucker, open, open, "...______.........______....", 2, true},
      {ClickTask::Blinks, "..__...__...__..", "..__...__...__..", "", 3, true},
  };
  for (const Case& c : cases) {
    ClickMeasure m;
    m.start(c.task, 0);
    for (const SetupSample& s : frames(c.left, c.right, c.mouth)) m.feed(s);
    EXPECT_EQ(m.count(), c.count) << click_task_text(c.task) << " " << c.left;
    EXPECT_EQ(m.done(), c.done) << click_task_text(c.task);
  }
  ClickMeasure left;
  left.start(ClickTask::LeftWink, 0);
  for (const SetupSample& s : frames("...____.......____.......", open)) left.feed(s);
  ClickMeasure pucker;
  pucker.start(ClickTask::Pucker, 0);
  for (const SetupSample& s : frames(open, open, "...______.........______....")) pucker.feed(s);
  const Calibration c = calibration_from(&left, nullptr, &pucker);
  ASSERT_TRUE(c.left_eye);
  EXPECT_DOUBLE_EQ(c.left_eye->open, 0.3);
  EXPECT_DOUBLE_EQ(c.left_eye->closed, 0.05);
  EXPECT_FALSE(c.right_eye);
  ASSERT_TRUE(c.mouth && c.pucker);
  EXPECT_DOUBLE_EQ(c.mouth->width, 0.55);
  EXPECT_DOUBLE_EQ(c.pucker->width, 0.45);
  EXPECT_DOUBLE_EQ(c.pucker->height, 0.24);
  EXPECT_TRUE(valid_calibration(c));
}

TEST(SetupClicks, AGestureNotMadeInTimeFails) {
  ClickMeasure m;
  m.start(ClickTask::RightWink, 10);
  SetupSample s = face_at(10);
  m.feed(s);
  EXPECT_FALSE(m.failed());
  s.time = 10 + kGestureSeconds;
  m.feed(s);
  EXPECT_TRUE(m.failed());
  EXPECT_FALSE(calibration_from(nullptr, &m, nullptr).right_eye);
}

TEST(SetupSteps, FollowOneAnotherToTheEnd) {
  SetupStep s = SetupStep::Camera;
  int n = 0;
  for (; s != SetupStep::Done; s = next_step(s)) {
    EXPECT_EQ(s, kSetupSteps[n]);
    EXPECT_FALSE(step_title(s).empty());
    ++n;
  }
  EXPECT_EQ(n, 6);
}

}  // namespace
}  // namespace quorin::ui

namespace quorin::ui {
namespace {

// What the set-up stores is posted as a whole record made from the one in
// force: the choices change, everything else (the settings window's changes,
// a calibration stored earlier) stays.
TEST(SetupChoices, ArePostedOverTheRecordInForceKeepingTheRest) {
  Args first;
  first.fps = 25;
  first.slowMouseMoveX = 4;
  first.dwellClick = 700;
  Calibration earlier;
  earlier.left_eye = EyeLevels{0.3, 0.05};
  first.calibration = earlier;
  OptionsMailbox box(first);

  const std::optional<Args> posted = post_setup_choices(&box, {.speeds = Speeds{55, 31}});
  const std::shared_ptr<const Args> a = box.latest();
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(posted->mouseSpeedX, 55);
  EXPECT_EQ(posted->calibration, earlier);
  EXPECT_EQ(a->mouseSpeedX, 55);
  EXPECT_EQ(a->mouseSpeedY, 31);
  EXPECT_EQ(a->fps, 25);
  EXPECT_EQ(a->slowMouseMoveX, 4);
  EXPECT_EQ(a->dwellClick, 700);
  EXPECT_EQ(a->calibration, earlier);
  EXPECT_TRUE(a->enableLeftEye && a->enableRightEye && a->enableKiss);

  Calibration measured;
  measured.right_eye = EyeLevels{0.28, 0.04};
  post_setup_choices(&box, {.gestures = std::array<bool, 3>{false, true, false},
                            .dwell_click = 1200,
                            .calibration = measured});
  const std::shared_ptr<const Args> b = box.latest();
  EXPECT_NE(b, a);
  EXPECT_FALSE(b->enableLeftEye);
  EXPECT_TRUE(b->enableRightEye);
  EXPECT_FALSE(b->enableKiss);
  EXPECT_EQ(b->dwellClick, 1200);
  EXPECT_EQ(b->calibration, measured);
  EXPECT_EQ(b->mouseSpeedX, 55);  // the speeds posted before stay
  EXPECT_EQ(b->mouseSpeedY, 31);
  EXPECT_EQ(b->fps, 25);

  // Nothing chosen: the same values, no calibration dropped.
  post_setup_choices(&box, {});
  EXPECT_EQ(box.latest()->calibration, measured);
  EXPECT_EQ(box.latest()->dwellClick, 1200);
  EXPECT_FALSE(post_setup_choices(nullptr, {.speeds = Speeds{1, 1}}).has_value());  // no mailbox: nothing posted
}

}  // namespace
}  // namespace quorin::ui
