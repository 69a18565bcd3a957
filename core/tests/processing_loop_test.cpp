#include "core/processing_loop.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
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
using testing::FakePreviewOutput;
using testing::ScriptedFaceMesh;

// Frames are 2 × 2 pixels whose first sample holds the frame's index, and
// whose samples are (index, 1, 2) so that a channel swap shows.
cv::Mat indexed_frame(int i) { return cv::Mat(2, 2, CV_8UC3, cv::Scalar(i, 1, 2)); }

// A loop over scripted frames, a face engine that finds a face in the frames
// listed in `faces`, and a clock that returns the listed times in turn.
struct LoopRig {
  Args args;
  StandaloneGestureState state;
  FakeCaptureDevice* device = nullptr;
  std::unique_ptr<WebcamSource> source;
  FakeDesktop desktop;  // the pointer and the feedback windows
  std::vector<std::string> events;
  std::vector<bool> faces;            // by frame index; missing means a face
  std::vector<double> times;          // clock readings in order
  std::vector<FrameReport> reports;
  std::vector<std::pair<std::optional<int>, double>> rates;  // fpsReal, fpsRealMean per frame
  std::vector<int> timeouts;  // confirmationTimeout per frame
  std::vector<size_t> notes_seen;  // notes posted by the end of each frame
  std::vector<int> brightness_counts;  // the brightness probe's count per frame
  std::vector<double> without_face;    // seconds_without_face per frame
  FaceSearch::Timing face_search;
  std::vector<cv::Vec3b> model_pixels;  // first pixel of each frame the model saw
  int closes = 0;
  size_t clock_calls = 0;
  bool engine_tracks = true;  // what the engine's tracking() says
  std::function<void(const LandmarkArray&, const FrameTiming&)> face_frame = [this](const LandmarkArray&, const FrameTiming&) {
    events.push_back("face_frame");
  };
  std::function<void(cv::Mat&, const LandmarkArray&)> preview = [this](cv::Mat&, const LandmarkArray&) {
    events.push_back("preview");
  };

  explicit LoopRig(int frames, int fps = 30) {
    args.fps = fps;
    args.autoBrightness = false;
    auto dev = std::make_unique<FakeCaptureDevice>();
    device = dev.get();
    for (int i = 0; i < frames; ++i) dev->frames.push_back(indexed_frame(i));
    source = std::make_unique<WebcamSource>(std::move(dev), 2, 2, fps, 0, 75, false);
  }

  void run() {
    init_tracker_state(state, args);
    state.shared.running = true;
    run_again();
  }
  void run_again() {
    ProcessingLoop loop{state, args, *source, desktop, desktop};
    loop.clock = [this] {
      events.push_back("clock");
      const size_t i = clock_calls++;
      return i < times.size() ? times[i] : times.back() + double(i - times.size() + 1);
    };
    loop.open_model = [this] {
      events.push_back("open");
      auto engine = std::make_unique<ScriptedFaceMesh>(
          [this](const facemesh::ImageView& v) -> std::optional<facemesh::FaceLandmarks> {
            events.push_back("infer");
            model_pixels.push_back({v.data[0], v.data[1], v.data[2]});
            const int index = args.webcamToRGB ? v.data[2] : v.data[0];
            if (size_t(index) < faces.size() && !faces[index]) return std::nullopt;
            return testing::uniform_face();
          },
          &closes);
      engine->tracks = engine_tracks;
      return engine;
    };
    loop.face_frame = face_frame;
    loop.preview = preview;
    loop.face_search = face_search;
    loop.on_frame = [this](const FrameReport& r) {
      reports.push_back(r);
      rates.emplace_back(r.timing.fpsReal, r.timing.fpsRealMean);
      timeouts.push_back(state.confirmationTimeout);
      notes_seen.push_back(desktop.notes.size());
      brightness_counts.push_back(r.brightness_frames);
      without_face.push_back(r.seconds_without_face);
    };
    mediapipe_processing(loop);
  }
};

