// Whole face frames through the gesture engine on the test rig, with a
// recording desktop: what reaches the buttons, the scroll wheel and the
// feedback windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gestures/gestures.h"
#include "gestures/tests/rig.h"

namespace quorin {
namespace {

using testing::Face;
using testing::FakeDesktop;
using testing::make_face;

const std::string kRed = "tooltip '' #000000 #ff0000 500,400";
const std::string kTeal = "tooltip '' #000000 #25c0ab 500,400";

using testing::Player;
using testing::Timeline;

// The rig on the whole gesture engine, with the screen's size unknown.
struct Scenario : Player {
  // The classic rules, whatever the options say.
  explicit Scenario(Args a = {}) : Player(testing::classic_args(std::move(a))) {
    s.shared.screen_width = 0;
    s.shared.screen_height = 0;
  }
  // Runs `n` processed frames of the same face; returns the index of the last.
  int run(const Face& f, int n = 1) {
    play(Timeline().frames(n, f));
    return static_cast<int>(frame) - 1;
  }
  void frame_of(const LandmarkArray& lm) { play(Timeline().landmarks(1, lm)); }
  // Runs frames of `f` until `done` holds (at most `limit`); returns how many ran.
  template <class Pred>
  int run_until(const Face& f, Pred done, int limit = 100) {
    int n = 0;
    while (!done() && n < limit) {
      run(f);
      ++n;
    }
    return n;
  }
  // The desktop's log lines, each after its frame ("15: press left").
  const std::vector<std::string>& events() const { return log; }
  std::vector<std::string> events_with(const std::string& what) const { return lines_with({what}); }
};

const Face kOpen{};

TEST(FaceFrames, LeftWinkPressesAndReleasesTheLeftButton) {
  Scenario sc;
  sc.run(kOpen, 15);
  ASSERT_EQ(sc.s.eyesOpen, 10);
  ASSERT_EQ(sc.s.waitFrames, 0);
  sc.run({.leftEye = 0.0}, 5);  // frames 15 to 19
  sc.run(kOpen, 4);             // frames 20 to 23
  const std::vector<std::string> expected{
      "15: tooltip '' #000000 #00b600 500,400", "15: press left",
      "21: tooltip 'hide'   500,400", "21: release left"};
  EXPECT_EQ(sc.events(), expected);
  EXPECT_FALSE(sc.s.clicked);
  EXPECT_EQ(sc.s.eyesOpen, 10);
}

TEST(FaceFrames, RightWinkPressesTheRightButtonAndHoldsBackTheEyes) {
  Scenario sc;
  sc.run(kOpen, 15);
  sc.run({.rightEye = 0.0}, 3);
  sc.run(kOpen, 2);  // released in frame 19, which sets the wait
  EXPECT_EQ(sc.events_with("right"), (std::vector<std::string>{"15: press right", "19: release right"}));
  // A left wink right away: blocked in the release frame and the next 14 frames.
  sc.run({.leftEye = 0.0}, 14);
  EXPECT_EQ(sc.s.leftEye.Confirmation, 1);
  sc.run({.leftEye = 0.0});
  EXPECT_EQ(sc.s.leftEye.Confirmation, 2);
}

TEST(FaceFrames, BlinkPressesNothingAndHoldsBackWinksForASecond) {
  Scenario sc;
  sc.run(kOpen, 15);
  sc.run({.leftEye = 0.0, .rightEye = 0.0}, 3);  // frames 15 to 17
  EXPECT_EQ(sc.s.eyesOpen, 0);
  EXPECT_EQ(sc.s.waitFrames, 30);
  EXPECT_EQ(sc.s.leftEye.Confirmation, 1);
  EXPECT_EQ(sc.s.rightEye.Confirmation, 1);
  // The left eye stays closed: a wink straight after the blink.
  sc.run({.leftEye = 0.0});
  EXPECT_EQ(sc.s.eyesOpen, 3);
  sc.run({.leftEye = 0.0}, 28);  // up to frame 46: still waiting
  EXPECT_EQ(sc.s.leftEye.Confirmation, 1);
  EXPECT_TRUE(sc.events().empty());
  sc.run({.leftEye = 0.0});  // frame 47: the 30th after the blink counts
  EXPECT_EQ(sc.s.leftEye.Confirmation, 2);
}

TEST(FaceFrames, BlinkThenOpenEyesPressesNothing) {
  Scenario sc;
  sc.run(kOpen, 15);
  for (int i = 0; i < 3; ++i) {
    sc.run({.leftEye = 0.0, .rightEye = 0.0}, 4);
    sc.run(kOpen, 40);
  }
  EXPECT_TRUE(sc.events().empty());
  EXPECT_EQ(sc.s.eyesOpen, 10);
}

TEST(FaceFrames, PuckerPairEntersAndLeavesScrollMode) {
  Scenario sc;
  sc.run(kOpen, 15);
  const Face pucker{.kiss = 10.0};

  // First pucker: fires after ten frames, scroll mode starts at its release.
  EXPECT_EQ(sc.run_until(pucker, [&] { return sc.s.kiss.clicked; }), 10);
  EXPECT_EQ(sc.s.action, "pressScrollV");
  EXPECT_FALSE(sc.s.stopCursor);
  sc.run_until(kOpen, [&] { return !sc.s.kiss.clicked; });
  const int released = sc.frame - 1;
  EXPECT_EQ(sc.s.action, "scrollV");
  EXPECT_TRUE(sc.s.stopCursor);
  EXPECT_EQ(sc.events_with("tooltip"),
            (std::vector<std::string>{"24: " + kRed, std::to_string(released) + ": " + kTeal,
                                      std::to_string(released) + ": " + kTeal}));

  // Head down: one notch down per frame, the pointer stays; winks do nothing.
  sc.run({.headY = 20.0}, 5);
  EXPECT_EQ(sc.events_with("scroll 0 -1").size(), 5u);
  EXPECT_EQ(sc.events_with("scroll").size(), 5u);
  sc.run({.headY = 20.0, .leftEye = 0.0}, 3);
  EXPECT_EQ(sc.events_with("scroll").size(), 8u);
  sc.run(kOpen, 15);  // back at neutral: nothing more, and the wait runs out
  EXPECT_EQ(sc.events_with("scroll").size(), 8u);
  ASSERT_EQ(sc.s.waitFrames, 0);
  ASSERT_EQ(sc.s.eyesOpen, 10);
  const double left_mean = sc.s.leftEye.Mean;
  sc.run({.leftEye = 0.0}, 3);  // a wink that would fire at once outside scroll mode
  sc.run(kOpen, 2);
  EXPECT_TRUE(sc.events_with("press").empty());
  EXPECT_EQ(sc.s.leftEye.Mean, left_mean);
  EXPECT_EQ(sc.s.leftEye.Confirmation, 1);

  // Second pucker: red square in scroll mode, the mode ends at its release.
  sc.run_until(pucker, [&] { return sc.s.kiss.clicked; });
  EXPECT_EQ(sc.events().back(), std::to_string(sc.frame - 1) + ": " + kRed);
  EXPECT_TRUE(sc.s.stopCursor);
  // From the next frame on the scrolling stops, and the pointer still stands.
  const std::size_t before = sc.events().size();
  sc.run({.headY = 20.0, .kiss = 10.0}, 2);
  EXPECT_EQ(sc.events().size(), before);
  sc.run_until(kOpen, [&] { return !sc.s.kiss.clicked; });
  EXPECT_EQ(sc.events().back(), std::to_string(sc.frame - 1) + ": tooltip 'hide'   -,-");
  EXPECT_FALSE(sc.s.stopCursor);
  EXPECT_EQ(sc.s.action, "");

  // Out of scroll mode the head moves the pointer again and scrolls nothing.
  sc.run({.headY = 20.0}, 3);
  EXPECT_EQ(sc.events_with("scroll").size(), 8u);
  EXPECT_EQ(sc.events_with("move 0 44").size(), 3u);
  EXPECT_TRUE(sc.events_with("press").empty());
}

TEST(FaceFrames, BothEyesClosingWhileAWinkIsHeldKeepTheLevel) {
  Scenario sc;
  sc.run(kOpen, 15);
  sc.run({.leftEye = 0.0});                   // frame 15: the left button goes down
  sc.run({.leftEye = 0.0, .rightEye = 0.0}, 3);  // no blink while it is held
  EXPECT_EQ(sc.s.eyesOpen, 10);
  EXPECT_EQ(sc.s.waitFrames, 0);
  sc.run(kOpen, 3);
  EXPECT_EQ(sc.events_with("press"), std::vector<std::string>{"15: press left"});
  EXPECT_EQ(sc.events_with("release"), std::vector<std::string>{"20: release left"});
}

TEST(FaceFrames, WithHeadMovementOffGesturesStillWork) {
  Args args;
  args.mouseDetectionMode = 4;
  Scenario sc(args);
  sc.run({.headX = 30.0}, 15);
  sc.run({.headX = -30.0, .leftEye = 0.0}, 2);
  sc.run(kOpen, 3);
  EXPECT_TRUE(sc.events_with("move").empty());
  EXPECT_EQ(sc.events_with("left"), (std::vector<std::string>{"15: press left", "18: release left"}));
}

TEST(FaceFrames, CountdownFloorsEachCounterAtZero) {
  Scenario sc;
  sc.s.waitFrames = 3;
  sc.s.confirmationTimeout = 0;
  sc.run(kOpen);
  EXPECT_EQ(sc.s.waitFrames, 2);
  EXPECT_EQ(sc.s.confirmationTimeout, 0);
  sc.s.waitFrames = 0;
  sc.run(kOpen);
  EXPECT_EQ(sc.s.waitFrames, 0);
  EXPECT_EQ(sc.s.confirmationTimeout, 0);
}

// ---------------------------------------------------------------------------
// Real landmarks: MediaPipe's own output for a clip with two blinks.

std::vector<LandmarkArray> load_reference_frames(const std::string& path) {
  std::ifstream in(path);
  std::vector<LandmarkArray> frames;
  std::string line;
  const std::string key = "\"landmarks\":[[";
  while (std::getline(in, line)) {
    const auto at = line.find(key);
    if (at == std::string::npos) continue;
    const char* p = line.c_str() + at + key.size() - 1;
    LandmarkArray lm{};
    for (auto& point : lm)
      for (double& v : point) {
        while (*p == '[' || *p == ',' || *p == ']' || *p == ' ') ++p;
        char* end = nullptr;
        v = std::strtod(p, &end);
        if (end == p) return {};
        p = end;
      }
    frames.push_back(lm);
  }
  return frames;
}

TEST(FaceFrames, RealBlinksPressNothing) {
  const std::string path =
      std::string(QUORIN_SHARED_DIR) + "/testdata/reference/grid_bbaf2n.json";
  if (!std::ifstream(path)) GTEST_SKIP() << "shared test data not found: " << path;
  std::vector<LandmarkArray> frames = load_reference_frames(path);
  ASSERT_EQ(frames.size(), 75u);
  // Mirroring the camera image changes nothing here: the model labels the
  // points by how the face looks, so 469 stays the image-left iris.
  Args args;
  args.fps = 25;
  Scenario sc(args);
  bool closed = false;
  for (std::size_t i = 25; i < frames.size(); ++i) {  // after warm-up at 25 frames per second
    sc.frame_of(frames[i]);
    closed = closed || sc.s.eyesOpen == 0;
  }
  EXPECT_TRUE(closed) << "the blinks at frames 42-46 and 50-55 were not seen";
  EXPECT_TRUE(sc.events_with("press").empty());
  EXPECT_TRUE(sc.events_with("tooltip").empty());  // no pucker either
  EXPECT_FALSE(sc.s.clicked);
}

// Dwell clicking beside the winks: a click where the head comes to rest, none
// while a wink holds the button nor after it until the pointer has moved, and
// without the option nothing but the wink.
TEST(FaceFrames, DwellClickBesideAWink) {
  for (const int dwell : {500, 0}) {
    Args a;
    a.dwellClick = dwell;
    Scenario sc(a);
    sc.run(kOpen, 15);               // frames 0 to 14: resting where it started
    sc.run({.headX = 10.0}, 3);      // 15 to 17: 11 pixels a frame to the right
    sc.run(kOpen, 2);                // 18, 19: still
    sc.run({.leftEye = 0.0}, 5);     // 20 to 24: a wink holds the left button
    sc.run(kOpen, 30);               // 25 to 54: released at 26, then resting
    sc.run({.headX = 10.0}, 2);      // 55, 56
    sc.run(kOpen, 20);               // 57 to 76: a dwell of 15 frames at 30 a second
    std::vector<std::string> expected{"20: press left", "26: release left"};
    if (dwell > 0) expected.insert(expected.end(), {"71: press left", "71: release left"});
    EXPECT_EQ(sc.events_with(" left"), expected) << dwell;
  }
}

}  // namespace
}  // namespace quorin
