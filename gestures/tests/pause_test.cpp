// The hands-free pause on the test rig: whole face frames through the gesture
// engine on a recording desktop, with the frames' own time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gestures/gestures.h"
#include "gestures/pause.h"
#include "gestures/recognizer.h"
#include "gestures/status_note.h"
#include "gestures/tests/rig.h"

namespace quorin {
namespace {

using testing::Face;
using testing::FakeDesktop;
using testing::Player;
using testing::Timeline;

constexpr int kFramesPerTick = 8;  // one diagram character: 0.25 s at 32 frames a second

// The alphabet of the pause machine's drawings (gestures/pause.h).
void pause_alphabet(char c, Timeline& t, const FakeDesktop& desk) {
  const bool corner = c == 'c' || c == 'k' || c == 'w';
  Face f;
  if (c == 'p' || c == 'k') f.kiss = 10.0;
  if (c == 'w') f.leftEye = 0.0;
  if (c == 'e') f.leftEye = f.rightEye = 0.0;
  switch (c) {
    case 'T': t.act([](GestureState& s) { s.shared.tray.requests.fetch_or(kRequestPause); }); return;
    case 'R': t.act([](GestureState& s) { s.shared.tray.requests.fetch_or(kRequestResume); }); return;
    case 'X': t.then([](GestureState& s) { s.paused = true; }); return;
    case '-': t.gap(kFramesPerTick / 32.0); return;
    case 'L': t.camera_lost(2.0); return;
    default: break;
  }
  if (corner) {
    t.pointer(0, desk.height - 1);
  } else {
    t.pointer(desk.width / 2, desk.height / 2);
  }
  t.frames(kFramesPerTick, f);
}

Timeline drawn(const Player& p, std::string_view diagram) {
  return Timeline().drawing(diagram, [&p](char c, Timeline& t) { pause_alphabet(c, t, p.desk); });
}

void post(Player& p, unsigned request) {
  p.play(Timeline().act([request](GestureState& s) { s.shared.tray.requests.fetch_or(request); }));
}

TEST(Pause, CasesOfTheMachine) {
  // The drawing of gestures/pause.h is the table.
  const auto cases = testing::drawn_cases("gestures/pause.h");
  ASSERT_GE(cases.size(), 14u);
  // In the adaptive mode the pucker is its mouth machine's (the drawing's
  // pucker is narrower with fuller lips), held 1 s as in the classic one.
  for (const char* mode : {"classic", "adaptive"})
    for (const testing::DrawnCase& c : cases) {
      SCOPED_TRACE(std::string(mode) + ": " + c.diagram + "  (" + c.note + ")");
      Args args;
      args.gestureMode = mode;
      Player p(args);
      p.started();
      p.play(drawn(p, c.diagram));
      EXPECT_EQ(p.entered(MachineId::Pause), c.expected);
      EXPECT_EQ(p.s.paused, is_paused(p.s.pause.state));
      EXPECT_EQ(p.s.shared.tray.paused_view.load(), p.s.paused);
    }
}

// The adaptive mode reads the mouth once: a mouth that only the classic kiss
// signal takes for a pucker (narrower, lips not fuller) never confirms a pause,
// the adaptive pucker does; and paused, the mouth machine goes on reading the
// pucker that resumes.
TEST(Pause, TheAdaptiveModeReadsTheMouthOnce) {
  Args args;
  args.gestureMode = "adaptive";
  Player p(args);
  p.started();
  p.play(Timeline().pointer(0, p.desk.height - 1).landmarks(72, testing::make_adaptive_face({})));
  EXPECT_EQ(p.entered(MachineId::Pause), "Armed");
  LandmarkArray narrow = testing::make_adaptive_face({.mouth = 0.6, .lips = 0.9});
  // The classic kiss points as narrow as the mouth.
  for (int i : {178, 80, 41}) narrow[static_cast<std::size_t>(i)] = narrow[61];
  for (int i : {318, 415, 272}) narrow[static_cast<std::size_t>(i)] = narrow[291];
  p.play(Timeline().landmarks(40, narrow));
  EXPECT_EQ(p.entered(MachineId::Pause), "Armed");
  p.play(Timeline().landmarks(40, testing::make_adaptive_face({.mouth = 0.6, .lips = 1.4})));
  EXPECT_EQ(p.entered(MachineId::Pause), "Armed > Confirming > Paused");
  p.play(Timeline().pointer(p.desk.width / 2, p.desk.height / 2).landmarks(10, testing::make_adaptive_face({})));
  p.play(Timeline().landmarks(40, testing::make_adaptive_face({.mouth = 0.6, .lips = 1.4})));
  p.play(Timeline().landmarks(10, testing::make_adaptive_face({})));
  EXPECT_EQ(p.entered(MachineId::Pause), "Armed > Confirming > Paused > Resuming > ResumeReady > Active");
  EXPECT_EQ(p.s.action, "");  // no scroll toggle on the way
}

TEST(Pause, WhilePausedThePointerStandsStillAndNoGestureActs) {
  Player sc(testing::classic_args());
  sc.started();
  post(sc, kRequestPause);
  ASSERT_TRUE(sc.s.paused);
  sc.play(Timeline().frames(20, {.headX = 20.0, .headY = -15.0}));  // far off the neutral pose
  sc.play(Timeline().frames(6, {.headX = 20.0, .leftEye = 0.0}));    // a left wink
  sc.play(Timeline().frames(6, {.headX = 20.0}));
  sc.play(Timeline().frames(6, {.headX = 20.0, .rightEye = 0.0}));   // a right wink
  sc.play(Timeline().frames(6, {.headX = 20.0}));
  sc.play(Timeline().frames(12, {.headX = 20.0, .kiss = 10.0}));     // a pucker too short to resume
  sc.play(Timeline().frames(20, {.headX = 20.0}));
  EXPECT_EQ(sc.desk.pointer_log(), std::vector<std::string>{});
  EXPECT_TRUE(sc.desk.tooltips.empty());
  EXPECT_EQ(sc.s.action, "");
  EXPECT_TRUE(sc.s.paused);
  ASSERT_EQ(sc.desk.notes.size(), 1u);
  EXPECT_EQ(sc.desk.log.front(), "note 'Paused: close your eyes 2 s to resume' #000000 #8fc7ff center,0");
}

TEST(Pause, PausingLetsGoOfWhatAGestureHolds) {
  // A wink holding the left button, then the tray's Pause.
  Player sc(testing::classic_args());
  sc.started();
  sc.play(Timeline().frames(3, {.leftEye = 0.0}));
  ASSERT_TRUE(sc.s.leftEye.clicked);
  sc.desk.clear();
  post(sc, kRequestPause);
  EXPECT_EQ(sc.desk.log,
            (std::vector<std::string>{"release left", "tooltip 'hide'   -,-",
                                      "note 'Paused: close your eyes 2 s to resume' #000000 #8fc7ff center,0"}));
  EXPECT_FALSE(sc.s.clicked);
  EXPECT_FALSE(sc.s.leftEye.clicked);
  // The eye that stays closed through the pause presses nothing when it ends.
  sc.play(Timeline().frames(4, {.leftEye = 0.0}));
  post(sc, kRequestResume);
  sc.play(Timeline().frames(4, {}));
  EXPECT_EQ(sc.desk.lines("press"), std::vector<std::string>{});

  // Scroll mode, then other code setting `paused`: scroll mode ends without a
  // scroll toggle, and the next frame pauses.
  Player sm(testing::classic_args());
  sm.started();
  sm.play(Timeline().frames(12, {.kiss = 10.0}));
  sm.play(Timeline().frames(4, {}));
  ASSERT_EQ(sm.s.action, kScrollModeAction);
  ASSERT_TRUE(sm.s.stopCursor);
  sm.desk.clear();
  sm.s.paused = true;
  sm.play(Timeline().frames(10, {.headY = 20.0}));
  EXPECT_FALSE(sm.s.stopCursor);
  EXPECT_EQ(sm.s.action, "");
  EXPECT_EQ(sm.desk.lines("scroll"), std::vector<std::string>{});
  EXPECT_EQ(sm.desk.lines("tooltip"), std::vector<std::string>{"tooltip 'hide'   -,-"});
  EXPECT_EQ(sm.entered(MachineId::Pause), "Paused");
  EXPECT_EQ(sm.moves_of(MachineId::Scroll).back().substr(sm.moves_of(MachineId::Scroll).back().find(' ') + 1),
            "On -Cleared-> Off");

  // A dwell drag holding the left button is let go too, and the next dwell is
  // a left click again.
  Player dr(testing::classic_args());
  dr.started();
  dr.s.dwell.dragHeld = true;
  dr.s.dwell.next = ClickType::Drag;
  dr.desk.clear();
  post(dr, kRequestPause);
  EXPECT_EQ(dr.desk.lines("release"), std::vector<std::string>{"release left"});
  EXPECT_FALSE(dr.s.dwell.dragHeld);
  EXPECT_EQ(dr.s.dwell.next, ClickType::Left);
  EXPECT_FALSE(held_button(dr.s).has_value());
}

// Resuming starts the gesture recogniser afresh: the adaptive one learns the
// user's levels again and holds nothing from before the pause.
TEST(Pause, ResumingStartsTheRecogniserAfresh) {
  Args args;
  args.gestureMode = "adaptive";
  Player sc(args);
  sc.started();
  sc.play(Timeline().frames(30));
  ASSERT_NE(sc.s.gestures, nullptr);
  ASSERT_EQ(adaptive_view(sc.s).last.reason, EyeReason::None);  // learnt
  post(sc, kRequestPause);
  post(sc, kRequestResume);
  sc.play(Timeline().frames(1));
  ASSERT_NE(sc.s.gestures, nullptr);
  EXPECT_EQ(sc.s.gestures->mode(), "adaptive");
  EXPECT_EQ(adaptive_view(sc.s).last.reason, EyeReason::Learning);
}

TEST(Pause, ResumingTakesThePoseOfThatMomentAsTheNeutralPose) {
  Player sc(testing::classic_args());
  sc.started();
  // Paused by the corner rest and a pucker; the head then settles elsewhere.
  sc.play(Timeline().pointer(0, sc.desk.height - 1).frames(72));
  sc.play(Timeline().frames(40, {.kiss = 10.0}));
  ASSERT_TRUE(sc.s.paused);
  const Face settled{.headX = 12.0, .headY = -8.0};
  sc.play(Timeline().frames(30, settled));
  // The resume: a pucker held a second, let go.
  sc.play(Timeline().frames(40, {.headX = 12.0, .headY = -8.0, .kiss = 10.0}));
  sc.desk.clear();
  sc.play(Timeline().frames(30, settled));
  EXPECT_FALSE(sc.s.paused);
  EXPECT_EQ(sc.s.pause.state, PauseState::Active);
  // Held in the settled pose, the pointer stays; the mouth letting go neither
  // fires the pucker nor toggles scroll mode; the eyes wait as after a blink.
  EXPECT_EQ(sc.desk.pointer_log(), std::vector<std::string>{});
  EXPECT_EQ(sc.desk.tooltips, std::vector<TooltipRequest>{});
  EXPECT_EQ(sc.desk.log, std::vector<std::string>{"note 'hide'   -,-"});
  EXPECT_FALSE(sc.s.stopCursor);
  // A wink works again once the wait is over.
  sc.play(Timeline().frames(10, settled));
  sc.play(Timeline().frames(2, {.headX = 12.0, .headY = -8.0, .leftEye = 0.0}));
  EXPECT_EQ(sc.desk.lines("press"), std::vector<std::string>{"press left"});
  sc.play(Timeline().frames(4, settled));
  // Back in the old pose, the pointer moves the other way: left and down.
  sc.desk.clear();
  sc.play(Timeline().frames(4, Face{}));
  ASSERT_FALSE(sc.desk.moves.empty());
  EXPECT_LT(sc.desk.moves.front().first, 0);
  EXPECT_GT(sc.desk.moves.front().second, 0);
}

// With the pucker switched off, a pause from the strip or the tray is undone
// with the eyes: both closed for 2 s, then opened. The pose then is the new
// neutral pose, and the eyes' closing pressed nothing.
TEST(Pause, WithThePuckerOffBothEyesClosedFor2SecondsResume) {
  Args args;
  args.enableKiss = false;
  Player sc(args);
  sc.started();
  sc.play(Timeline().frames(40, {}));  // the eyes' open levels
  post(sc, kRequestPause);
  ASSERT_TRUE(sc.s.paused);
  sc.play(Timeline().frames(60, {.leftEye = 0.0, .rightEye = 0.0}));  // 1.9 s
  EXPECT_TRUE(sc.s.paused);
  sc.play(Timeline().frames(6, {.leftEye = 0.0, .rightEye = 0.0}));
  EXPECT_EQ(sc.s.pause.state, PauseState::ResumeReady);
  sc.desk.clear();
  sc.play(Timeline().frames(2, {.headX = 12.0}));
  EXPECT_FALSE(sc.s.paused);
  EXPECT_EQ(sc.entered(MachineId::Pause), "Paused > ResumeReady > Active");
  // The head where it was on resuming is the new neutral pose: no move.
  sc.play(Timeline().frames(10, {.headX = 12.0}));
  EXPECT_TRUE(sc.desk.moves.empty());
  for (const std::string& line : sc.desk.log) EXPECT_EQ(line.find("press"), std::string::npos) << line;
}

// A camera that sees the user's closed eyes only half shut (here at 0.55 of
// their open gap): with the user's own levels of both eyes, measured so, the
// closure resumes; without them it stays an open eye.
TEST(Pause, ClosedEyesAreJudgedByTheUsersOwnLevels) {
  struct Case {
    bool own_levels;
    bool resumes;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    Args args;
    args.enableKiss = false;
    args.gestureMode = "classic";
    if (c.own_levels) args.calibration.left_eye = args.calibration.right_eye = EyeLevels{0.3, 0.165};
    Player sc(args);
    sc.started();
    sc.play(Timeline().frames(40, {}));
    post(sc, kRequestPause);
    sc.play(Timeline().frames(70, {.leftEye = 7.0, .rightEye = 7.0}));  // 2.3 s, (7 + 9) / (20 + 9) of the gap
    sc.play(Timeline().frames(2, {}));
    EXPECT_EQ(sc.s.paused, !c.resumes) << "own levels " << c.own_levels;
    EXPECT_EQ(sc.entered(MachineId::Pause), c.resumes ? "Paused > ResumeReady > Active" : "Paused")
        << "own levels " << c.own_levels;
  }
}

TEST(Pause, TraysRecentreTakesTheNextFramesPose) {
  Player sc(testing::classic_args());
  sc.started();
  sc.play(Timeline().frames(3, {.headX = 10.0}));
  ASSERT_FALSE(sc.desk.moves.empty());
  post(sc, kRequestRecentre);
  sc.desk.clear();
  sc.play(Timeline().frames(10, {.headX = 10.0}));
  EXPECT_TRUE(sc.desk.moves.empty());
  EXPECT_EQ(sc.s.pause.state, PauseState::Active);
}

TEST(Pause, NotesFollowTheMachine) {
  Player sc(testing::classic_args());
  sc.started();
  sc.play(drawn(sc, "ccccccccc kkkkk .. ppppp ."));
  std::vector<std::string> notes;
  for (const TooltipRequest& r : sc.desk.notes) notes.push_back(r.text);
  EXPECT_EQ(notes, (std::vector<std::string>{"Pucker to pause", "Paused: close your eyes 2 s to resume", "Resuming",
                                             "hide"}));
  // The pause's note comes before the face's.
  sc.s.note.face = FaceNote::NoFace;
  EXPECT_EQ(wanted_note(sc.s), StatusNote::NoFace);
  sc.s.pause.state = PauseState::Paused;
  EXPECT_EQ(wanted_note(sc.s), StatusNote::Paused);

  // The camera lost while a pucker confirms a pause: its note goes at once,
  // not after the wait and the new stream's warm-up.
  Player lost(testing::classic_args());
  lost.started();
  lost.play(drawn(lost, "ccccccccc kk L"));
  notes.clear();
  for (const TooltipRequest& r : lost.desk.notes) notes.push_back(r.text);
  EXPECT_EQ(notes, (std::vector<std::string>{"Pucker to pause", "hide"}));
}

TEST(Pause, CornerRestWithoutThePuckerNeverPauses) {
  // Without the kiss no corner can arm, since nothing could confirm it.
  Player sc({.enableKiss = false, .gestureMode = "classic"});
  sc.started();
  sc.play(drawn(sc, "cccccccccccccccccccc"));
  EXPECT_EQ(sc.entered(MachineId::Pause), "");
  // A pointer that only seems to rest in a corner (moved away by other means)
  // does not arm either.
  Player moved(testing::classic_args());
  moved.started();
  moved.s.head.mousePositionFrameX = 0;
  moved.s.head.mousePositionFrameY = moved.desk.height - 1;
  moved.desk.x = 300;
  moved.play(Timeline().frames(100, {}));
  EXPECT_EQ(moved.entered(MachineId::Pause), "");
}

TEST(StatusNote, FaceOutOfView) {
  struct Row {
    double seconds, brightness;
    FaceNote shown, want;
  };
  const double unmeasured = std::nan("");
  const Row rows[] = {
      {1.99, 0.0, FaceNote::InView, FaceNote::InView},         // not yet, however dark
      {2.0, 120.0, FaceNote::InView, FaceNote::NoFace},
      {2.0, unmeasured, FaceNote::InView, FaceNote::NoFace},
      {2.0, 19.9, FaceNote::InView, FaceNote::TooDark},
      {5.0, 25.0, FaceNote::NoFace, FaceNote::NoFace},     // between the two limits: as it was
      {5.0, 25.0, FaceNote::TooDark, FaceNote::TooDark},
      {5.0, 28.1, FaceNote::TooDark, FaceNote::NoFace},
      {5.0, unmeasured, FaceNote::TooDark, FaceNote::TooDark},
      {0.0, 0.0, FaceNote::TooDark, FaceNote::InView},       // a face again
      {unmeasured, 0.0, FaceNote::NoFace, FaceNote::InView},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.seconds) + " s, brightness " + std::to_string(r.brightness));
    EXPECT_EQ(face_note(r.seconds, r.brightness, r.shown), r.want);
  }
}

