// The hands-free pause as scenarios on the gesture engine: whole face frames
// through process_face_frame on a recording desktop, with the frames' own time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gestures/gestures.h"
#include "gestures/pause.h"
#include "gestures/recognizer.h"
#include "gestures/status_note.h"
#include "gestures/tests/fakes.h"

namespace quorin {
namespace {

using testing::Face;
using testing::FakeDesktop;
using testing::make_face;

constexpr double kFrame = 1.0 / 32.0;  // exact in binary, so that times add up exactly
constexpr int kFramesPerTick = 8;      // one diagram character: 0.25 s

struct PauseScenario {
  explicit PauseScenario(Args a = {}) : args(a) {
    init_tracker_state(s, args);
    s.screen_width = desk.width;
    s.screen_height = desk.height;
  }

  // One processed face frame at the next frame time.
  void frame(const Face& f) {
    s.oldframeTime = t;
    process_face_frame(s, args, make_face(f), desk, desk);
    collect();
    t += kFrame;
  }
  // A start with the eyes' level at 10 and the wait over.
  PauseScenario& started() {
    frames(Face{}, 15);
    desk.clear();
    return *this;
  }
  void frames(const Face& f, int n) {
    for (int i = 0; i < n; ++i) frame(f);
  }
  // What the processing loop does after a frame: the requests of other threads.
  void requests() {
    take_pause_requests(s, args, desk, desk, t);
    collect();
  }
  // Puts the pointer where a move would have left it.
  void place_pointer(double x, double y) {
    desk.x = s.mousePositionFrameX = x;
    desk.y = s.mousePositionFrameY = y;
  }
  void collect() {
    for (; seen < s.pause.transitions; ++seen) {
      const PauseTransition& tr = s.pause.recent[seen % s.pause.recent.size()];
      states += (states.empty() ? "" : " > ") + std::string(pause_state_name(tr.to));
    }
  }

  // Plays a diagram of the pause machine's header.
  void play(const std::string& diagram) {
    for (char c : diagram) {
      const bool corner = c == 'c' || c == 'k' || c == 'w';
      Face f;
      if (c == 'p' || c == 'k') f.kiss = 10.0;
      if (c == 'w') f.leftEye = 0.0;
      switch (c) {
        case ' ': continue;
        case 'T': s.pause.requests.fetch_or(kRequestPause); requests(); continue;
        case 'R': s.pause.requests.fetch_or(kRequestResume); requests(); continue;
        case 'X': s.paused = true; continue;
        case '-': t += kFrame * kFramesPerTick; continue;
        default: break;
      }
      if (corner) {
        place_pointer(0, desk.height - 1);
      } else {
        place_pointer(desk.width / 2, desk.height / 2);
      }
      frames(f, kFramesPerTick);
    }
  }

