// Rest to activate: the pointer's path over a control, look by look.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ui/rest.h"

namespace quorin::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Look {
  double x, y;
  bool inside;
  int at_ms;
};

struct Case {
  std::string name;
  std::vector<Look> path;
  int acts;  // how many looks act
};

TEST(RestTracker, OneRestActsOnceAndMovingStartsItAgain) {
  // Rest time 1000 ms, radius 10 px.
  const std::vector<Case> cases = {
      {"a rest acts at the rest time", {{50, 20, true, 0}, {52, 21, true, 500}, {51, 20, true, 1000}}, 1},
      {"not before it", {{50, 20, true, 0}, {50, 20, true, 999}}, 0},
      {"jitter within the radius still rests", {{50, 20, true, 0}, {57, 26, true, 400}, {44, 15, true, 1000}}, 1},
      {"leaving the radius starts again", {{50, 20, true, 0}, {70, 20, true, 600}, {70, 20, true, 1100}, {70, 20, true, 1600}}, 1},
      {"staying after the act does not act again",
       {{50, 20, true, 0}, {50, 20, true, 1000}, {50, 20, true, 2100}, {50, 20, true, 5000}}, 1},
      {"moving away after the act rests anew",
       {{50, 20, true, 0}, {50, 20, true, 1000}, {90, 20, true, 1100}, {90, 20, true, 2100}}, 2},
      {"leaving the control cancels", {{50, 20, true, 0}, {50, 20, false, 600}, {50, 20, true, 700}, {50, 20, true, 1600}}, 0},
      {"leaving and coming back after an act rests anew",
       {{50, 20, true, 0}, {50, 20, true, 1000}, {50, 20, false, 1100}, {50, 20, true, 1200}, {50, 20, true, 2200}}, 2},
  };
  for (const Case& c : cases) {
    RestTracker rest(1000ms, 10.0);
    const Clock::time_point t0{};
    int acts = 0;
    for (const Look& l : c.path) acts += rest.feed(l.x, l.y, l.inside, t0 + std::chrono::milliseconds(l.at_ms));
    EXPECT_EQ(acts, c.acts) << c.name;
  }
}

TEST(RestTracker, RingFillsWithTheRestAndAClickUsesTheRest) {
  RestTracker rest(1000ms, 10.0);
  const Clock::time_point t0{};
  rest.feed(30, 30, true, t0);
  EXPECT_DOUBLE_EQ(rest.progress(t0 + 250ms), 0.25);
  EXPECT_DOUBLE_EQ(rest.progress(t0 + 5000ms), 1.0);
  EXPECT_DOUBLE_EQ(rest.anchor_x(), 30);
  // A wink click while resting: the same rest does not act afterwards.
  rest.clicked(31, 30);
  EXPECT_EQ(rest.progress(t0 + 500ms), 0.0);
  EXPECT_FALSE(rest.feed(31, 30, true, t0 + 1500ms));
  EXPECT_FALSE(rest.feed(31, 31, true, t0 + 3000ms));
}

}  // namespace
}  // namespace quorin::ui
