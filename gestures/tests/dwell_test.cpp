// Dwell clicking on the test rig: the machine driven by pointer tracks, one
// processed frame at a time, on a recording desktop; what reaches the buttons,
// the ring and the strip.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gestures/dwell.h"
#include "gestures/tests/rig.h"

namespace quorin {
namespace {

using testing::FakeDesktop;

using testing::Player;
using testing::Timeline;

// Who holds the machine back during a stretch of a track.
enum class Hold { None, ScrollMode, Wink, Pucker, Paused };

// A stretch of a track: the pointer at (x, y) for `frames` processed frames.
struct Stretch {
  // Positions are absolute. A jump between two stretches is a single move, seen in the first frame
  // of the later one.
  double x, y;
  int frames;
  Hold hold = Hold::None;
};

// What holds the machine back in a frame, as the gesture engine leaves it.
void hold(GestureState& s, Hold h) {
  s.action = h == Hold::ScrollMode ? "scrollV" : h == Hold::Pucker ? "pressScrollV" : "";
  s.stopCursor = h == Hold::ScrollMode;
  s.clicked = h == Hold::Wink || h == Hold::Pucker;
  s.leftEye.clicked = h == Hold::Wink;
  if (h == Hold::Paused) s.paused = true;
}

Timeline track(const std::vector<Stretch>& stretches) {
  Timeline t;
  for (const Stretch& st : stretches)
    for (int i = 0; i < st.frames; ++i) {
      const Hold h = st.hold;
      t.then([h](GestureState& s) { hold(s, h); });
      t.pointer(st.x, st.y).frames(1);
    }
  return t;
}

// The rig on dwell clicking alone: 800 ms at 10 frames a second, a dwell of 8
// frames, as drawn in dwell.h; the pointer starts at (500, 400).
struct DwellPlayer : Player {
  explicit DwellPlayer(int height = 1080, int width = 1920) : Player(dwell_args(), testing::Target::Dwell) {
    desk = FakeDesktop(500, 400, width, height);
    s.timing.fpsRealMean = 10.0;
    s.shared.screen_width = width;
    s.shared.screen_height = height;
  }
  static Args dwell_args() {
    Args a;
    a.dwellClick = 800;
    return a;
  }
  DwellPlayer& play(const std::vector<Stretch>& stretches) {
    Player::play(track(stretches));
    return *this;
  }
  // The pointer's lines: "10: press left".
  std::vector<std::string> events() const { return lines_with({"press", "release", "move", "scroll"}); }
};

using Events = std::vector<std::string>;
// Frames 0 and 1 rest at the start, frame 2 arrives at the new place and counts as moving, and
// frames 3 to 10 are the eight still ones. The click comes in the eighth.
const Events kLeftAt10{"10: press left", "10: release left"};

// The strip's button centres on a 1920 x 1080 screen.
constexpr double kStripY = 27;
// The five buttons are 54 pixels wide and start at x = 825. The second spans 879 to 933, so its
// centre is 906, and the others follow 54 apart.
constexpr double kRightX = 906, kDoubleX = 960, kDragX = 1014, kPauseX = 1068;

// From (600, 400) to the right, 2 pixels every second frame, as slow steps of
// the head mapping come.
std::vector<Stretch> creep() {
  // In the eight frames of a dwell this track covers 8 pixels. The table below shows 7 to be
  // outside the radius on a 1080-line screen, so the count starts again each time.
  std::vector<Stretch> track{{500, 400, 2}};
  for (int i = 0; i < 20; ++i) track.push_back({600.0 + 2 * i, 400, 2});
  return track;
}

TEST(DwellMachine, PointerTracks) {
  struct Row {
    const char* name;
    std::vector<Stretch> track;
    Events events;
    int height = 1080;
  } rows[] = {
      {"never moved: no click", {{500, 400, 40}}, {}},
      {"moved, then still: one click at the dwell time and none however long it rests",
       {{500, 400, 2}, {600, 400, 200}},
       kLeftAt10},
      {"jitter within the radius counts as still",
       {{500, 400, 2}, {600, 400, 1}, {603, 400, 1}, {598, 402, 1}, {600, 404, 1}, {604, 396, 1}, {601, 400, 20}},
       kLeftAt10},
      {"a step beyond the radius starts the count again",
       {{500, 400, 2}, {600, 400, 5}, {607, 400, 20}},
       {"15: press left", "15: release left"}},
      {"leaving and coming back: the count starts again from the return",
       {{500, 400, 2}, {600, 400, 5}, {800, 400, 1}, {900, 400, 1}, {600, 400, 20}},
       {"17: press left", "17: release left"}},
      {"a second click needs the pointer to leave the radius",
       {{500, 400, 2}, {600, 400, 20}, {650, 400, 20}},
       {"10: press left", "10: release left", "30: press left", "30: release left"}},
      {"creeping 2 pixels every second frame leaves the radius before each dwell ends", creep(), {}},
      {"the radius follows the screen: 10 pixels are still on a 2160-line screen",
       {{500, 400, 2}, {600, 400, 1}, {610, 400, 1}, {600, 400, 20}},
       kLeftAt10,
       2160},
      {"...and a move on a 1080-line screen",
       {{500, 400, 2}, {600, 400, 1}, {610, 400, 1}, {600, 400, 20}},
       {"12: press left", "12: release left"}},
      {"scroll mode blocks; the rest after it is no dwell",
       {{500, 400, 2}, {600, 400, 4, Hold::ScrollMode}, {600, 400, 30}},
       {}},
      {"a wink holding its button ends the dwell; after it the pointer has to move",
       {{500, 400, 2}, {600, 400, 5}, {600, 400, 10, Hold::Wink}, {600, 400, 3}, {700, 400, 20}},
       {"28: press left", "28: release left"}},
      {"a held pucker blocks", {{500, 400, 2}, {600, 400, 5}, {600, 400, 20, Hold::Pucker}}, {}},
      {"paused: nothing", {{500, 400, 2}, {600, 400, 30, Hold::Paused}, {700, 400, 30}}, {}},
      {"right click chosen on the strip, then left again",
       {{500, 400, 2}, {kRightX, kStripY, 10}, {500, 400, 10}, {600, 400, 10}},
       {"20: press right", "20: release right", "30: press left", "30: release left"}},
      {"double click chosen on the strip",
       {{500, 400, 2}, {kDoubleX, kStripY, 10}, {500, 400, 10}, {600, 400, 10}},
       {"20: press left", "20: release left", "20: press left", "20: release left", "30: press left",
        "30: release left"}},
      {"drag: press on the first dwell, release on the next, then left clicks",
       {{500, 400, 2}, {kDragX, kStripY, 10}, {500, 400, 10}, {600, 400, 10}, {700, 400, 10}},
       {"20: press left", "30: release left", "40: press left", "40: release left"}},
      {"a held drag is let go by a dwell on the strip too, which chooses nothing",
       {{500, 400, 2}, {kDragX, kStripY, 10}, {500, 400, 10}, {kRightX, kStripY, 10}, {600, 400, 10}},
       {"20: press left", "30: release left", "40: press left", "40: release left"}},
      {"the chosen type chosen again goes back to a left click",
       {{500, 400, 2}, {kRightX, kStripY, 10}, {kRightX + 4, 45, 10}, {500, 400, 10}},
       {"30: press left", "30: release left"}},
  };
  for (const Row& row : rows) {
    DwellPlayer d(row.height);
    d.play(row.track);
    EXPECT_EQ(d.events(), row.events) << row.name;
  }
}

TEST(DwellMachine, PauseOnTheStripPausesAndNothingMoreHappens) {
  DwellPlayer d;
  d.play({{500, 400, 2}, {kPauseX, kStripY, 8}});
  EXPECT_FALSE(d.s.paused);
  d.play({{kPauseX, kStripY, 1}});
  EXPECT_TRUE(d.s.paused);
  EXPECT_EQ(d.s.shared.strip.shownButton.load(), static_cast<int>(StripButton::Pause));
  d.play({{500, 400, 30}, {600, 400, 30}});
  EXPECT_TRUE(d.events().empty());
  EXPECT_EQ(d.s.dwell.phase, DwellPhase::Blocked);
}

TEST(DwellMachine, TheRingFillsAtThePointerAndGoesWithTheDwell) {
  DwellPlayer d;
  d.play({{500, 400, 2}, {600, 400, 1}});
  EXPECT_TRUE(d.desk.rings.empty());  // moving: no ring
  d.play({{601, 401, 7}});            // frames 3 to 9
  ASSERT_EQ(d.desk.rings.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i)
    EXPECT_EQ(d.desk.rings[i], (DwellRingRequest{true, 601, 401, (i + 1) / 8.0})) << i;
  d.play({{601, 401, 1}});  // the click takes the ring away
  ASSERT_EQ(d.desk.rings.size(), 8u);
  EXPECT_FALSE(d.desk.rings.back().visible);
  d.play({{601, 401, 20}});
  EXPECT_EQ(d.desk.rings.size(), 8u);  // resting after the click: no ring

  d.desk.rings.clear();
  d.play({{700, 400, 1}, {700, 400, 3}, {760, 400, 1}});  // moving on mid-dwell
  ASSERT_EQ(d.desk.rings.size(), 4u);
  EXPECT_FALSE(d.desk.rings.back().visible);
  d.desk.rings.clear();
  d.play({{760, 400, 3}, {760, 400, 1, Hold::Wink}});  // a block mid-dwell
  ASSERT_EQ(d.desk.rings.size(), 4u);
  EXPECT_FALSE(d.desk.rings.back().visible);
}

TEST(DwellMachine, CasesOfTheMachine) {
  // The drawing of gestures/dwell.h is the table.
  const auto cases = testing::drawn_cases("gestures/dwell.h");
  ASSERT_GE(cases.size(), 7u);
  for (const testing::DrawnCase& c : cases) {
    SCOPED_TRACE(c.diagram + "  (" + c.note + ")");
    DwellPlayer d;
    double x = 500, y = 400;
    d.Player::play(Timeline().drawing(c.diagram, [&](char ch, Timeline& t) {
      if (ch == 'M') x += 100;
      const bool jitter = ch == '~';
      const Hold h = ch == 'B' ? Hold::ScrollMode : Hold::None;
      t.then([h](GestureState& s) { hold(s, h); });
      t.pointer(jitter ? x + 3 : x, jitter ? y + 2 : y).frames(1);
    }));
    EXPECT_EQ(d.entered(MachineId::Dwell), c.expected);
    // A dwell that ends is a left click.
    std::size_t clicks = 0;
    for (const Transition& t : d.transitions) clicks += t.event == "Timeout";
    EXPECT_EQ(d.lines_with({"press left"}).size(), clicks);
  }
}

TEST(DwellMachine, TransitionsAreReportedWithTheirEvent) {
  DwellPlayer d;
  d.play({{500, 400, 2}, {kDragX, kStripY, 10}, {600, 400, 3, Hold::ScrollMode}, {600, 400, 1}});
  EXPECT_EQ(d.moves_of(MachineId::Dwell),
            (std::vector<std::string>{"2: Rest -Moved-> Moving", "3: Moving -Still-> Dwelling",
                                      "10: Dwelling -Timeout-> Rest", "12: Rest -Block-> Blocked",
                                      "15: Blocked -Unblock-> Rest"}));
  EXPECT_EQ(d.s.dwell.next, ClickType::Drag);
}

TEST(DwellMachine, AClickOnTheStripWindowChoosesButNotWhileADragIsHeld) {
  DwellPlayer d;
  d.s.shared.strip.stripClick = static_cast<int>(StripButton::Right);
  d.play({{500, 400, 1}});
  EXPECT_EQ(d.s.dwell.next, ClickType::Right);
  EXPECT_EQ(d.s.shared.strip.stripClick.load(), -1);  // taken
  EXPECT_EQ(d.s.shared.strip.shownButton.load(), static_cast<int>(StripButton::Right));

  d.s.shared.strip.stripClick = static_cast<int>(StripButton::Drag);
  d.play({{500, 400, 1}, {600, 400, 10}});
  EXPECT_TRUE(d.s.dwell.dragHeld);
  EXPECT_TRUE(d.s.shared.strip.shownDragHeld.load());
  d.s.shared.strip.stripClick = static_cast<int>(StripButton::Pause);
  d.play({{600, 400, 1}});
  EXPECT_FALSE(d.s.paused);
  EXPECT_EQ(d.events(), (Events{"10: press left"}));
}

// A dwell drag holding the left button when the camera is lost: let go with
// the stream, it holds nothing on the new one: a wink presses its button, and
// the next dwell clicks (it lets go of nothing).
TEST(DwellMachine, ADragHeldWhenTheCameraIsLostEndsWithTheStream) {
  Args args = testing::classic_args();
  args.dwellClick = 500;  // 15 frames at 30 a second
  Player p(args);
  p.play(Timeline().frames(15).frames(3, {.headX = 10.0}));
  p.play(Timeline().then([](GestureState& s) { s.dwell.next = ClickType::Drag; }).frames(20));
  ASSERT_EQ(p.buttons(), std::vector<std::string>{"32: press left"});
  ASSERT_TRUE(p.s.shared.strip.shownDragHeld.load());
  p.play(Timeline().camera_lost(2.0));
  EXPECT_FALSE(held_button(p.s));
  EXPECT_FALSE(p.s.shared.strip.shownDragHeld.load());
  p.clear();
  p.play(Timeline().frames(15).frames(3, {.leftEye = 0.0}).frames(5));
  p.play(Timeline().frames(3, {.headX = 10.0}).frames(20));
  EXPECT_EQ(p.buttons(), (std::vector<std::string>{"53: press left", "57: release left", "78: press left",
                                                   "78: release left"}));
  EXPECT_FALSE(held_button(p.s));
}

TEST(DwellMachine, OffAtZeroReadsNothing) {
  DwellPlayer d;
  d.args.dwellClick = 0;
  d.play({{500, 400, 2}, {600, 400, 30}});
  EXPECT_EQ(d.desk.reads, 0);
  EXPECT_TRUE(d.events().empty());
  EXPECT_TRUE(d.desk.rings.empty());
}

// The count is the time in seconds times the rate, and a fraction such as 1 * 12.5 becomes 13. It
// is at least 1, also for a rate that is zero, negative or NaN, and an infinite rate stops at the
// largest int.
TEST(DwellTime, FramesAtTheEstimatedRate) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    int ms;
    double fps;
    int frames;
  } cases[] = {{800, 30, 24},  {800, 29.99, 24}, {800, 29.9999999, 24}, {800, 10, 8}, {500, 30, 15},
               {1, 30, 1},     {800, 0, 1},      {800, nan, 1},         {800, -5, 1}, {800, inf, std::numeric_limits<int>::max()},
               {1000, 12.5, 13}};
  for (const Case& c : cases) EXPECT_EQ(dwell_frames(c.ms, c.fps), c.frames) << c.ms << " ms at " << c.fps;
}

