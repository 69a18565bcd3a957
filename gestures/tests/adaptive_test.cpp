// The adaptive recogniser on the test rig: its machines' decisions on synthetic
// measure sequences (and the cases drawn in adaptive.h), and one processed face
// frame after another through the gesture engine.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "gestures/adaptive.h"
#include "gestures/gestures.h"
#include "gestures/recognizer.h"
#include "gestures/tests/rig.h"

namespace quorin {
namespace {

using testing::Player;
using testing::Timeline;

constexpr double kDt = 1.0 / 30.0;

// A stretch of frames with both eyes' openness and the mouth, as shares of the
// user's open eye and neutral mouth width and lip height.
struct Segment {
  int frames;
  double right = 1.0, left = 1.0;
  double mouth = 1.0, opening = 0.02, lips = 1.0;
};

constexpr double kLips = 0.2;  // the user's outer lip height over the eye corners' distance

// One frame's measures for the user's own sizes.
FaceMeasures measures(const Segment& s, double eye_open = 0.3, double mouth_width = 0.9) {
  return {s.right * eye_open, s.left * eye_open, s.mouth * mouth_width, s.opening, s.lips * kLips};
}

struct Outcome {
  std::optional<int> press, release;  // frame of the case (after the learning)
  std::optional<Eye> eye;
  std::optional<int> pucker, unpucker;
  int held_pointer = 0;  // frames in which the pointer stood still
};

// Plays one second of an open, relaxed face (learning the levels) and then the
// segments, with the user's own sizes `eye_open` and `mouth_width`, on the
// adaptive machine alone. With a calibration the machine starts from it, and
// the learning second is left out.
Outcome play(const std::vector<Segment>& segments, double eye_open = 0.3, double mouth_width = 0.9,
             AdaptiveInput base = {}, const Calibration* calibration = nullptr) {
  Player p({}, testing::Target::Adaptive);
  p.input = base;
  if (calibration) {
    p.machine = AdaptiveMachine(*calibration);
  } else {
    p.play(Timeline().measures(30, measures({1}, eye_open, mouth_width)));
  }
  p.clear();
  const long long first = p.frame;
  p.held_pointer_frames = 0;
  Timeline t;
  for (const Segment& s : segments) t.measures(s.frames, measures(s, eye_open, mouth_width));
  p.play(t);
  Outcome o;
  for (const std::string& line : p.log) {
    const int f = std::stoi(line) - static_cast<int>(first);
    if (line.find("press") != std::string::npos) {
      EXPECT_FALSE(o.press) << "second press at " << f;
      o.press = f;
      o.eye = line.find("right") != std::string::npos ? Eye::Right : Eye::Left;
    }
    if (line.find("release") != std::string::npos) o.release = f;
    if (line.find(": pucker") != std::string::npos) o.pucker = f;
    if (line.find("unpucker") != std::string::npos) o.unpucker = f;
  }
  o.held_pointer = p.held_pointer_frames;
  return o;
}

constexpr double kShut = 0.1, kHalf = 0.55;

//   wink               R ‾‾\______/‾‾   L ‾‾‾‾‾‾‾‾‾‾‾‾
//   wink from a blink  R ‾‾\______/‾‾   L ‾‾\_/‾‾‾‾‾‾‾
//   blink              R ‾‾\__/‾‾       L ‾‾\__/‾‾
//   lopsided blink     R ‾‾\__/‾‾       L ‾‾\‾/‾‾       (L only half shut, or R alone too short)
//   long closure       R ‾‾\____..._/‾‾ L ‾‾\____..._/‾‾
//   noisy frame held   R ‾‾\___/\___/‾‾ L ‾‾‾‾‾‾‾‾‾‾‾‾
TEST(AdaptiveMachine, EyeSequences) {
  struct Case {
    const char* what;
    std::vector<Segment> segments;
    std::optional<int> press, release;
    std::optional<Eye> eye;
  };
  const std::vector<Case> cases{
      // 0.2 s of one eye alone presses; 0.1 s open again releases.
      {"right wink", {{5}, {10, kShut, 1.0}, {10}}, 10, 17, Eye::Right},
      {"left wink", {{5}, {10, 1.0, kShut}, {10}}, 10, 17, Eye::Left},
      {"wink that starts with both eyes", {{5}, {4, kShut, kShut}, {10, kShut, 1.0}, {10}}, 14, 21, Eye::Right},
      {"wink after both eyes shut too long", {{5}, {16, kShut, kShut}, {10, kShut, 1.0}, {10}}, {}, {}, {}},
      {"blink", {{5}, {5, kShut, kShut}, {10}}, {}, {}, {}},
      {"slow blink", {{5}, {3, 0.7, 0.7}, {3, 0.4, 0.4}, {8, kShut, kShut}, {3, 0.4, 0.4}, {10}}, {}, {}, {}},
      {"lopsided blink, the other eye half shut", {{5}, {12, kShut, kHalf}, {10}}, {}, {}, {}},
      {"lopsided blink, one eye shut too briefly", {{5}, {2, kShut, kShut}, {5, kShut, 1.0}, {10}}, {}, {}, {}},
      {"long closure of both eyes", {{5}, {60, kShut, kShut}, {5, kShut, 1.0}, {20}}, {}, {}, {}},
      {"narrowed eyes", {{5}, {40, 0.45, 0.45}, {10}}, {}, {}, {}},
      {"one eye shut, the other half shut", {{5}, {40, kShut, kHalf}, {5, kShut, 1.0}, {10}}, {}, {}, {}},
      {"a noisy open frame while held", {{5}, {10, kShut, 1.0}, {1}, {10, kShut, 1.0}, {10}}, 10, 28, Eye::Right},
      {"two open frames while held", {{5}, {10, kShut, 1.0}, {2, 1.0, 1.0}, {10, kShut, 1.0}, {10}}, 10, 29,
       Eye::Right},
      {"the other eye blinks while held", {{5}, {10, kShut, 1.0}, {4, kShut, kShut}, {10, kShut, 1.0}, {10}}, 10,
       31, Eye::Right},
  };
  // The same faces with large and with small eyes: the thresholds follow the
  // user's own levels.
  for (const double eye_open : {0.3, 0.12}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", open eye " + std::to_string(eye_open));
      const Outcome o = play(c.segments, eye_open);
      EXPECT_EQ(o.press, c.press);
      EXPECT_EQ(o.release, c.release);
      EXPECT_EQ(o.eye, c.eye);
    }
  }
}

