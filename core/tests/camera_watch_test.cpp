// Camera trouble through the processing loop with stand-ins for the camera, its
// probe and the desktop: what is said while the camera cannot be used, "Ready"
// only once frames come, and a lost camera that comes back starting tracking
// afresh with no button left held.
#include "core/camera_watch.h"

#include <cerrno>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/camera_fakes.h"
#include "testing/engine_fakes.h"
#include "testing/fakes.h"

namespace quorin {
namespace {

using testing::FakeCaptureDevice;
using testing::FakeDesktop;
using testing::ScriptedFaceMesh;

// A probe that answers from a script; once the script is used up it says the
// camera is missing and stops the program, which ends the loop.
class ScriptedProbe final : public CameraProbe {
 public:
  explicit ScriptedProbe(std::atomic<bool>& running) : running_(running) {}
  CameraStatus probe() override {
    ++calls;
    if (answers.empty()) {
      running_ = false;
      return {CameraProblem::NotFound, "/dev/video0", ENOENT};
    }
    CameraStatus s = answers.front();
    answers.pop_front();
    return s;
  }
  std::deque<CameraStatus> answers;
  int calls = 0;

 private:
  std::atomic<bool>& running_;
};

CameraStatus status(CameraProblem p, int error = 0) { return {p, "/dev/video0", error}; }

// The program's camera side: each open of the device takes the next entry of
// `opens` (its number of frames before reads fail; -1: it does not open).
struct CameraRig {
  Args args;
  StandaloneGestureState state;
  FakeDesktop desktop;
  ScriptedProbe probe{state.shared.running};
  std::deque<int> opens;
  int opened = 0;
  std::unique_ptr<WebcamSource> source;
  std::ostringstream err;
  std::unique_ptr<CameraWatch> watch;
  int sleeps = 0;
  std::vector<FrameReport> reports;
  std::function<void()> face_frame = [] {};
  double now = 0.0;

  explicit CameraRig(std::deque<int> device_opens) : opens(std::move(device_opens)) {
    args.fps = 2;  // two face frames of warm-up at the clock's 2 frames a second
    args.autoBrightness = false;
    init_tracker_state(state, args);
    state.shared.screen_height = 800;
    source = std::make_unique<WebcamSource>(
        WebcamSource::DeviceOpener([this]() -> std::unique_ptr<CaptureDevice> {
          ++opened;
          auto d = std::make_unique<FakeCaptureDevice>();
          const int frames = opens.empty() ? -1 : opens.front();
          if (!opens.empty()) opens.pop_front();
          d->opened = frames >= 0;
          for (int i = 0; i < frames; ++i) d->frames.push_back(cv::Mat(2, 2, CV_8UC3, cv::Scalar(i, 0, 0)));
          return d;
        }),
        2, 2, args.fps, 0, 75, false);
    watch = std::make_unique<CameraWatch>(probe, *source, desktop, err, state.shared.running, state.shared.screen_height);
    watch->sleep = [this](std::chrono::milliseconds) {
      ++sleeps;
      desktop.log.push_back("sleep");
    };
  }