// A button's side is a twentieth of the screen's height, 1080 / 20 = 54, and the row is centred:
// (1920 - 5 * 54) / 2 = 825.
TEST(ClickStrip, LayoutAtTheTopCentreAndHitTest) {
  const auto r = click_strip_layout(1920, 1080);
  EXPECT_EQ(r[0], (ScreenRect{825, 0, 54, 54}));
  EXPECT_EQ(r[4], (ScreenRect{1041, 0, 54, 54}));
  EXPECT_EQ(click_strip_layout(0, 0), r);          // unknown size: full HD
  EXPECT_EQ(click_strip_layout(800, 480)[0].width, 32);  // never smaller than 32
  EXPECT_EQ(strip_button_at(kRightX, kStripY, 1920, 1080), StripButton::Right);
  EXPECT_EQ(strip_button_at(879, 0, 1920, 1080), StripButton::Right);  // edges: left and top inside
  EXPECT_EQ(strip_button_at(878.5, 53.5, 1920, 1080), StripButton::Left);
  // Right and bottom edges lie outside: the last button ends at 1041 + 54 = 1095, and the row ends
  // at y = 54. Neighbours therefore share no point.
  EXPECT_EQ(strip_button_at(1095, 10, 1920, 1080), std::nullopt);
  EXPECT_EQ(strip_button_at(900, 54, 1920, 1080), std::nullopt);
}

}  // namespace
}  // namespace quorin