// The drawings of adaptive.h are the tables: each character one frame of the
// adaptive machine, after a second of learning.
std::string play_drawing(std::string_view diagram, bool mouth, double eye_open = 0.3) {
  Player p({}, testing::Target::Adaptive);
  p.play(Timeline().measures(30, measures({1}, eye_open)));
  p.clear();
  p.play(Timeline().drawing(diagram, [eye_open](char c, Timeline& t) {
    Segment s{1};
    switch (c) {
      case 'r': s.right = kShut; break;
      case 'l': s.left = kShut; break;
      case 'b': s.right = s.left = kShut; break;
      case 'h': s.right = kShut, s.left = kHalf; break;
      case 'n': s.right = s.left = 0.45; break;
      case 'p': s.mouth = 0.6, s.lips = 1.4, s.opening = 0.01; break;
      case 'k': s.mouth = 0.85, s.lips = 1.2, s.opening = 0.01; break;
      case 'O': s.mouth = 0.5, s.lips = 2.5, s.opening = 0.5; break;
      case 's': s.mouth = 1.25, s.lips = 0.9, s.opening = 0.2; break;
      case 'x': s.mouth = 0.85, s.lips = 0.75, s.opening = 0.0; break;
      default: break;
    }
    t.measures(1, measures(s, eye_open));
  }));
  return p.entered(mouth ? MachineId::Mouth : MachineId::Eyes);
}

TEST(AdaptiveMachine, CasesOfTheEyesAndOfTheMouth) {
  const auto eyes = testing::drawn_cases("gestures/adaptive.h", "The cases of the eyes");
  ASSERT_GE(eyes.size(), 12u);
  for (const double eye_open : {0.3, 0.12})
    for (const testing::DrawnCase& c : eyes) {
      SCOPED_TRACE(c.diagram + "  (" + c.note + ")");
      EXPECT_EQ(play_drawing(c.diagram, false, eye_open), c.expected);
    }
  const auto mouth = testing::drawn_cases("gestures/adaptive.h", "The cases of the mouth");
  ASSERT_GE(mouth.size(), 6u);
  for (const testing::DrawnCase& c : mouth) {
    SCOPED_TRACE(c.diagram + "  (" + c.note + ")");
    EXPECT_EQ(play_drawing(c.diagram, true), c.expected);
  }
}