  Args args;
  TrackerState s;
  FakeDesktop desk;
  double t = 0.0;
  unsigned long long seen = 0;
  std::string states;  // the states entered, in order
};


TEST(Pause, CasesOfTheMachine) {
  struct Row {
    const char* diagram;
    const char* states;
  };
  // The diagrams of gestures/pause.h.
  const Row rows[] = {
      {"ccccccccc kkkkk", "Armed > Confirming > Paused"},
      {"cccc.cccccccc", ""},
      {"ccccccccc kk c kkkkk", "Armed > Confirming > Armed > Confirming > Paused"},
      {"ccccccccc kk.", "Armed > Confirming > Active"},
      {"cccccccwwccccccc", ""},
      {"ccccccccc ---- c", "Armed > Active"},
      {"pppppppppppp", ""},
      {"ccccccccc kkkkkkkkkkkk", "Armed > Confirming > Paused"},
      {"T ppppp .", "Paused > Resuming > ResumeReady > Active"},
      {"T pp ..", "Paused > Resuming > Paused"},
      {"T ppp --- ppppp .", "Paused > Resuming > Paused > Resuming > ResumeReady > Active"},
      {"T ... R", "Paused > Active"},
      {"X ppppp .", "Paused > Resuming > ResumeReady > Active"},
      {"ccccccccc kkkkk .. ppppp .", "Armed > Confirming > Paused > Resuming > ResumeReady > Active"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.diagram);
    PauseScenario sc;
    sc.started().play(row.diagram);
    EXPECT_EQ(sc.states, row.states);
    EXPECT_EQ(sc.s.paused, is_paused(sc.s.pause.state));
    EXPECT_EQ(sc.s.pause.paused_view.load(), sc.s.paused);
  }
}

TEST(Pause, WhilePausedThePointerStandsStillAndNoGestureActs) {
  PauseScenario sc;
  sc.started();
  sc.s.pause.requests.fetch_or(kRequestPause);
  sc.requests();
  ASSERT_TRUE(sc.s.paused);
  sc.frames({.headX = 20.0, .headY = -15.0}, 20);  // far off the neutral pose
  sc.frames({.headX = 20.0, .leftEye = 0.0}, 6);    // a left wink
  sc.frames({.headX = 20.0}, 6);
  sc.frames({.headX = 20.0, .rightEye = 0.0}, 6);   // a right wink
  sc.frames({.headX = 20.0}, 6);
  sc.frames({.headX = 20.0, .kiss = 10.0}, 12);     // a pucker too short to resume
  sc.frames({.headX = 20.0}, 20);
  EXPECT_EQ(sc.desk.pointer_log(), std::vector<std::string>{});
  EXPECT_TRUE(sc.desk.tooltips.empty());
  EXPECT_EQ(sc.s.action, "");
  EXPECT_TRUE(sc.s.paused);
  ASSERT_EQ(sc.desk.notes.size(), 1u);
  EXPECT_EQ(sc.desk.log.front(), "note 'Paused' #000000 #8fc7ff center,0");
}

TEST(Pause, PausingLetsGoOfWhatAGestureHolds) {
  // A wink holding the left button, then the tray's Pause.
  PauseScenario sc;
  sc.started();
  sc.frames({.leftEye = 0.0}, 3);
  ASSERT_TRUE(sc.s.leftEye.clicked);
  sc.desk.clear();
  sc.s.pause.requests.fetch_or(kRequestPause);
  sc.requests();
  EXPECT_EQ(sc.desk.log, (std::vector<std::string>{"release left", "tooltip 'hide'   -,-",
                                                    "note 'Paused' #000000 #8fc7ff center,0"}));
  EXPECT_FALSE(sc.s.clicked);
  EXPECT_FALSE(sc.s.leftEye.clicked);
  // The eye that stays closed through the pause presses nothing when it ends.
  sc.frames({.leftEye = 0.0}, 4);
  sc.s.pause.requests.fetch_or(kRequestResume);
  sc.requests();
  sc.frames({}, 4);
  EXPECT_EQ(sc.desk.lines("press"), std::vector<std::string>{});

  // Scroll mode, then other code setting `paused`: scroll mode ends without a
  // scroll toggle, and the next frame pauses.
  PauseScenario sm;
  sm.started();
  sm.frames({.kiss = 10.0}, 12);
  sm.frames({}, 4);
  ASSERT_EQ(sm.s.action, kScrollModeAction);
  ASSERT_TRUE(sm.s.stopCursor);
  sm.desk.clear();
  sm.s.paused = true;
  sm.frames({.headY = 20.0}, 10);
  EXPECT_FALSE(sm.s.stopCursor);
  EXPECT_EQ(sm.s.action, "");
  EXPECT_EQ(sm.desk.lines("scroll"), std::vector<std::string>{});
  EXPECT_EQ(sm.desk.lines("tooltip"), std::vector<std::string>{"tooltip 'hide'   -,-"});
  EXPECT_EQ(sm.states, "Paused");

  // A dwell drag holding the left button is let go too, and the next dwell is
  // a left click again.
  PauseScenario dr;
  dr.started();
  dr.s.dwell.dragHeld = true;
  dr.s.dwell.next = ClickType::Drag;
  dr.desk.clear();
  dr.s.pause.requests.fetch_or(kRequestPause);
  dr.requests();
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
  PauseScenario sc(args);
  sc.started();
  const auto before = sc.s.gestures;
  ASSERT_NE(before, nullptr);
  sc.s.pause.requests.fetch_or(kRequestPause);
  sc.requests();
  sc.s.pause.requests.fetch_or(kRequestResume);
  sc.requests();
  EXPECT_EQ(sc.s.gestures, nullptr);
  sc.frame(Face{});
  ASSERT_NE(sc.s.gestures, nullptr);
  EXPECT_NE(sc.s.gestures, before);
  EXPECT_EQ(sc.s.gestures->mode(), "adaptive");
}

TEST(Pause, ResumingTakesThePoseOfThatMomentAsTheNeutralPose) {
  PauseScenario sc;
  sc.started();
  // Paused by the corner rest and a pucker; the head then settles elsewhere.
  sc.place_pointer(0, sc.desk.height - 1);
  sc.frames({}, 72);
  sc.frames({.kiss = 10.0}, 40);
  ASSERT_TRUE(sc.s.paused);
  const Face settled{.headX = 12.0, .headY = -8.0};
  sc.frames(settled, 30);
  // The resume: a pucker held a second, let go.
  sc.frames({.headX = 12.0, .headY = -8.0, .kiss = 10.0}, 40);
  sc.desk.clear();
  sc.frames(settled, 30);
  EXPECT_FALSE(sc.s.paused);
  EXPECT_EQ(sc.s.pause.state, PauseState::Active);
  // Held in the settled pose, the pointer stays; the mouth letting go neither
  // fires the pucker nor toggles scroll mode; the eyes wait as after a blink.
  EXPECT_EQ(sc.desk.pointer_log(), std::vector<std::string>{});
  EXPECT_EQ(sc.desk.tooltips, std::vector<TooltipRequest>{});
  EXPECT_EQ(sc.desk.log, std::vector<std::string>{"note 'hide'   -,-"});
  EXPECT_FALSE(sc.s.stopCursor);
  // A wink works again once the wait is over.
  sc.frames(settled, 10);
  sc.frames({.headX = 12.0, .headY = -8.0, .leftEye = 0.0}, 2);
  EXPECT_EQ(sc.desk.lines("press"), std::vector<std::string>{"press left"});
  sc.frames(settled, 4);
  // Back in the old pose, the pointer moves the other way: left and down.
  sc.desk.clear();
  sc.frames(Face{}, 4);
  ASSERT_FALSE(sc.desk.moves.empty());
  EXPECT_LT(sc.desk.moves.front().first, 0);
  EXPECT_GT(sc.desk.moves.front().second, 0);
}

TEST(Pause, TraysRecentreTakesTheNextFramesPose) {
  PauseScenario sc;
  sc.started();
  sc.frames({.headX = 10.0}, 3);
  ASSERT_FALSE(sc.desk.moves.empty());
  sc.s.pause.requests.fetch_or(kRequestRecentre);
  sc.requests();
  sc.desk.clear();
  sc.frames({.headX = 10.0}, 10);
  EXPECT_TRUE(sc.desk.moves.empty());
  EXPECT_EQ(sc.s.pause.state, PauseState::Active);
}

TEST(Pause, NotesFollowTheMachine) {
  PauseScenario sc;
  sc.started();
  sc.play("ccccccccc kkkkk .. ppppp .");
  std::vector<std::string> notes;
  for (const TooltipRequest& r : sc.desk.notes) notes.push_back(r.text);
  EXPECT_EQ(notes, (std::vector<std::string>{"Pucker to pause", "Paused", "Resuming", "hide"}));
  // The pause's note comes before the face's.
  sc.s.note.face = FaceNote::NoFace;
  EXPECT_EQ(wanted_note(sc.s), StatusNote::NoFace);
  sc.s.pause.state = PauseState::Paused;
  EXPECT_EQ(wanted_note(sc.s), StatusNote::Paused);
}

TEST(Pause, CornerRestWithoutThePuckerNeverPauses) {
  // Without the kiss no corner can arm, since nothing could confirm it.
  PauseScenario sc({.enableKiss = false});
  sc.started();
  sc.play("cccccccccccccccccccc");
  EXPECT_EQ(sc.states, "");
  // A pointer that only seems to rest in a corner (moved away by other means)
  // does not arm either.
  PauseScenario moved;
  moved.started();
  moved.place_pointer(0, moved.desk.height - 1);
  moved.desk.x = 300;
  moved.frames({}, 100);
  EXPECT_EQ(moved.states, "");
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

}  // namespace
}  // namespace quorin