  // Start-up as the program does it, then the loop until it ends.
  void run() {
    if (!watch->check_at_start()) desktop.log.push_back("no camera at start");
    state.shared.running = true;
    ProcessingLoop loop{state, args, *source, desktop, desktop};
    loop.clock = [this] { return now += 0.5; };
    loop.open_model = [] {
      return std::make_unique<ScriptedFaceMesh>(
          [](const facemesh::ImageView&) -> std::optional<facemesh::FaceLandmarks> {
            return testing::uniform_face();
          });
    };
    loop.face_frame = [this](const LandmarkArray&, const FrameTiming&) { face_frame(); };
    loop.on_frame = [this](const FrameReport& r) {
      reports.push_back(r);
      desktop.log.push_back(r.processed ? "frame" : "warm-up frame");
    };
    loop.camera_recovery = watch.get();
    mediapipe_processing(loop);
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const TooltipRequest& t : desktop.tooltips) out.push_back(t.text);
    return out;
  }
  std::vector<std::string> err_lines() const {
    std::vector<std::string> out;
    std::istringstream in(err.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

// Whatever keeps the camera away is said once while it lasts, in the user's
// words and in one line naming the cause; "Ready" comes with the first frame.
TEST(CameraWatch, TroubleIsSaidOnceEachAndReadyComesWithTheFirstFrame) {
  struct Case {
    std::string name;
    std::deque<int> opens;
    std::vector<CameraStatus> answers;
    std::vector<std::string> log;  // feedback, frames and waits, in order
    std::vector<std::string> err_parts;  // one per line
  };
  const std::string no_camera = "tooltip 'No camera found' #000000 #ff9a00 center,center";
  const std::string busy = "tooltip 'The camera is in use by another program' #000000 #ff9a00 center,center";
  const std::string permission = "tooltip 'No permission to use the camera' #000000 #ff9a00 center,center";
  const std::string no_pictures = "tooltip 'The camera sends no pictures' #000000 #ff9a00 center,center";
  const std::string ready = "tooltip 'Ready' #000000 #00b600 center,400";
  CameraStatus held = status(CameraProblem::Busy, EBUSY);
  held.holders = {"videocall (process 42)"};
  CameraStatus denied = status(CameraProblem::NoPermission, EACCES);
  denied.group = "video";
  const Case cases[] = {
      {"plugged in after the start",
       {-1, 1},
       {status(CameraProblem::NotFound, ENOENT), status(CameraProblem::NotFound, ENOENT),
        status(CameraProblem::NotFound, ENOENT), status(CameraProblem::None)},
       {no_camera, "no camera at start", "sleep", "sleep", ready, "warm-up frame", no_camera, "sleep"},
       {"/dev/video0: not found (No such file or directory)", "/dev/video0: ready",
        "/dev/video0: not found"}},
      {"busy, then no permission, then free",
       {-1, 1},
       {held, held, denied, status(CameraProblem::None)},
       {busy, "no camera at start", "sleep", permission, "sleep", ready, "warm-up frame", no_camera, "sleep"},
       {"held by videocall (process 42)", "join the group video", "/dev/video0: ready",
        "/dev/video0: not found"}},
      {"opens but sends nothing, then works",
       {0, 1},
       {status(CameraProblem::None), status(CameraProblem::None)},
       {no_pictures, "sleep", ready, "warm-up frame", no_camera, "sleep"},
       {"/dev/video0: sends no pictures", "/dev/video0: ready", "/dev/video0: not found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraRig rig(c.opens);
    rig.probe.answers.assign(c.answers.begin(), c.answers.end());
    rig.run();
    EXPECT_EQ(rig.desktop.log, c.log);
    const std::vector<std::string> lines = rig.err_lines();
    ASSERT_EQ(lines.size(), c.err_parts.size()) << rig.err.str();
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_NE(lines[i].find(c.err_parts[i]), std::string::npos) << lines[i];
    EXPECT_TRUE(rig.probe.answers.empty());
  }
}

// A camera that works from the start: no probe, and "Ready" is the program's
// own start-up message, not the watch's.
TEST(CameraWatch, WorkingCameraIsLeftAlone) {
  CameraRig rig({3});
  EXPECT_TRUE(rig.watch->check_at_start());
  EXPECT_EQ(rig.probe.calls, 0);
  EXPECT_TRUE(rig.desktop.tooltips.empty());
  EXPECT_EQ(rig.err.str(), "");
}

// Lost while a wink holds a button and a pucker confirms a pause: the button
// is let go at once, the pucker no longer counts, and the camera's return
// starts a new warm-up with no neutral pose and no gesture state.
TEST(CameraWatch, LostCameraLetsGoOfTheButtonAndComesBackWithANewWarmUp) {
  CameraRig rig({4, 3});
  rig.probe.answers = {status(CameraProblem::None)};  // back at the first probe
  std::vector<std::string> seen;  // state at each processed frame, before the step
  rig.face_frame = [&rig, &seen] {
    GestureState& s = rig.state;
    seen.push_back(std::string(s.head.zeroPointX2 ? "neutral" : "no neutral") + (s.clicked ? " held" : "") +
                   (s.pause.state == PauseState::Confirming ? " confirming" : ""));
    s.head.zeroPointX2 = 0.25;
    s.pause.state = PauseState::Confirming;  // a pucker in a corner is pausing
    s.pause.pucker_since = s.timing.frame_time;
    s.leftEye.clicked = true;  // a wink holds the left button
    s.clicked = true;
    s.action = "scrollV";
    s.stopCursor = true;
  };
  rig.run();
  std::vector<bool> processed;
  for (const FrameReport& r : rig.reports) processed.push_back(r.processed);
  EXPECT_EQ(processed, (std::vector<bool>{false, false, true, true, false, false, true}));
  EXPECT_EQ(seen, (std::vector<std::string>{"no neutral", "neutral held confirming", "no neutral"}));
  EXPECT_EQ(rig.state.pause.state, PauseState::Active);
  // Released at each loss, never twice, and before anything is said.
  EXPECT_EQ(rig.desktop.lines("release"), (std::vector<std::string>{"release left", "release left"}));
  EXPECT_EQ(rig.texts(), (std::vector<std::string>{"hide", "Ready", "hide", "No camera found"}));
  EXPECT_EQ(rig.opened, 2);  // at the start and at the return
  EXPECT_FALSE(rig.state.clicked);
  EXPECT_EQ(rig.state.action, "");
}

// The user's "q" in the preview window ends the loop as before: no waiting.
TEST(CameraWatch, QuitKeyEndsTheLoopWithoutWaiting) {
  CameraRig rig({5});
  auto window = std::make_shared<testing::FakePreviewOutput>();
  window->quit_keys = {false, true};
  rig.source->set_preview_output(window);
  rig.run();
  EXPECT_EQ(rig.reports.size(), 1u);
  EXPECT_EQ(rig.probe.calls, 0);
  EXPECT_TRUE(rig.desktop.tooltips.empty());
}

}  // namespace
}  // namespace quorin