TEST(AdaptiveMachine, PointerStandsStillOnlyWhileAClosureIsUndecided) {
  // A wink: the 6 frames before the press hold the pointer, the held wink
  // drags.
  EXPECT_EQ(play({{5}, {20, kShut, 1.0}, {10}}).held_pointer, 5);
  // A blink: its frames, then the pointer goes on.
  EXPECT_EQ(play({{5}, {4, kShut, kShut}, {10}}).held_pointer, 4);
  // A long closure of both eyes lets go of the pointer after 0.5 s.
  EXPECT_EQ(play({{5}, {60, kShut, kShut}, {10}}).held_pointer, 15);
  // One eye shut and the other half shut hold it at most 0.7 s.
  EXPECT_EQ(play({{5}, {60, kShut, kHalf}, {10}}).held_pointer, 21);
}

TEST(AdaptiveMachine, WinksThatMayNotAct) {
  AdaptiveInput scroll;
  scroll.scroll_mode = true;
  EXPECT_FALSE(play({{5}, {10, kShut, 1.0}, {10}}, 0.3, 0.9, scroll).press);
  AdaptiveInput right_off;
  right_off.right_enabled = false;
  EXPECT_FALSE(play({{5}, {10, kShut, 1.0}, {10}}, 0.3, 0.9, right_off).press);
  EXPECT_EQ(play({{5}, {10, 1.0, kShut}, {10}}, 0.3, 0.9, right_off).eye, Eye::Left);
  AdaptiveInput busy;
  busy.other_gesture = true;
  EXPECT_FALSE(play({{5}, {10, kShut, 1.0}, {10}}, 0.3, 0.9, busy).press);
  // Nothing acts before the levels are learnt.
  Player p({}, testing::Target::Adaptive);
  for (int i = 0; i < 10; ++i) {
    p.play(Timeline().measures(1, {0.01, 0.3, 0.9, 0.02, kLips}));
    EXPECT_EQ(p.last.reason, EyeReason::Learning);
  }
  EXPECT_TRUE(p.transitions.empty());
}

