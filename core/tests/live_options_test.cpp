// Options changed while the loop runs: a whole new record posted by the
// settings window is taken at the top of the next frame, and what a change
// needs is done there; a replay of a real recording runs while records are
// posted from another thread (run under the sanitizer build).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "core/live_options.h"
#include "core/processing_loop.h"
#include "gestures/recognizer.h"
#include "testing/camera_fakes.h"
#include "testing/engine_fakes.h"
#include "testing/fakes.h"

namespace quorin {
namespace {

using testing::FakeCaptureDevice;
using testing::FakeDesktop;

TEST(LiveOptions, ANewRecordReachesTheLoopOnTheNextFrame) {
  Args args;
  args.autoBrightness = false;
  args.fps = 30;
  StandaloneGestureState state;
  init_tracker_state(state, args);
  state.shared.running = true;
  auto dev = std::make_unique<FakeCaptureDevice>();
  for (int i = 0; i < 60; ++i) dev->frames.push_back(cv::Mat(2, 2, CV_8UC3, cv::Scalar(i, 1, 2)));
  WebcamSource source(std::move(dev), 2, 2, 30, 0, 75, false);
  FakeDesktop desktop;
  OptionsMailbox mailbox(args);

  ProcessingLoop loop{state, args, source, desktop, desktop};
  loop.options = &mailbox;
  double t = 0.0;
  loop.clock = [&t] { return t += 1.0 / 30; };
  loop.open_model = [] {
    return std::make_unique<testing::ScriptedFaceMesh>(
        [](const facemesh::ImageView&) { return testing::uniform_face(); });
  };
  loop.face_frame = [](const LandmarkArray&, const FrameTiming&) {};
  std::vector<long long> previews;
  long long frame = -1;
  loop.preview = [&](cv::Mat&, const LandmarkArray&) { previews.push_back(frame); };
  long long posted_at = -1;
  loop.on_frame = [&](const FrameReport& r) {
    frame = r.index + 1;  // the index the next frame will have
    // Past the warm-up: the preview is turned on after this frame.
    if (r.processed && posted_at < 0) {
      Args next = args;
      next.view = 1;
      mailbox.post(next);
      posted_at = r.index;
    }
  };
  mediapipe_processing(loop);
  ASSERT_GE(posted_at, 0);
  ASSERT_FALSE(previews.empty());
  EXPECT_EQ(previews.front(), posted_at + 1);
  EXPECT_EQ(previews.size(), static_cast<std::size_t>(59 - posted_at));
}

TEST(LiveOptions, ChangesTakeEffectWithoutANewWarmUp) {
  Args old;
  StandaloneGestureState s;
  init_tracker_state(s, old);
  FakeDesktop desktop;
  s.head.zeroPointX2 = 10.0;
  s.head.zeroPointY2 = 4.0;
  s.head.mousePointXabs = s.head.mousePointYabs = 0.0;

  // The speed in mode 1 scales the neutral pose with the head's raw values.
  Args faster = old;
  faster.mouseSpeedX = 80;
  faster.mouseSpeedY = 20;
  apply_new_options(s, old, faster, desktop, desktop, nullptr, {});
  EXPECT_DOUBLE_EQ(*s.head.zeroPointX2, 20.0);
  EXPECT_DOUBLE_EQ(*s.head.zeroPointY2, 2.0);

  // A gesture option: the held button is let go, gestures start from rest.
  s.leftEye.created = true;
  s.leftEye.clicked = true;
  s.clicked = true;
  Args no_left = faster;
  no_left.enableLeftEye = false;
  apply_new_options(s, faster, no_left, desktop, desktop, nullptr, {});
  EXPECT_EQ(desktop.pointer_log(), (std::vector<std::string>{"release left"}));
  EXPECT_FALSE(s.clicked);
  EXPECT_DOUBLE_EQ(s.leftEye.value.value_or(0), 1.0);  // a disabled eye reads as open
  EXPECT_DOUBLE_EQ(*s.head.zeroPointX2, 20.0);               // the neutral pose stays
}

// A recogniser that counts its restarts.
struct CountingRecognizer final : GestureRecognizer {
  std::string_view mode() const override { return "classic"; }
  void face_frame(GestureState&, const Args&, const LandmarkArray&, PointerAccess&, Feedback&, bool,
                  GestureTrace&) override {}
  void restart() override { ++restarts; }
  int restarts = 0;
};

// Every change of a gesture option starts the recogniser afresh (it may hold
// an eye whose button was let go); one of the mode makes a new one. Scroll
// mode ends with its square.
TEST(LiveOptions, EveryGestureChangeStartsTheRecogniserAfresh) {
  Args old = [] {
    Args a;
    a.gestureMode = "classic";
    return a;
  }();
  StandaloneGestureState s;
  init_tracker_state(s, old);
  FakeDesktop desktop;
  auto recogniser = std::make_shared<CountingRecognizer>();
  s.gestures = recogniser;
  s.action = "scrollV";
  s.stopCursor = true;
  const std::function<void(Args&)> changes[] = {[](Args& a) { a.enableKiss = !a.enableKiss; },
                                                [](Args& a) { a.enableRightEye = !a.enableRightEye; },
                                                [](Args& a) { a.dwellClick = 700; }};
  int expected = 0;
  for (const auto& change : changes) {
    Args next = old;
    change(next);
    apply_new_options(s, old, next, desktop, desktop, nullptr, {});
    EXPECT_EQ(s.gestures, recogniser);
    EXPECT_EQ(recogniser->restarts, ++expected);
    old = next;
  }
  EXPECT_EQ(s.action, "");
  EXPECT_EQ(desktop.log, std::vector<std::string>{"tooltip 'hide'   -,-"});
  Args adaptive = old;
  adaptive.gestureMode = "adaptive";
  apply_new_options(s, old, adaptive, desktop, desktop, nullptr, {});
  EXPECT_EQ(s.gestures, nullptr);
}

// A camera option reopens the camera on a new stream, as the camera that comes
// back after a loss: the held button let go, tracking, the warm-up and the
// brightness probe afresh, and the first interval timed from the reopening.
TEST(LiveOptions, ACameraChangeStartsANewStreamTimedFromTheReopening) {
  Args args;
  args.fps = 4;  // frames 0.25 s apart keep the estimate at 4 exactly
  StandaloneGestureState state;
  init_tracker_state(state, args);
  state.shared.running = true;
  auto dev = std::make_unique<FakeCaptureDevice>();
  for (int i = 0; i < 40; ++i) dev->frames.push_back(cv::Mat(8, 8, CV_8UC3, cv::Scalar(i, 1, 2)));
  WebcamSource source(std::move(dev), 8, 8, 4, 0, 75, false);
  FakeDesktop desktop;
  OptionsMailbox mailbox(args);
  ProcessingLoop loop{state, args, source, desktop, desktop};
  loop.options = &mailbox;
  double t = 0.0;
  loop.clock = [&t] { return t += 0.25; };
  loop.open_model = [] {
    return std::make_unique<testing::ScriptedFaceMesh>(
        [](const facemesh::ImageView&) { return testing::uniform_face(); });
  };
  loop.face_frame = [&](const LandmarkArray&, const FrameTiming&) {
    state.head.zeroPointX2 = state.head.zeroPointY2 = 1.0;
  };
  std::vector<int> reopened;
  loop.reopen_camera = [&](const Args& a) {
    reopened.push_back(a.webcamx);
    EXPECT_FALSE(state.head.zeroPointX2 || state.leftEye.clicked);  // tracking starts afresh
    t += 100.0;  // the new stream takes a long time to open
    return true;
  };
  std::vector<FrameReport> reports;
  long long posted_at = -1;
  loop.on_frame = [&](const FrameReport& r) {
    reports.push_back(r);
    if (r.processed && r.brightness_frames == 2 && posted_at < 0) {
      state.leftEye.clicked = true;  // a wink holds the left button
      Args next = args;
      next.webcamx = 1280;
      mailbox.post(next);
      posted_at = r.index;
    }
  };
  mediapipe_processing(loop);
  ASSERT_GE(posted_at, 0);
  ASSERT_LT(posted_at + 1, static_cast<long long>(reports.size()));
  EXPECT_EQ(reopened, std::vector<int>{1280});
  EXPECT_EQ(desktop.pointer_log(), (std::vector<std::string>{"release left"}));
  const FrameReport& first = reports[posted_at + 1];
  EXPECT_EQ(first.timing.fpsReal, 4);
  EXPECT_DOUBLE_EQ(first.timing.fpsRealMean, 4.0);
  EXPECT_EQ(first.warm_up_frames, 0);
  EXPECT_FALSE(first.processed);
  EXPECT_EQ(first.brightness_frames, 1);
}

// The set-up's neutral pose (raw values at speed 1) becomes the head mapping's
// at the speeds in force, once; where it cannot, the next frame's pose is taken.
TEST(LiveOptions, APostedNeutralPoseIsTakenOnceAtTheSpeedsInForce) {
  Args args;
  args.mouseSpeedX = 40;
  args.mouseSpeedY = 30;
  StandaloneGestureState s;
  init_tracker_state(s, args);
  s.head.zeroPointX2 = s.head.zeroPointY2 = 1.0;
  NeutralPoseRequest request;
  take_neutral_pose(request, s, args);  // nothing posted
  EXPECT_EQ(s.head.zeroPointX2, 1.0);
  request.post({0.1, 0.05});
  request.post({0.2, 0.1});  // the newer one
  take_neutral_pose(request, s, args);
  EXPECT_DOUBLE_EQ(s.head.zeroPointX2.value_or(0), 8.0);
  EXPECT_DOUBLE_EQ(s.head.zeroPointY2.value_or(0), 3.0);
  s.head.zeroPointX2 = 5.0;
  take_neutral_pose(request, s, args);  // taken already
  EXPECT_EQ(s.head.zeroPointX2, 5.0);

  struct Case {
    int mode;
    std::array<double, 2> pose;
  };
  for (const Case c : {Case{2, {0.1, 0.1}}, Case{1, {std::nan(""), 0.1}}, Case{1, {0.1, 1e308}}}) {
    Args a = args;
    a.mouseDetectionMode = c.mode;
    s.head.zeroPointX2 = s.head.zeroPointY2 = 1.0;
    request.post(c.pose);
    take_neutral_pose(request, s, a);
    EXPECT_FALSE(s.head.zeroPointX2 || s.head.zeroPointY2) << "mode " << c.mode << " pose " << c.pose[0] << "," << c.pose[1];
  }
}

TEST(LiveOptions, AReplayRunsWhileRecordsArePostedFromAnotherThread) {
  const std::filesystem::path video = std::filesystem::path(QUORIN_SHARED_DIR) / "testdata/videos/grid_bbaf2n.mp4";
  if (!std::filesystem::exists(video)) GTEST_SKIP() << "no recording at " << video;
  Args args;
  args.autoBrightness = true;
  args.dwellClick = 600;
  StandaloneGestureState state;
  init_tracker_state(state, args);
  state.shared.running = true;
  VideoFileSource source(video.string(), true);
  FakeDesktop desktop;
  OptionsMailbox mailbox(args);
  LiveView live;
  live.wanted = true;
  live.picture_wanted = true;
  ProcessingLoop loop{state, args, source, desktop, desktop};
  loop.options = &mailbox;
  loop.live_view = &live;
  // The frames' own clock, as a replay keeps it: the recording is read faster
  // than it was taken.
  double t = 0.0;
  loop.clock = [&t] { return t += 1.0 / 25; };
  std::atomic<int> processed{0};
  loop.on_frame = [&](const FrameReport& r) {
    if (r.processed) ++processed;
  };
  std::atomic<bool> done{false};
  std::thread replay([&] {
    mediapipe_processing(loop);
    done = true;
  });
  int posts = 0, pictures = 0;
  while (!done) {
    Args next = args;
    next.mouseSpeedX = 20 + posts % 40;
    next.mouseSpeedY = 60 - posts % 40;
    next.minimalMouseMoveX = posts % 5;
    next.slowMouseMoveY = 5 + posts % 7;
    next.gestureMode = (posts / 50) % 2 ? "adaptive" : "classic";
    next.enableLeftEye = posts % 3 != 0;
    next.enableKiss = posts % 4 != 0;
    next.dwellClick = (posts / 20) % 2 ? 0 : 600;
    next.autoBrightness = posts % 2 == 0;
    mailbox.post(next);
    ++posts;
    if (const auto snap = live.latest(); snap && snap->picture) {
      ++pictures;
      EXPECT_EQ(snap->picture->rgb.size(), std::size_t(snap->picture->width) * snap->picture->height * 3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  replay.join();
  EXPECT_GT(processed.load(), 20);
  EXPECT_GT(posts, 100);
  EXPECT_GT(pictures, 0);
  // Nothing is left pressed.
  int pressed = 0;
  for (const std::string& l : desktop.pointer_log()) pressed += l.rfind("press", 0) == 0 ? 1 : l.rfind("release", 0) == 0 ? -1 : 0;
  EXPECT_EQ(pressed, 0);
}

}  // namespace
}  // namespace quorin
