#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gestures/gestures.h"
#include "gestures/tests/rig.h"

namespace quorin {
namespace {


using testing::Face;
using testing::Player;
using testing::Timeline;

// The rig on the confirmation steps alone, on a hand-set state: every signal
// created with value, Old, Mean and Normalized 20, the head still, no waits,
// F = 30.
struct Rig : Player {
  Rig() : Player({}, testing::Target::Confirmation) {}
  // One step of the named binding with this frame's value.
  void step(std::string_view name, double v) {
    const Signal id = *signal_by_name(name);
    Face f;
    (id == Signal::RightEye ? f.rightEye : id == Signal::LeftEye ? f.leftEye : f.kiss) = v;
    play(Timeline().only(id, 1, f));
  }
};

TEST(Confirmation, CasesOfTheMachine) {
  // The drawing of gestures/confirmation.h is the table.
  const auto cases = testing::drawn_cases("gestures/confirmation.h");
  ASSERT_GE(cases.size(), 5u);
  for (const testing::DrawnCase& c : cases) {
    SCOPED_TRACE(c.diagram + "  (" + c.note + ")");
    Rig r;
    r.s.eyesOpen = 5;
    r.play(Timeline().drawing(c.diagram, [](char ch, Timeline& t) {
      const int level = ch == 'b' ? 0 : 5;
      const double head = ch == 'h' ? 100.0 : 0.0;
      t.then([level, head](GestureState& s) {
        s.eyesOpen = level;
        s.head.mousePointXabs = head;
      });
      t.only(Signal::LeftEye, 1, Face{.leftEye = ch == '.' ? 20.0 : 0.0});
    }));
    EXPECT_EQ(r.entered(MachineId::LeftEye), c.expected);
    // Each press has its release, through the binding's actions.
    std::vector<std::string> actions;
    for (const ActionRecord& a : r.actions) actions.push_back(std::string(a.action));
    EXPECT_EQ(actions.size(), 2 * static_cast<std::size_t>(c.expected.find("Held") != std::string::npos));
  }
}

// A lower level asks for more confirming frames, and a pucker needs more than a wink at each level
// tested.
TEST(Confirmation, FramesNeededPerSignalAndLevel) {
  struct Case {
    const char* signal;
    int level;
    int frames;
    const char* fired;  // the log line of firing
  };
  const Case cases[] = {
      {"rightEye", 10, 1, "press right"}, {"rightEye", 5, 4, "press right"},
      {"rightEye", 3, 7, "press right"},  {"leftEye", 10, 1, "press left"},
      {"leftEye", 5, 3, "press left"},    {"leftEye", 3, 6, "press left"},
      {"kiss", 10, 10, "tooltip '' #000000 #ff0000 500,400"},
      {"kiss", 5, 13, "tooltip '' #000000 #ff0000 500,400"},
      {"kiss", 3, 16, "tooltip '' #000000 #ff0000 500,400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.signal << " at level " << c.level);
    Rig r;
    r.s.eyesOpen = c.level;
    int frames = 0;
    // The limit of 40 keeps a gesture that does not fire from looping for ever; the count then
    // fails the comparison.
    while (!r.s.clicked && frames < 40) {
      r.step(c.signal, 0.0);
      ++frames;
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_TRUE(r.s.signal(c.signal)->clicked);
    EXPECT_EQ(r.desk.log.back(), c.fired);
  }
}

// Old gives a new value one part in 31, so it becomes (30 * 20 + 0) / 31 = 19.355; Mean gives it
// half, so it becomes 10. At level 10 this single frame is enough to fire.
TEST(Confirmation, LeftWinkWorkedExample) {
  Rig r;
  r.step("leftEye", 0.0);
  EXPECT_NEAR(r.s.leftEye.Old, 600.0 / 31.0, 1e-9);
  EXPECT_EQ(r.s.leftEye.Mean, 10.0);
  EXPECT_EQ(r.s.leftEye.Confirmation, 2);
  EXPECT_TRUE(r.s.leftEye.clicked);
  EXPECT_TRUE(r.s.clicked);
  EXPECT_EQ(r.s.action, "pressLeft");
  EXPECT_EQ(r.desk.log, (std::vector<std::string>{"tooltip '' #000000 #00b600 500,400", "press left"}));

  // While the wink is held Old must stand still: the release bound is 0.7 * 19.355 = 13.548, and
  // it would sink with every closed frame if Old kept following the value.
  const double held_old = r.s.leftEye.Old;
  for (double mean : {5.0, 2.5, 1.25, 0.625}) {
    r.step("leftEye", 0.0);
    EXPECT_EQ(r.s.leftEye.Mean, mean);
    EXPECT_EQ(r.s.leftEye.Old, held_old);
  }
  r.desk.clear();
  r.step("leftEye", 20.0);  // first open frame: Mean 10.31 is still below 13.548
  EXPECT_NEAR(r.s.leftEye.Mean, 10.3125, 1e-12);
  EXPECT_TRUE(r.s.leftEye.clicked);
  EXPECT_TRUE(r.desk.log.empty());

  r.step("leftEye", 20.0);  // second open frame releases
  EXPECT_NEAR(r.s.leftEye.Mean, 15.15625, 1e-12);
  EXPECT_FALSE(r.s.leftEye.clicked);
  EXPECT_FALSE(r.s.clicked);
  // The count goes back to its start, so the next wink has to be confirmed afresh.
  EXPECT_EQ(r.s.leftEye.Confirmation, 1);
  EXPECT_EQ(r.s.action, "releaseLeft");
  EXPECT_EQ(r.desk.log, (std::vector<std::string>{"tooltip 'hide'   500,400", "release left"}));
}

TEST(Confirmation, LeftWinkAtLevelFiveFiresInItsThirdFrame) {
  Rig r;
  r.s.eyesOpen = 5;
  r.step("leftEye", 0.0);
  r.step("leftEye", 0.0);
  EXPECT_FALSE(r.s.clicked);
  r.step("leftEye", 0.0);
  EXPECT_TRUE(r.s.leftEye.clicked);
  EXPECT_EQ(r.s.leftEye.Confirmation, 4);
  EXPECT_NEAR(r.s.leftEye.Old, 18.126, 5e-4);
}

// The right eye's step sets s.clicked, and the left eye's step later in that frame then does not
// even count. This keeps one closure from pressing two buttons.
TEST(Confirmation, RightEyeFirstInTheSameFrameBlocksTheLeft) {
  Rig r;
  r.step("rightEye", 0.0);
  r.step("leftEye", 0.0);
  EXPECT_TRUE(r.s.rightEye.clicked);
  EXPECT_FALSE(r.s.leftEye.clicked);
  EXPECT_EQ(r.s.leftEye.Confirmation, 1);
  EXPECT_EQ(r.desk.lines("press"), std::vector<std::string>{"press right"});
}

// The difference comes from the action rows: releaseRight sets waitFrames to half the frame rate,
// 30 / 2 = 15, while releaseLeft leaves it as it was.
TEST(Confirmation, RightReleaseMakesTheEyesWaitHalfASecondLeftReleaseDoesNot) {
  Rig r;
  r.step("rightEye", 0.0);
  r.step("rightEye", 20.0);
  r.step("rightEye", 20.0);
  ASSERT_FALSE(r.s.clicked);
  EXPECT_EQ(r.s.waitFrames, 15);
  // The left eye's step in the same frame cannot count.
  r.step("leftEye", 0.0);
  EXPECT_EQ(r.s.leftEye.Confirmation, 1);

  Rig l;
  l.s.waitFrames = 0;
  l.step("leftEye", 0.0);
  l.step("leftEye", 20.0);
  l.step("leftEye", 20.0);
  ASSERT_FALSE(l.s.clicked);
  EXPECT_EQ(l.s.waitFrames, 0);
}

TEST(Confirmation, PartialClosuresAddUp) {
  Rig r;
  r.s.eyesOpen = 3;  // six frames needed for the left eye
  r.step("leftEye", 0.0);
  r.step("leftEye", 0.0);
  // Open frames neither add to the count nor take from it, so the two closed frames before them
  // still stand and four more make six.
  for (int i = 0; i < 5; ++i) r.step("leftEye", 20.0);
  EXPECT_EQ(r.s.leftEye.Confirmation, 3);
  EXPECT_FALSE(r.s.clicked);
  int more = 0;
  while (!r.s.clicked && more < 10) {
    r.step("leftEye", 0.0);
    ++more;
  }
  EXPECT_EQ(more, 4);
}

// The count that fires at a rate far beyond any camera's is told as the
// largest count, never as none.
TEST(Confirmation, AnEnormousCountNeededIsToldAsTheLargest) {
  Rig r;
  r.s.eyesOpen = 5;
  r.s.timing.fpsRealMean = 1e12;
  r.s.leftEye.value = 0.0;
  const auto bindings = gesture_bindings();
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    if (bindings[i].signal != Signal::LeftEye) continue;
    GestureTrace trace;
    confirm_step(r.s, r.args, r.desk, r.desk, bindings[i], r.rules, r.runs[i], &trace);
    ASSERT_EQ(trace.decisions.size(), 1u);
    EXPECT_EQ(std::string(trace.decisions[0].reason), "counted");
    EXPECT_EQ(trace.decisions[0].needed, std::numeric_limits<int>::max());
  }
}

TEST(Confirmation, GatesForTheEyesButNotForTheKiss) {
  struct Case {
    const char* what;
    double xabs, yabs;
    int wait;
    int level;
    bool eye_counts, kiss_counts;
  };
  const Case cases[] = {
      {"still", 8.9, 8.9, 0, 5, true, true},
      {"head at the slow bound on x", 9.0, 0.0, 0, 5, false, true},
      {"head at the slow bound on y", 0.0, 9.0, 0, 5, false, true},
      {"waiting after a blink", 0.0, 0.0, 1, 5, false, true},
      {"level 0", 0.0, 0.0, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.s.head.mousePointXabs = c.xabs;
    r.s.head.mousePointYabs = c.yabs;
    r.s.waitFrames = c.wait;
    r.s.eyesOpen = c.level;
    r.step("leftEye", 0.0);
    r.step("kiss", 0.0);
    EXPECT_EQ(r.s.leftEye.Confirmation, c.eye_counts ? 2 : 1);
    EXPECT_EQ(r.s.kiss.Confirmation, c.kiss_counts ? 2 : 1);
  }
}

TEST(Confirmation, KissCountsWhileAWinkIsHeldAndFiresOnItsReleaseFrame) {
  Rig r;
  r.step("leftEye", 0.0);
  ASSERT_TRUE(r.s.leftEye.clicked);
  for (int i = 0; i < 12; ++i) {
    r.step("leftEye", 0.0);
    r.step("kiss", 0.0);
  }
  EXPECT_FALSE(r.s.kiss.clicked);
  // Twelve confirming frames on top of the starting 1, more than the ten a pucker needs at level
  // 10; only the held wink's s.clicked keeps it from firing.
  EXPECT_EQ(r.s.kiss.Confirmation, 13);
  EXPECT_EQ(r.s.confirmationTimeout, 10);
  // The left eye has to be stepped before the kiss here: its release clears s.clicked, and the
  // kiss finds it clear in the same frame.
  r.step("leftEye", 20.0);
  r.step("leftEye", 20.0);  // the wink's release frame ...
  r.step("kiss", 0.0);      // ... is the pucker's firing frame
  EXPECT_FALSE(r.s.leftEye.clicked);
  EXPECT_TRUE(r.s.kiss.clicked);
  EXPECT_EQ(r.s.action, "pressScrollV");
  EXPECT_EQ(r.desk.log.back(), "tooltip '' #000000 #ff0000 500,400");
}

// Frames gathered before the level was set to 0 must not help a later pucker to fire.
TEST(Confirmation, LevelZeroResetsTheCount) {
  Rig r;
  r.s.eyesOpen = 5;
  r.step("kiss", 0.0);
  r.step("kiss", 0.0);
  ASSERT_EQ(r.s.kiss.Confirmation, 3);
  r.s.eyesOpen = 0;
  r.step("kiss", 0.0);
  EXPECT_EQ(r.s.kiss.Confirmation, 1);
}

TEST(Confirmation, KissTimeoutFreezesEverySlowAverage) {
  Rig r;
  r.s.eyesOpen = 5;
  r.step("kiss", 0.0);
  EXPECT_EQ(r.s.confirmationTimeout, 10);
  r.step("leftEye", 15.0);  // not a confirming frame: 15 is not below 14
  // Without the hold-back Old would be (30 * 20 + 15) / 31 = 19.84. The fast average still moves,
  // to (20 + 15) / 2 = 17.5.
  EXPECT_EQ(r.s.leftEye.Old, 20.0);
  EXPECT_EQ(r.s.leftEye.Mean, 17.5);
  EXPECT_EQ(r.s.leftEye.Normalized, 17.5);
  EXPECT_EQ(r.s.confirmationTimeout, 10);
  // A left-eye confirming frame lifts the hold-back for the later steps.
  r.step("leftEye", 0.0);
  EXPECT_EQ(r.s.confirmationTimeout, 0);
}

// One infinity or NaN taken into an average would stay there, so such a frame has to be dropped
// before the averages, the count and even the reset at level 0.
TEST(Confirmation, NonFiniteValueLeavesTheSignalAlone) {
  for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    SCOPED_TRACE(bad);
    Rig r;
    r.s.eyesOpen = 5;
    r.step("leftEye", 0.0);
    r.s.eyesOpen = 0;  // would reset the count
    r.step("leftEye", bad);
    EXPECT_EQ(r.s.leftEye.Old, 600.0 / 31.0);
    EXPECT_EQ(r.s.leftEye.Mean, 10.0);
    EXPECT_EQ(r.s.leftEye.Confirmation, 2);
    // The gesture still works afterwards.
    r.s.eyesOpen = 5;
    // The count stood at one closed frame, so these two complete the three needed at level 5.
    r.step("leftEye", 0.0);
    r.step("leftEye", 0.0);
    EXPECT_TRUE(r.s.leftEye.clicked);
    // A held gesture is neither released nor kept counting by a bad frame.
    r.step("leftEye", bad);
    EXPECT_TRUE(r.s.leftEye.clicked);
    // Mean goes from 2.5 to 11.25 and then 15.625, against a bound of 0.7 * 18.126 = 12.69, so the
    // second open frame releases.
    r.step("leftEye", 20.0);
    r.step("leftEye", 20.0);
    r.step("leftEye", 20.0);
    EXPECT_FALSE(r.s.leftEye.clicked);
  }
}

TEST(Confirmation, WaitStartFiresWithoutDispatching) {
  Rig r;
  r.s.leftEye.value = 0.0;
  // Called directly because the start action is given by hand. "wait" sets the clicked flags
  // without going through make_action, which would have stored the name in s.action.
  verify_false_click(r.s, r.args, r.desk, r.desk, "leftEye", 0.7, 0, "wait", "releaseLeft");
  EXPECT_TRUE(r.s.leftEye.clicked);
  EXPECT_TRUE(r.s.clicked);
  EXPECT_TRUE(r.desk.log.empty());
  EXPECT_EQ(r.s.action, "");
}

}  // namespace
}  // namespace quorin