// A pucker is a mouth narrower than at rest with fuller (pushed-forward) lips,
// closed, for 0.45 s; it ends when the mouth has relaxed for 0.1 s.
TEST(AdaptiveMachine, MouthSequences) {
  struct Case {
    const char* what;
    std::vector<Segment> segments;
    std::optional<int> pucker, unpucker;
  };
  auto mouth = [](int frames, double width, double lips, double opening = 0.01) {
    return Segment{frames, 1.0, 1.0, width, opening, lips};
  };
  std::vector<Segment> speech{{5}}, wavering{{5}, mouth(16, 0.6, 1.4), mouth(2, 0.96, 1.12)};
  // Speech: the rounded lips of "oo" open and close every few frames.
  for (int i = 0; i < 10; ++i) {
    speech.push_back(mouth(3, 0.7, 1.5, 0.3));
    speech.push_back(mouth(4, 0.7, 1.5));
  }
  wavering.insert(wavering.end(), {mouth(10, 0.6, 1.4), {10}});
  const std::vector<Case> cases{
      {"held pucker", {{5}, mouth(20, 0.6, 1.4), {10}}, 18, 27},
      {"weak kiss: 0.85 of the width, lips 1.2 times as tall", {{5}, mouth(20, 0.85, 1.2), {10}}, 18, 27},
      {"short pucker", {{5}, mouth(13, 0.6, 1.4), {10}}, {}, {}},
      {"a held pucker that wavers for two frames", wavering, 18, 35},
      {"open O", {{5}, mouth(40, 0.5, 2.5, 0.5), {10}}, {}, {}},
      {"smile", {{5}, mouth(40, 1.25, 0.9, 0.2), {10}}, {}, {}},
      {"lips pressed together", {{5}, mouth(40, 0.85, 0.75, 0.0), {10}}, {}, {}},
      {"narrower, lips not fuller", {{5}, mouth(40, 0.8, 1.05), {10}}, {}, {}},
      {"fuller lips, not narrower", {{5}, mouth(40, 0.97, 1.4), {10}}, {}, {}},
      {"speech with rounded lips", speech, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = play(c.segments);
    EXPECT_EQ(o.pucker, c.pucker);
    EXPECT_EQ(o.unpucker, c.unpucker);
  }
}

// A mouth that moves a lot from frame to frame at rest needs a larger change:
// the thresholds are at least four times its own spread.
TEST(AdaptiveMachine, PuckerThresholdsFollowTheMouthsOwnSpread) {
  auto fired = [](double jitter) -> std::optional<long long> {
    Player p({}, testing::Target::Adaptive);
    Timeline t;
    for (int i = 0; i < 90; ++i) {
      const double wobble = i % 2 ? jitter : -jitter;
      const bool pucker = i >= 60;
      t.measures(1, measures({1, 1.0, 1.0, (pucker ? 0.88 : 1.0) + wobble, 0.01, (pucker ? 1.2 : 1.0) + wobble}));
    }
    p.play(t);
    const auto lines = p.lines_with({": pucker"});
    if (lines.empty()) return std::nullopt;
    return std::stoll(lines.front());
  };
  EXPECT_EQ(fired(0.0), 73);
  EXPECT_EQ(fired(0.002), 73);
  EXPECT_FALSE(fired(0.02));  // 0.04 a frame at rest: 12 % narrower is within it
}

// A stored calibration: no learning second, and the user's own closed eye and
// pucker set the thresholds.
TEST(AdaptiveMachine, StartsFromTheStoredCalibration) {
  Calibration c;
  c.right_eye = EyeLevels{0.3, 0.03};
  c.left_eye = EyeLevels{0.3, 0.03};
  c.mouth = MouthShape{0.9, kLips, 0.01};
  EXPECT_EQ(play({{10, kShut, 1.0}, {10}}, 0.3, 0.9, {}, &c).press, 5);
  EXPECT_EQ(play({{20, 1.0, 1.0, 0.6, 0.01, 1.4}, {5}}, 0.3, 0.9, {}, &c).pucker, 13);

  // Lids that close only to half of the open eye (drooping lids): a wink the
  // default thresholds cannot see.
  const std::vector<Segment> droop{{5}, {10, 0.55, 1.0}, {10}};
  EXPECT_FALSE(play(droop).press);
  Calibration drooping = c;
  drooping.right_eye = EyeLevels{0.3, 0.15};
  EXPECT_EQ(play(droop, 0.3, 0.9, {}, &drooping).press, 10);

  // Stored levels with the closed eye nearly as open as the open one (a file
  // edited by hand): an open eye at 0.9 of its level is no wink.
  Calibration shallow = c;
  shallow.right_eye = EyeLevels{0.3, 0.285};
  EXPECT_FALSE(play({{5}, {30, 0.9, 1.0}, {10}}, 0.3, 0.9, {}, &shallow).press);

  // A weak pucker of the user's own: 0.94 of the width, lips 1.1 times as tall.
  const std::vector<Segment> weak{{5}, {20, 1.0, 1.0, 0.94, 0.01, 1.1}, {10}};
  EXPECT_FALSE(play(weak).pucker);
  Calibration own = c;
  own.pucker = PuckerShape{0.9 * 0.92, kLips * 1.12};
  EXPECT_EQ(play(weak, 0.3, 0.9, {}, &own).pucker, 18);
}

// ---------------------------------------------------------------------------
// Through the gesture engine: landmarks in, pointer and buttons out.

// The rig on the whole gesture engine in the adaptive mode, on a 640 x 480 frame.
struct AdaptiveEngine : Player {
  AdaptiveEngine() : Player(adaptive_args()) {
    s.head.frameWidth = 640;
    s.head.frameHeight = 480;
    s.waitFrames = 0;
  }
  static Args adaptive_args() {
    Args a;
    a.gestureMode = "adaptive";
    return a;
  }
  void frame(double head_x, double right, double left) { face({.headX = head_x, .right = right, .left = left}); }
  void face(const testing::AdaptiveFace& f) { play(Timeline().landmarks(1, testing::make_adaptive_face(f))); }
};

TEST(AdaptiveEngine, WinkWithTheHeadTurningPressesWhereTheEyeBeganToClose) {
  AdaptiveEngine e;
  for (int i = 0; i < 30; ++i) e.frame(0, 1, 1);
  // The head turns while the right eye closes: the pointer stands still.
  e.frame(8, 1, 1);
  const std::pair<double, double> before{e.desk.x, e.desk.y};
  e.desk.clear();
  for (int i = 0; i < 6; ++i) e.frame(15, kShut, 1);
  // No move before the press; the press frame's own step already drags.
  const std::vector<std::string> log = e.desk.pointer_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "press right");
  EXPECT_EQ(e.desk.lines("press"), std::vector<std::string>{"press right"});
  // Held, the head drags.
  for (int i = 0; i < 5; ++i) e.frame(15, kShut, 1);
  EXPECT_NE((std::pair<double, double>{e.desk.x, e.desk.y}), before);
  EXPECT_EQ(held_button(e.s), MouseButton::Right);
  for (int i = 0; i < 3; ++i) e.frame(0, 1, 1);
  EXPECT_EQ(e.desk.lines("release"), std::vector<std::string>{"release right"});
  EXPECT_FALSE(held_button(e.s).has_value());
}