// With no face for a second while a button is held (the user got up), the
// button is let go and the recogniser starts afresh; a face lost for a frame
// or two keeps a drag.
TEST(Pause, NoButtonStaysHeldWithoutAFace) {
  for (const char* mode : {"classic", "adaptive"}) {
    SCOPED_TRACE(mode);
    Args args;
    args.gestureMode = mode;
    Player p(args);
    p.started();
    p.play(Timeline().frames(8, {.leftEye = 0.0}));
    ASSERT_EQ(held_button(p.s), MouseButton::Left);
    p.clear();
    release_without_face(p.s, 2.0 / 30.0, p.desk, p.desk);
    EXPECT_EQ(held_button(p.s), MouseButton::Left);
    EXPECT_TRUE(p.desk.log.empty());
    release_without_face(p.s, kReleaseWithoutFaceSeconds, p.desk, p.desk);
    EXPECT_EQ(p.desk.log, (std::vector<std::string>{"release left", "tooltip 'hide'   -,-"}));
    EXPECT_FALSE(held_button(p.s).has_value());
    EXPECT_FALSE(p.s.clicked);
    p.desk.clear();
    release_without_face(p.s, 5.0, p.desk, p.desk);  // nothing more while the face stays away
    EXPECT_TRUE(p.desk.log.empty());
    // The face back with the eye still shut: the recogniser starts afresh and
    // presses nothing at once.
    p.play(Timeline().frames(3, {.leftEye = 0.0}));
    EXPECT_TRUE(p.desk.lines("press").empty());
  }

  // A dwell drag is let go the same way, and the next dwell is a left click.
  Player dr(testing::classic_args());
  dr.started();
  dr.s.dwell.dragHeld = true;
  dr.s.dwell.next = ClickType::Drag;
  dr.desk.clear();
  release_without_face(dr.s, 0.5, dr.desk, dr.desk);
  EXPECT_TRUE(dr.s.dwell.dragHeld);
  release_without_face(dr.s, 1.2, dr.desk, dr.desk);
  EXPECT_EQ(dr.desk.lines("release"), std::vector<std::string>{"release left"});
  EXPECT_FALSE(dr.s.dwell.dragHeld);
  EXPECT_EQ(dr.s.dwell.next, ClickType::Left);
}

}  // namespace
}  // namespace quorin