TEST(ProcessingLoopTest, StepsRunInTheirOrderOnTheSameModel) {
  LoopRig rig(2, 1);  // fps 1: one face frame of warm-up
  rig.args.view = 1;
  rig.args.autoBrightness = true;
  rig.times = {0.0, 1.0, 2.0};
  rig.run();
  // The clock is read before the model opens. Frame 0: warm-up. Frame 1: the
  // brightness count (2) exceeds the mean (1), so the probe's inference comes
  // before the frame-rate estimate and the main inference; then the gesture
  // steps and the preview.
  const std::vector<std::string> want = {
      "clock", "open",
      "clock", "infer",
      "infer", "clock", "infer", "face_frame", "preview",
  };
  EXPECT_EQ(rig.events, want);
  EXPECT_EQ(rig.closes, 1);
}

TEST(ProcessingLoopTest, FrameRateEstimate) {
  // Each row: the time of a frame and the estimate after it, at fps 30 with
  // the thread started at time 0.
  struct Row {
    double time;
    std::optional<int> fpsReal;
    double mean;
  };
  const double m1 = 30.0 * 10 / 11;  // first frame 1.5 s after the start
  const double m2 = (30 + 10 * m1) / 11;
  const double m3 = (29 + 10 * m2) / 11;
  const double m4 = (0 + 10 * m3) / 11;
  const std::vector<Row> rows = {
      {1.5, 0, m1},                   // the first interval includes the model's opening
      {1.5 + 1.0 / 30 - 1e-9, 30, m2},  // a steady 30 per second
      {1.5 + 2.0 / 30 + 1e-4, 29, m3},  // a little longer than 1/30 s
      {1.5 + 2.0 / 30 + 1e-4, 29, m3},  // equal frame times keep the estimate
      {5.0, 0, m4},                   // longer than 1 s: the mean falls by 10/11
  };
  LoopRig rig(int(rows.size()));
  rig.times = {0.0};
  for (const Row& r : rows) rig.times.push_back(r.time);
  rig.run();
  ASSERT_EQ(rig.rates.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rig.rates[i].first, rows[i].fpsReal) << "frame " << i;
    EXPECT_DOUBLE_EQ(rig.rates[i].second, rows[i].mean) << "frame " << i;
  }

  LoopRig equal_first(1);  // equal times before any rate: fpsReal stays unset
  equal_first.times = {2.0, 2.0};
  equal_first.run();
  EXPECT_EQ(equal_first.rates.at(0).first, std::nullopt);
  EXPECT_EQ(equal_first.rates.at(0).second, 30.0);
}

TEST(ProcessingLoopTest, WarmUpCountsOnlyFramesWithAFace) {
  // fps 3 and frames 1/3 s apart keep fpsReal at 3 and the mean at 3, so three
  // face frames pass in warm-up; frames without a face neither count nor run a
  // later step.
  LoopRig rig(8, 3);
  rig.faces = {false, true, false, true, false, true, true, true};
  rig.times = {0.0};
  for (int i = 1; i <= 8; ++i) rig.times.push_back(i * (1.0 / 3 - 1e-6));
  rig.run();
  std::vector<bool> processed;
  for (const FrameReport& r : rig.reports) processed.push_back(r.processed);
  EXPECT_EQ(processed, (std::vector<bool>{false, false, false, false, false, false, true, true}));
  EXPECT_EQ(rig.reports.back().warm_up_frames, 3);
  EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "face_frame"), 2);
  EXPECT_EQ(rig.reports.at(2).face, false);
  EXPECT_EQ(rig.reports.at(3).face, true);
}

TEST(ProcessingLoopTest, GestureStepsCountTheWaitCountersDownOnFaceFramesOnly) {
  LoopRig rig(6, 1);
  rig.face_frame = nullptr;  // the gesture engine's own steps
  rig.args.enableLeftEye = rig.args.enableRightEye = rig.args.enableKiss = false;
  rig.faces = {true, true, true, false, true, true};  // the first is the warm-up's
  rig.times = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  init_tracker_state(rig.state, rig.args);
  rig.state.shared.running = true;
  rig.state.confirmationTimeout = 3;
  rig.state.waitFrames = 0;
  rig.run_again();
  // Kept through the warm-up, 3 → 2 → 1, kept by the frame without a face, → 0,
  // and it stays at 0.
  EXPECT_EQ(rig.timeouts, (std::vector<int>{3, 2, 1, 1, 0, 0}));
  EXPECT_GE(rig.state.waitFrames, 0);
}

