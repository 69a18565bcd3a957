#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gestures/gestures.h"
#include "gestures/tests/rig.h"

namespace quorin {
namespace {

using testing::FakeDesktop;
using Log = std::vector<std::string>;

// Log lines are compared as whole strings: the text, two colours, then the position.
const std::string kGreen = "tooltip '' #000000 #00b600 500,400";
const std::string kOlive = "tooltip '' #000000 #b6b63d 500,400";
const std::string kTeal = "tooltip '' #000000 #25c0ab 500,400";
// A hide request leaves both colours empty, hence the three spaces before the position.
const std::string kHideHere = "tooltip 'hide'   500,400";
const std::string kHide = "tooltip 'hide'   -,-";

TEST(ActionDispatch, EveryRowOfTheTable) {
  struct Case {
    const char* name;
    bool stop_before;
    Log log;
    bool stop_after;
    int wait_after;  // waitFrames starts at 7; F = 30
    const char* action_after;
  };
  const Case cases[] = {
      {"pressLeft", false, {kGreen, "press left"}, false, 0, "pressLeft"},
      {"releaseLeft", false, {kHideHere, "release left"}, false, 7, "releaseLeft"},
      {"showOptions1", false, {kOlive}, true, 7, "showOptions1"},
      {"releaseOptions1", false, {kHideHere}, false, 7, "releaseOptions1"},
      {"releaseOptions1", true, {}, false, 7, "releaseOptions1"},
      {"pressRight", false, {kOlive, "press right"}, false, 7, "pressRight"},
      {"releaseRight", false, {kHideHere, "release right"}, false, 15, "releaseRight"},
      {"clickLeft", false, {"press left", "release left"}, false, 15, "clickLeft"},
      {"clickRight", false, {"press right", "release right"}, false, 15, "clickRight"},
      {"enableCursor", true, {}, false, 7, "enableCursor"},
      // Scroll mode on: the row's square and the toggle's square, both teal.
      {"releaseScrollV", false, {kTeal, kTeal}, true, 15, "scrollV"},
      // Scroll mode off: only the hide request.
      {"releaseScrollV", true, {kHide}, false, 15, ""},
      // In scroll mode the tooltips and buttons are skipped, the rest applies.
      {"pressLeft", true, {}, true, 0, "pressLeft"},
      {"clickRight", true, {}, true, 15, "clickRight"},
      {"showOptions1", true, {}, true, 7, "showOptions1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << (c.stop_before ? " in scroll mode" : ""));
    StandaloneGestureState s;
    FakeDesktop desk;
    s.waitFrames = 7;
    s.stopCursor = c.stop_before;
    make_action(s, desk, desk, c.name);
    EXPECT_EQ(desk.log, c.log);
    EXPECT_EQ(desk.reads, 1);
    EXPECT_EQ(s.stopCursor, c.stop_after);
    EXPECT_EQ(s.waitFrames, c.wait_after);
    EXPECT_EQ(s.action, c.action_after);
  }
}

TEST(ActionDispatch, NamesWithoutARowOnlySetTheAction) {
  for (const char* name : {"pressScrollV", "wait", "nothing"}) {
    StandaloneGestureState s;
    FakeDesktop desk;
    s.waitFrames = 7;
    make_action(s, desk, desk, name);
    EXPECT_EQ(s.action, name);
    EXPECT_TRUE(desk.log.empty());
    EXPECT_EQ(desk.reads, 0);
    EXPECT_EQ(s.waitFrames, 7);
  }
}

TEST(ActionDispatch, HalfASecondWaitIsTheWholePartOfHalfTheFrameRate) {
  const std::pair<double, int> cases[] = {{30.0, 15}, {29.9, 14}, {1.5, 0}, {0.0, 0}, {-4.0, 0}};
  for (const auto& [fps, wait] : cases) {
    StandaloneGestureState s;
    FakeDesktop desk;
    s.timing.fpsRealMean = fps;
    make_action(s, desk, desk, "releaseRight");
    EXPECT_EQ(s.waitFrames, wait) << fps;
  }
}

TEST(ActionDispatch, TableOrder) {
  const char* names[] = {"pressLeft",    "releaseLeft", "showOptions1", "releaseOptions1",
                         "pressRight",   "releaseRight", "clickLeft",   "clickRight",
                         "enableCursor", "releaseScrollV"};
  // An assertion that stops the test, because the loop below indexes ten entries.
  ASSERT_EQ(action_table().size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(action_table()[i].name, names[i]);
    // Compares addresses: find_action has to return the table's own entry, and null for a name
    // without a row.
    EXPECT_EQ(find_action(names[i]), &action_table()[i]);
  }
  EXPECT_EQ(find_action("pressScrollV"), nullptr);
}

TEST(ScrollMode, CasesOfTheMachine) {
  // The drawing of scroll mode in gestures/gestures.h is the table.
  const auto cases = testing::drawn_cases("gestures/gestures.h");
  ASSERT_GE(cases.size(), 4u);
  for (const testing::DrawnCase& c : cases) {
    SCOPED_TRACE(c.diagram + "  (" + c.note + ")");
    testing::Player p;
    p.started();
    p.play(testing::Timeline().drawing(c.diagram, [](char ch, testing::Timeline& t) {
      if (ch == 'T') {
        t.act([](GestureState& s) { s.shared.tray.requests.fetch_or(kRequestPause); });
        return;
      }
      t.frames(8, {.kiss = ch == 'p' ? 10.0 : 50.0});
    }));
    EXPECT_EQ(p.entered(MachineId::Scroll), c.expected);
    EXPECT_EQ(scroll_state(p.s) == ScrollState::On, p.s.stopCursor);
  }
}

TEST(ScrollStep, SixteenPixelStepsScrollOneNotchEverySecondFrame) {
  StandaloneGestureState s;
  FakeDesktop desk;
  s.head.mousePointYApply = 16.0;
  scroll_step(s, desk);
  EXPECT_NEAR(s.scrollValueAccumulatedY, 16.0 / 30.0, 1e-12);
  EXPECT_TRUE(desk.scrolls.empty());
  for (int i = 0; i < 5; ++i) scroll_step(s, desk);
  const std::vector<std::pair<int, int>> down{{0, -1}, {0, -1}, {0, -1}};
  EXPECT_EQ(desk.scrolls, down);
  EXPECT_EQ(s.scrollValueAccumulatedY, 0.0);  // the remainder 0.067 was dropped
}

TEST(ScrollStep, AccumulatorCases) {
  struct Case {
    const char* what;
    double acc_x, acc_y, apply_x, apply_y, fps;
    std::vector<std::pair<int, int>> scrolls;
    double acc_x_after, acc_y_after;
  };
  const Case cases[] = {
      {"both reach 1: one combined request", 0.5, 0.5, 18, 18, 30, {{1, -1}}, 0.0, 0.0},
      {"vertical only, X keeps 0.9", 0.9, 0.6, 0, 18, 30, {{0, -1}}, 0.9, 0.0},
      {"negative vertical scrolls up", 0.0, -1.1, 0, -18, 30, {{0, 1}}, 0.0, 0.0},
      {"negative horizontal scrolls left", -1.1, 0.0, -18, 0, 30, {{-1, 0}}, 0.0, 0.0},
      {"several notches at once", 0.0, 0.0, 0, 100, 30, {{0, -3}}, 0.0, 0.0},
      {"below one keeps gathering", 0.2, -0.3, 3, -3, 30, {}, 0.3, -0.4},
      {"a frame rate of 0 adds nothing", 0.5, 0.5, 18, 18, 0, {}, 0.5, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandaloneGestureState s;
    FakeDesktop desk;
    s.timing.fpsRealMean = c.fps;
    s.scrollValueAccumulatedX = c.acc_x;
    s.scrollValueAccumulatedY = c.acc_y;
    s.head.mousePointXApply = c.apply_x;
    s.head.mousePointYApply = c.apply_y;
    scroll_step(s, desk);
    EXPECT_EQ(desk.scrolls, c.scrolls);
    EXPECT_NEAR(s.scrollValueAccumulatedX, c.acc_x_after, 1e-12);
    EXPECT_NEAR(s.scrollValueAccumulatedY, c.acc_y_after, 1e-12);
  }
}

}  // namespace
}  // namespace quorin
