// The gesture rules as the evaluation reads them: the events the engine
// reports for each frame, and the evaluation-only rule changes given to the
// engine's own classic recogniser.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gestures/tests/fakes.h"
#include "tools/eval/events.h"
#include "tools/eval/gates.h"
#include "tools/eval/whatif.h"

namespace quorin::eval {
namespace {

// The gates explain the classic rules.
Args classic_args() {
  Args a;
  a.gestureMode = "classic";
  return a;
}

using quorin::testing::Face;
using quorin::testing::FakeDesktop;
using quorin::testing::make_face;

// A run of faces: each held for a number of frames.
using Script = std::vector<std::pair<Face, int>>;

// A random script of open eyes, winks, blinks, narrowings, puckers and head
// movements, each lasting 1 to 30 frames.
Script random_script(unsigned seed, int segments) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const double heads[] = {0.0, 0.0, 0.5, 1.0, 2.0, 6.0, 9.0, 14.0, -3.0, -10.0};
  Script script;
  for (int i = 0; i < segments; ++i) {
    Face f;
    f.headX = heads[pick(10)];
    f.headY = heads[pick(10)] / 2;
    switch (pick(8)) {
      case 0: f.leftEye = pick(3) * 2.0; break;                          // left wink
      case 1: f.rightEye = pick(3) * 2.0; break;                         // right wink
      case 2: f.leftEye = f.rightEye = 0.0; break;                       // blink
      case 3: f.leftEye = 12.0 + pick(5); break;                         // narrowing
      case 4: f.kiss = 10.0 + pick(20); break;                           // pucker
      case 5: f.leftEye = 0.0; f.rightEye = 11.0; break;                 // lopsided
      default: f.leftEye = 18.0 + pick(5); f.rightEye = 18.0 + pick(5);  // open
    }
    script.emplace_back(f, 1 + pick(30));
  }
  return script;
}

std::string fields(const GestureState& s) {
  std::ostringstream o;
  o << s.eyesOpen << " " << s.waitFrames << " " << s.confirmationTimeout << " " << s.clicked << " " << s.action
    << " " << s.stopCursor << " " << s.scrollValueAccumulatedX << " " << s.scrollValueAccumulatedY;
  for (const SignalState* sig : {&s.rightEye, &s.leftEye, &s.kiss})
    o << " | " << sig->value.value_or(-1) << " " << sig->Old << " " << sig->Mean << " " << sig->Normalized << " "
      << sig->Confirmation << " " << sig->clicked;
  return o.str();
}

// One processed frame through the engine; its gates from the frame's trace.
FrameGates engine_frame(GestureState& s, const Args& args, const LandmarkArray& lm, FakeDesktop& desk) {
  GestureTrace trace;
  process_face_frame(s, s.timing, args, lm, desk, desk, trace);
  return frame_gates(trace, s.eyesOpen);
}

TEST(EvalRules, TheLanesRulesOfNoneAreTheEnginesOwn) {
  // The engine drives one state; a what-if lane of "none" (the classic
  // recogniser with the rules the evaluation parsed) drives a second. Both must
  // agree in every frame, and the gates must reach every kind of decision.
  int presses = 0, scroll_toggles = 0, blink_frames = 0;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Args args = classic_args();
    StandaloneGestureState engine, lane;
    init_tracker_state(engine, args);
    init_tracker_state(lane, args);
    const WhatIf none = parse_whatif("none");
    lane.gestures = make_classic_recognizer(classic_rules(none, args));
    FakeDesktop engine_desk, lane_desk;
    int frame = 0;
    for (const auto& [face, n] : random_script(seed, 120)) {
      const LandmarkArray lm = make_face(face);
      for (int i = 0; i < n; ++i, ++frame) {
        const FrameGates g = engine_frame(engine, args, lm, engine_desk);
        const FrameGates lane_gates = engine_frame(lane, args, lm, lane_desk);
        ASSERT_EQ(fields(lane), fields(engine)) << "frame " << frame;
        ASSERT_EQ(lane_desk.log, engine_desk.log) << "frame " << frame;
        for (std::size_t k = 0; k < 3; ++k)
          ASSERT_EQ(gate_char(lane_gates.marks[k]), gate_char(g.marks[k])) << "frame " << frame;
        if (g.marks[1].event == Gate::Fired) ++presses;
        if (g.marks[2].event == Gate::Released) ++scroll_toggles;
        if (g.marks[0].event == Gate::Level0) ++blink_frames;
      }
    }
  }
  EXPECT_GT(presses, 10);
  EXPECT_GT(scroll_toggles, 3);
  EXPECT_GT(blink_frames, 10);
}