TEST(ProcessingLoopTest, AfterTwoSecondsWithoutAFaceOnlySomeFramesGoToTheEngine) {
  // 30 frames a second: a face for 2 s (frames 0 to 59), none for 3 s (60 to
  // 149), the face again for 2 s (150 to 209). The same scene runs through a
  // loop that gives every frame to the engine, as it did before it learnt to
  // look less often.
  const int frames = 210, back = 150;
  auto scene = [&](bool every_frame, bool paused = false) {
    auto rig = std::make_unique<LoopRig>(frames, 30);
    rig->args.autoBrightness = true;
    rig->faces.assign(frames, true);
    for (int i = 60; i < back; ++i) rig->faces[i] = false;
    for (int i = 0; i <= frames; ++i) rig->times.push_back(i / 30.0);
    if (every_frame) rig->face_search.grace = 1e9;
    ::testing::internal::CaptureStdout();
    init_tracker_state(rig->state, rig->args);
    rig->state.shared.running = true;
    rig->state.paused = paused;
    rig->run_again();
    rig->events.push_back(::testing::internal::GetCapturedStdout());
    return rig;
  };
  const auto sparing = scene(false);
  const auto every = scene(true);
  ASSERT_EQ(sparing->reports.size(), size_t(frames));
  ASSERT_EQ(every->reports.size(), size_t(frames));

  int first_found = -1;
  double last_face = 0.0;
  for (int i = 0; i < frames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const FrameReport& r = sparing->reports[i];
    // Skipped frames disturb neither the frame-rate estimate nor the brightness
    // count (up to the face's return, where the probe's turn moves by a frame
    // or so); they leave the warm-up and the wait counters alone, as frames
    // without a face do.
    EXPECT_EQ(sparing->rates[i], every->rates[i]);
    if (i < back) {
      EXPECT_EQ(sparing->brightness_counts[i], every->brightness_counts[i]);
    }
    EXPECT_EQ(sparing->timeouts[i], every->timeouts[i]);
    if (r.face) {
      EXPECT_EQ(sparing->without_face[i], 0.0);
      last_face = (i + 1) / 30.0;
    } else {
      EXPECT_NEAR(sparing->without_face[i], (i + 1) / 30.0 - last_face, 1e-9);
    }
    // Every frame goes to the engine until two seconds have passed without a
    // face, then every sixth (0.2 s), and every frame again once the face is found.
    const bool want_look = i < 120 || (i < back && (i - 119) % 6 == 0) || (i >= back && first_found >= 0);
    if (i >= back && first_found < 0 && r.looked) {
      first_found = i;
      EXPECT_TRUE(r.face);
    } else {
      EXPECT_EQ(r.looked, want_look);
    }
    if (i < back || first_found >= 0) {
      EXPECT_EQ(r.face, every->reports[i].face);
      EXPECT_EQ(r.processed, every->reports[i].processed);
    }
  }
  // The face is found on the first look after its return: within 0.2 s.
  EXPECT_GE(first_found, back);
  EXPECT_LE(first_found, back + 6);
  const auto infers = [](const LoopRig& rig) { return std::count(rig.events.begin(), rig.events.end(), "infer"); };
  // 25 frames of the last second without a face and the 5 before the face is
  // found again skip the engine, and the brightness probe with it.
  EXPECT_EQ(std::count_if(sparing->reports.begin(), sparing->reports.end(),
                          [](const FrameReport& r) { return r.looked; }),
            frames - 30);
  EXPECT_LE(infers(*sparing), infers(*every) - 60);
  // The probe, which needs a face, runs (and says that it found none) only on
  // the frames that are all looked at.
  const auto no_face_lines = [](const LoopRig& rig) {
    const std::string& out = rig.events.back();
    int n = 0;
    for (size_t at = 0; (at = out.find("No face detected", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_GT(no_face_lines(*sparing), 0);
  EXPECT_LT(no_face_lines(*sparing), no_face_lines(*every) - 20);

  // Paused, the face is still followed in every frame (the gesture that resumes
  // needs it) and looked for as sparingly when it is gone.
  const auto paused = scene(false, true);
  ASSERT_EQ(paused->reports.size(), size_t(frames));
  for (int i = 0; i < frames; ++i) {
    EXPECT_EQ(paused->reports[i].looked, sparing->reports[i].looked) << "frame " << i;
    EXPECT_EQ(paused->reports[i].face, sparing->reports[i].face) << "frame " << i;
  }
}

TEST(ProcessingLoopTest, FramesReachTheModelInTheSourcesColourOrder) {
  for (bool rgb : {false, true}) {
    LoopRig rig(1);
    rig.args.webcamToRGB = rgb;
    rig.source->set_to_rgb(rgb);
    rig.times = {0.0, 1.0};
    rig.run();
    ASSERT_EQ(rig.model_pixels.size(), 1u);
    EXPECT_EQ(rig.model_pixels[0], rgb ? cv::Vec3b(2, 1, 0) : cv::Vec3b(0, 1, 2));
  }
}

TEST(ProcessingLoopTest, PreviewRunsOnProcessedFramesWhileViewIsNotZero) {
  for (int view : {0, 1, 2, -1}) {
    LoopRig rig(3, 1);
    rig.args.view = view;
    rig.faces = {true, true, false};
    rig.times = {0.0, 1.0, 2.0, 3.0};
    rig.run();
    EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "preview"), view != 0 ? 1 : 0)
        << "view " << view;
  }
  // The default preview step presents the view-2 canvas through the source.
  LoopRig rig(2, 1);
  rig.args.view = 2;
  rig.args.webcamx = 64;
  rig.args.webcamy = 48;
  rig.preview = nullptr;
  auto window = std::make_shared<FakePreviewOutput>();
  rig.source->set_preview_output(window);
  rig.times = {0.0, 1.0, 2.0};
  rig.run();
  EXPECT_EQ(window->shows, 1);
  EXPECT_TRUE(rig.source->window_initialized());
}

TEST(ProcessingLoopTest, EveryWayOutClosesTheModelAndReleasesAHeldButton) {
  enum class Way { EndOfStream, QuitKey, RunningFalse, StepError };
  for (Way way : {Way::EndOfStream, Way::QuitKey, Way::RunningFalse, Way::StepError}) {
    LoopRig rig(5, 1);
    rig.times = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0};
    auto window = std::make_shared<FakePreviewOutput>();
    if (way == Way::QuitKey) window->quit_keys = {false, false, true};
    rig.source->set_preview_output(window);
    if (way == Way::EndOfStream) rig.device->frames.resize(2);
    rig.face_frame = [&rig, way](const LandmarkArray&, const FrameTiming&) {
      rig.state.leftEye.clicked = true;  // a wink holds the left button
      rig.state.clicked = true;
      if (way == Way::RunningFalse) rig.state.shared.running = false;
      if (way == Way::StepError) throw std::runtime_error("broken step");
    };
    ::testing::internal::CaptureStderr();
    rig.run();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.closes, 1) << int(way);
    EXPECT_EQ(rig.desktop.pointer_log(), std::vector<std::string>{"release left"}) << int(way);
    ASSERT_EQ(rig.desktop.tooltips.size(), 1u) << int(way);
    EXPECT_EQ(rig.desktop.tooltips[0].text, "hide");
    EXPECT_EQ(rig.device->reads, way == Way::EndOfStream || way == Way::QuitKey ? 3 : 2) << int(way);
    if (way == Way::StepError) {
      EXPECT_NE(err.find("broken step"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(ProcessingLoopTest, StoppedBeforeTheFirstFrameOrWithoutAModel) {
  LoopRig stopped(3);
  init_tracker_state(stopped.state, stopped.args);
  stopped.state.shared.running = false;
  stopped.times = {0.0};
  stopped.run_again();
  EXPECT_EQ(stopped.device->reads, 0);
  EXPECT_EQ(stopped.closes, 1);
  EXPECT_EQ(stopped.events, (std::vector<std::string>{"clock", "open"}));
  EXPECT_TRUE(stopped.desktop.pointer_log().empty());  // nothing held, nothing released
  EXPECT_TRUE(stopped.desktop.tooltips.empty());

  // A model that does not open is reported; the loop reads no frame.
  LoopRig broken(3);
  init_tracker_state(broken.state, broken.args);
  broken.state.shared.running = true;
  ProcessingLoop loop{broken.state, broken.args, *broken.source, broken.desktop, broken.desktop};
  loop.open_model = []() -> std::unique_ptr<facemesh::FaceMesh> {
    throw facemesh::ModelError("face_landmark_with_attention.tflite: truncated");
  };
  ::testing::internal::CaptureStderr();
  mediapipe_processing(loop);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("truncated"), std::string::npos);
  EXPECT_EQ(broken.device->reads, 0);
}

// Frames without a face: after 2 s of them by the frames' own clock, a note near
// the top of the screen, which says so when the frames are too dark; it goes
// when a face is found again. A held button is let go a second after the last
// face.
TEST(ProcessingLoopTest, FaceOutOfViewIsSaidAndAHeldButtonLetGo) {
  LoopRig rig(10, 1);  // fps 1: one face frame of warm-up, then frames 1 s apart
  rig.times = {0.0, 0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0};
  rig.faces = {true, true, false, false, false, false, false, false, true, true};
  // Lit frames but for 5 to 7, whose samples are (index, 1, 2).
  for (int i = 0; i < 10; ++i)
    if (i < 5 || i > 7) rig.device->frames[size_t(i)] = cv::Mat(2, 2, CV_8UC3, cv::Scalar(i, 200, 200));
  rig.face_frame = [&rig](const LandmarkArray&, const FrameTiming&) {
    rig.state.leftEye.clicked = true;  // a wink holds the left button
    rig.state.clicked = true;
  };
  rig.run();
  // The last face frame before the gap is frame 1, at 1 s: the button goes with
  // the frame at 2 s; the face frames at the end hold it again until the loop
  // ends.
  EXPECT_EQ(rig.desktop.log,
            (std::vector<std::string>{"release left", "tooltip 'hide'   -,-",
                                      "note 'No face in view' #000000 #ffe600 center,0",
                                      "note 'Too dark to see your face' #000000 #ffe600 center,0",
                                      "note 'hide'   -,-", "release left", "tooltip 'hide'   -,-"}));
  // The note comes with the frame at 3 s, 2 s after the last face; the dark one
  // with frame 5; and it goes with frame 8.
  EXPECT_EQ(rig.notes_seen, (std::vector<size_t>{0, 0, 0, 1, 1, 2, 2, 2, 3, 3}));
}

// The tray's Pause is taken on the next frame, with a face or without.
TEST(ProcessingLoopTest, PauseRequestsAreTakenWithoutAFace) {
  LoopRig rig(3, 1);
  rig.times = {0.0, 0.0, 1.0, 2.0};
  rig.faces = {false, false, false};
  init_tracker_state(rig.state, rig.args);
  rig.state.shared.tray.requests = kRequestPause;
  rig.state.shared.running = true;
  rig.run_again();
  EXPECT_TRUE(rig.state.paused);
  EXPECT_TRUE(rig.state.shared.tray.paused_view);
  EXPECT_EQ(rig.desktop.log, std::vector<std::string>{"note 'Paused: close your eyes 2 s to resume' #000000 #8fc7ff center,0"});
}

TEST(ProcessingLoopTest, AFrameTheBrightnessProbeFoundNoFaceInIsNotInferredAgain) {
  // A face on the first frame, then none: from the 31st frame on the probe runs
  // on every frame. An engine that looked at the frame alone would find nothing
  // a second time; one that was tracking might, and is asked again.
  for (bool tracks : {false, true}) {
    LoopRig rig(40, 30);
    rig.args.autoBrightness = true;
    rig.engine_tracks = tracks;
    rig.faces.assign(40, false);
    rig.faces[0] = true;
    for (int i = 0; i <= 40; ++i) rig.times.push_back(i / 30.0);
    ::testing::internal::CaptureStdout();
    rig.run();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(rig.reports.size(), 40u);
    const auto infers = std::count(rig.events.begin(), rig.events.end(), "infer");
    long probed = 0;  // frames whose count was past the mean: the probe ran
    for (std::size_t i = 0; i < rig.reports.size(); ++i)
      if (rig.brightness_counts[i] > rig.rates[i].second) ++probed;
    EXPECT_GT(probed, 0);
    EXPECT_EQ(infers, tracks ? 40 + probed : 40) << tracks;
    for (std::size_t i = 1; i < rig.reports.size(); ++i) EXPECT_FALSE(rig.reports[i].face);
  }
}

}  // namespace
}  // namespace quorin