// The gestures restarted (a gesture option changed) while an eye holds its
// button, let go first: the eye that opens then lets go of nothing, and the
// next wink presses as ever.
TEST(AdaptiveEngine, RestartedGesturesHoldNothingFromBefore) {
  AdaptiveEngine e;
  for (int i = 0; i < 30; ++i) e.frame(0, 1, 1);
  for (int i = 0; i < 6; ++i) e.frame(0, kShut, 1);
  ASSERT_EQ(held_button(e.s), MouseButton::Right);
  e.desk.release(MouseButton::Right);
  restart_gestures(e.s, e.args);
  e.desk.clear();
  for (int i = 0; i < 30; ++i) e.frame(0, 1, 1);
  EXPECT_EQ(e.desk.pointer_log(), std::vector<std::string>{});
  for (int i = 0; i < 6; ++i) e.frame(0, 1, kShut);
  for (int i = 0; i < 3; ++i) e.frame(0, 1, 1);
  EXPECT_EQ(e.desk.pointer_log(), (std::vector<std::string>{"press left", "release left"}));
}

TEST(AdaptiveEngine, BlinkLetsThePointerGoOnWithoutAJump) {
  AdaptiveEngine e;
  for (int i = 0; i < 30; ++i) e.frame(0, 1, 1);
  e.frame(15, 1, 1);
  const double stopped = e.desk.x;
  for (int i = 0; i < 4; ++i) e.frame(15, kShut, kShut);
  EXPECT_EQ(e.desk.x, stopped);
  e.frame(15, 1, 1);
  // One ordinary step on from where it stood: 15 * 15 / 9 = 25 pixels.
  EXPECT_EQ(e.desk.x, stopped + 25);
  EXPECT_TRUE(e.desk.lines("press").empty());
}

// A pucker made while the head turns (the face narrower in the picture, the
// pointer moving) toggles scroll mode as one facing the camera does; turning
// alone does not.
TEST(AdaptiveEngine, PuckerTogglesScrollModeAlsoWhileTheHeadTurns) {
  AdaptiveEngine e;
  for (int i = 0; i < 30; ++i) e.frame(0, 1, 1);
  for (int i = 0; i < 30; ++i) e.face({.headX = i * 0.5, .turn = 1.0 - i * 0.006});
  EXPECT_EQ(e.s.action, "");
  for (int i = 0; i < 15; ++i) e.face({.headX = 15.0 - i, .mouth = 0.6, .lips = 1.4, .turn = 0.82 + i * 0.01});
  for (int i = 0; i < 3; ++i) e.frame(0, 1, 1);
  EXPECT_EQ(e.s.action, kScrollModeAction);
  EXPECT_TRUE(e.s.stopCursor);
  for (int i = 0; i < 15; ++i) e.face({.mouth = 0.6, .lips = 1.4});
  for (int i = 0; i < 3; ++i) e.frame(0, 1, 1);
  EXPECT_EQ(e.s.action, "");
  EXPECT_FALSE(e.s.stopCursor);
}

// While a dwell drag holds the left button a wink presses nothing; the wink
// after the drag presses as ever.
TEST(AdaptiveEngine, NoWinkWhileADwellDragHoldsTheButton) {
  AdaptiveEngine e;
  for (int i = 0; i < 30; ++i) e.frame(0, 1, 1);
  e.s.dwell.dragHeld = true;
  for (int i = 0; i < 10; ++i) e.frame(0, kShut, 1);
  for (int i = 0; i < 5; ++i) e.frame(0, 1, 1);
  EXPECT_TRUE(e.desk.lines("press").empty());
  e.s.dwell.dragHeld = false;
  for (int i = 0; i < 10; ++i) e.frame(0, kShut, 1);
  EXPECT_EQ(e.desk.lines("press"), std::vector<std::string>{"press right"});
}

TEST(AdaptiveEngine, TheAdaptiveModeIsTheDefault) {
  EXPECT_EQ(make_gesture_recognizer(Args{})->mode(), "adaptive");
  Args classic;
  classic.gestureMode = "classic";
  EXPECT_EQ(make_gesture_recognizer(classic)->mode(), "classic");
}

}  // namespace
}  // namespace quorin