// The gate characters of one signal over a script, from the engine's traces.
std::string strip(const Script& script, std::size_t signal, const WhatIf* whatif = nullptr,
                  std::vector<std::string>* log = nullptr) {
  const Args args = classic_args();
  StandaloneGestureState s;
  init_tracker_state(s, args);
  if (whatif) s.gestures = make_classic_recognizer(classic_rules(*whatif, args));
  FakeDesktop desk;
  std::string out;
  for (const auto& [face, n] : script) {
    const LandmarkArray lm = make_face(face);
    for (int i = 0; i < n; ++i) out += gate_char(engine_frame(s, args, lm, desk).marks[signal]);
  }
  if (log) *log = desk.log;
  return out;
}

const Face kOpen{};
constexpr std::size_t kRight = 0, kLeft = 1, kKiss = 2;

TEST(EvalRules, GatesOfTypicalFrames) {
  struct Case {
    const char* what;
    Script script;
    std::size_t signal;
    std::string expected;
  };
  const Face left_closed{.leftEye = 0.0};
  const Face blink{.leftEye = 0.0, .rightEye = 0.0};
  const Face moving_wink{.headX = 12.0, .leftEye = 0.0};
  const Face off_centre_wink{.headX = 2.0, .leftEye = 0.0};
  const std::vector<Case> cases{
      // The first 9 frames wait; an open eye is not under its threshold; a wink
      // at level 10 fires at once and is released once the fast average is back.
      {"wink at level 10", {{kOpen, 12}, {left_closed, 3}, {kOpen, 3}}, kLeft, "WWWWWWWWWVVVP===RV"},
      {"blink", {{kOpen, 12}, {blink, 3}, {kOpen, 3}}, kLeft, "WWWWWWWWWVVVBBBWWW"},
      {"the head moves", {{kOpen, 12}, {moving_wink, 3}}, kLeft, "WWWWWWWWWVVVHHH"},
      {"a right wink holds the left eye back", {{kOpen, 12}, {{.rightEye = 0.0}, 2}}, kLeft, "WWWWWWWWWVVVGG"},
      // Off centre but steady (the first frame is the neutral pose): level 5
      // needs a count of 4.
      {"wink at level 5", {{kOpen, 10}, {{.headX = 2.0}, 4}, {off_centre_wink, 4}}, kLeft, "WWWWWWWWWVVVVV23P="},
      // The pucker ignores the wait and fires at a count of 11.
      {"a pucker counts to 11", {{kOpen, 12}, {{.kiss = 10.0}, 11}}, kKiss, "VVVVVVVVVVVV23456789+P="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(strip(c.script, c.signal), c.expected);
  }
}

TEST(EvalRules, WhatIfRulesChangeOnlyWhatTheySay) {
  const Face left_closed{.leftEye = 0.0};
  std::vector<std::string> log;

  // A closure of at least 3 frames: a 2-frame wink does nothing, a 5-frame wink
  // presses in its third frame.
  const WhatIf closed3 = parse_whatif("closed=3");
  EXPECT_EQ(strip({{kOpen, 12}, {left_closed, 2}, {kOpen, 6}, {left_closed, 5}, {kOpen, 3}}, kLeft, &closed3, &log),
            "WWWWWWWWWVVVDDVVVVVVDDP===RV");
  EXPECT_EQ(log.size(), 4u);  // one green square and press, one hide and release

  // Release after 3 frames back above the threshold: a wink with a 2-frame
  // reopening holds the button once instead of clicking twice.
  const Script reopening{{kOpen, 12}, {left_closed, 3}, {{.leftEye = 30.0}, 2}, {left_closed, 3}, {kOpen, 5}};
  EXPECT_EQ(strip(reopening, kLeft), "WWWWWWWWWVVVP==RVP===RVVV");
  const WhatIf release3 = parse_whatif("release=3");
  EXPECT_EQ(strip(reopening, kLeft, &release3), "WWWWWWWWWVVVP==KK====KKRV");

  // The other eye narrowed below 0.8 of its slow average: no count.
  const WhatIf other = parse_whatif("other-eye=0.8");
  EXPECT_EQ(strip({{kOpen, 12}, {{.leftEye = 0.0, .rightEye = 14.0}, 3}}, kLeft, &other), "WWWWWWWWWVVVOOO");
  EXPECT_EQ(strip({{kOpen, 12}, {{.leftEye = 0.0, .rightEye = 17.0}, 3}}, kLeft, &other), "WWWWWWWWWVVVP==");
}

TEST(EvalRules, WhatIfSpecs) {
  const WhatIf w = parse_whatif("eyelid=iris+closed=4+release=2+other-eye=0.5");
  EXPECT_EQ(w.eyelid, Eyelid::Iris);
  EXPECT_EQ(w.rules.closed_frames, 4);
  EXPECT_EQ(w.rules.release_frames, 2);
  EXPECT_DOUBLE_EQ(w.rules.other_eye, 0.5);
  EXPECT_TRUE(parse_whatif("none").rules.is_default());
  EXPECT_EQ(parse_whatif("eyelid=wide").eyelid, Eyelid::Wide);
  for (const char* bad : {"", "closed", "closed=0", "closed=2.5", "release=x", "other-eye=3", "eyelid=big",
                          "faster=1", "closed=3+"})
    EXPECT_THROW(parse_whatif(bad), InputError) << bad;
}

TEST(EvalRules, OtherEyeMeasuresOnTheEngineScale) {
  // Both eyes with every lid point 0.03 apart (the over-eye span 0.12 as three
  // pairs of 0.04) and the iris centre halfway: each measure gives
  // 3 x 0.03 / 0.12 x 50 - 9 = 28.5.
  LandmarkArray lm = make_face(kOpen);
  StandaloneGestureState s;
  const Args args = classic_args();
  init_tracker_state(s, args);
  s.overRightEye.value = 0.12;
  s.overLeftEye.value = 0.12;
  for (int i : {384, 385, 386, 387, 388, 157, 158, 159, 160, 161}) lm[static_cast<std::size_t>(i)] = {0.5, 0.385, 0.0};
  for (int i : {381, 380, 374, 373, 390, 154, 153, 145, 144, 163}) lm[static_cast<std::size_t>(i)] = {0.5, 0.415, 0.0};
  lm[473] = {0.5, 0.40, 0.0};
  lm[468] = {0.5, 0.40, 0.0};
  const EyeMeasures m = eye_measures(s, lm);
  EXPECT_NEAR(m.right_wide, 28.5, 1e-9);
  EXPECT_NEAR(m.left_wide, 28.5, 1e-9);
  EXPECT_NEAR(m.right_iris, 28.5, 1e-9);
  EXPECT_NEAR(m.left_iris, 28.5, 1e-9);
  // A lid below the iris centre reads closed.
  for (int i : {158, 159, 160}) lm[static_cast<std::size_t>(i)] = {0.5, 0.41, 0.0};
  EXPECT_EQ(eye_measures(s, lm).left_iris, 0.0);
}

}  // namespace
}  // namespace quorin::eval
