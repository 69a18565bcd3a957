#include "core/processing_loop.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>

#include "core/brightness.h"
#include "core/face_input.h"
#include "core/frame_clock.h"
#include "core/frame_status.h"
#include "core/live_options.h"
#include "core/face_search.h"
#include "diagnostics/preview.h"
#include "gestures/gestures.h"
#include "gestures/pause.h"

namespace quorin {

facemesh::FaceMeshOptions landmark_model_options() {
  facemesh::FaceMeshOptions o;
  o.static_image_mode = false;
  o.max_num_faces = 1;
  o.refine_landmarks = true;
  o.min_detection_confidence = 0.2f;
  o.min_tracking_confidence = 0.2f;
  return o;
}

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// The user may have no other way to release a held button. The feedback
// square of a held gesture goes with it, as when the gesture ends.
void let_go_of_held_button(const ProcessingLoop& loop) {
  try {
    let_go_of_gestures(loop.state, loop.pointer, loop.feedback);
  } catch (const std::exception& e) {
    std::cerr << "Error releasing the held mouse button: " << e.what() << std::endl;
  }
}

// Closes the model and lets go of a held button however the loop is left.
class LoopExit {
 public:
  explicit LoopExit(const ProcessingLoop& loop) : loop_(loop) {}
  ~LoopExit() {
    // On the way out only a held button matters: the feedback windows close
    // with the program.
    if (held_button(loop_.state)) let_go_of_held_button(loop_);
    if (model) {
      try {
        model->close();
      } catch (const std::exception& e) {
        std::cerr << "Error closing the landmark model: " << e.what() << std::endl;
      }
    }
  }
  std::unique_ptr<facemesh::FaceMesh> model;

 private:
  const ProcessingLoop& loop_;
};

// What the frames of one run share: the loop's parts, its frame clock, the
// model, how often to look for a face, and the trace the machines report a
// frame to.
struct Frames {
  const ProcessingLoop& loop;
  GestureState& s;
  const Args* args;  // the options of the frame under way
  const std::function<double()> clock;
  FrameClock& frame_clock;
  facemesh::FaceMesh& model;
  FaceSearch search;
  BrightnessProbe brightness;
  int warm_up = 0;  // frames with a face counted before the gesture steps run
  GestureTrace trace;

  void observe(LoopStep step) const {
    if (loop.on_step) loop.on_step(step);
  }
  FrameReport frame(CameraFrame& frame, long long index);

  // The camera's stream ends, lost or to be reopened with other options: no
  // button stays held and tracking starts afresh. No face while the camera is
  // away: a corner rest, a held pucker or closed eyes are broken now, not only
  // once the warm-up of the new stream has ended. The clock's estimate, the
  // probe and the warm-up start over with the new stream.
  void stream_ends(const Args& args) {
    let_go_of_held_button(loop);
    restart_tracking(s, args);
    pause_frames_stopped(s);
    frame_clock.restart(static_cast<double>(args.fps));
    brightness = {};
    warm_up = 0;
  }
  // The new stream is open: its first interval runs from now.
  void stream_starts() { frame_clock.start(clock()); }
};

// One delivered frame, every step in its order.
FrameReport Frames::frame(CameraFrame& frame, long long index) {
  const Args& args = *this->args;
  const bool true_colours = engine_reads_true_colours(args);  // the engine reads the frame in its true colours
  FrameReport report;
  report.index = index;
  trace.clear();
  trace.frame = index;
  report.trace = &trace;

  // Reading: the source has handed the frame out. While faces are looked for
  // sparingly, the brightness probe (which needs a face, and would look for one
  // on frames meant to be skipped) waits for the face to be found. The preview
  // shows the whole frame: decoded at once rather than in parts (a sparing look
  // decodes it whole anyway, and skipped frames need nothing).
  const bool sparse = search.sparse();
  if (args.view != 0 && !sparse) frame.require_all();
  observe(LoopStep::FrameRead);

  // Brightness. Its probe, with an inference of its own on the last face's eye
  // region, keeps its fixed place: right after the frame is read, before the
  // frame's time is taken and before the frame's own inference.
  bool probe_found_none = false;  // the probe's inference of this frame found no face
  if (sparse) {
    count_brightness_frame(brightness, args);
  } else {
    probe_found_none = brightness_step(brightness, frame_clock.timing().fpsRealMean, args, frame, model, loop.source);
  }
  report.brightness_frames = brightness.frames;
  observe(LoopStep::Brightness);

  // Frame rate: the frame's time on the loop's clock, and the estimate; the
  // gesture steps, the preview and the status step are handed this timing.
  frame_clock.tick(clock());
  FrameTiming timing = frame_clock.timing();
  const double frame_time = timing.frame_time;

  // Face search: after a while without a face only some frames go to the
  // engine; the others end as frames without a face, undecoded.
  report.looked = search.look(frame_time);

  // Inference. A frame whose data is found damaged in what the engine reads
  // (or before it) is left out like a frame without a face: its landmarks are
  // off by pixels or missing, and the engine keeps tracking from the last good
  // frame.
  std::optional<facemesh::FaceLandmarks> face;
  if (report.looked) {
    const facemesh::ImageView view = engine_view(frame, model, true_colours);
    // The probe's own inference, which found nothing while nothing was tracked,
    // is not repeated on the same frame.
    face = frame.damaged() || probe_found_none ? std::nullopt : model.process(view);
    search.seen(face.has_value());
    observe(LoopStep::Inference);
  }
  // The one clock of the time without a face: since the last face, and on a
  // face, how long none was seen before it.
  report.seconds_without_face = search.seconds_without_face();
  timing.face_gap = search.face_gap();
  report.timing = timing;
  report.face = face.has_value();
  report.warm_up_frames = warm_up;

  // Warm-up: only frames with a face count.
  if (face && warm_up < timing.fpsRealMean) {
    ++warm_up;
  } else if (face) {
    report.processed = true;
    s.head.frameWidth = frame.width();
    s.head.frameHeight = frame.height();
    const LandmarkArray landmarks = to_landmark_array(*face);
    if (loop.face_frame) {
      loop.face_frame(landmarks, timing);
    } else {
      // The gesture engine's steps, with the frame's timing handed in: the
      // countdown of the wait counters; the pause (while paused, nothing moves
      // and no gesture acts but the resume); the recogniser: head mapping,
      // signals, confirmations, actions, scroll step (paused, only the reading
      // of the mouth that resumes); dwell clicking.
      process_face_frame(s, timing, args, landmarks, loop.pointer, loop.feedback, trace);
    }
    if (loop.on_picture) loop.on_picture(frame, &landmarks, frame_time);
    // Preview.
    if (args.view != 0) {
      cv::Mat& image = frame.image();
      if (loop.preview) {
        loop.preview(image, landmarks);
      } else {
        const PreviewPanel panel{timing.fpsReal, s.leftEye.value, s.rightEye.value, s.head.mousePointX, s.head.mousePointY};
        cv::Mat canvas = draw_preview(args, panel, image, landmarks);
        if (preview_presents(args) && !canvas.empty()) loop.source.show(canvas, args.webcamx, args.webcamy);
      }
    }
  }

  if (loop.on_picture && !report.processed) loop.on_picture(frame, nullptr, frame_time);
  // Status, with a face or without: the requests of other threads, taken once;
  // the note on a face out of view; the note shown at most once.
  frame_status_step(s, timing, args, frame, report.seconds_without_face, report.looked, loop.pointer, loop.feedback,
                    &trace);

  // Live view: the measures and the picture for the settings window, while it is open.
  if (loop.live_view && loop.live_view->wanted.load(std::memory_order_relaxed)) {
    const LandmarkArray live_landmarks = face ? to_landmark_array(*face) : LandmarkArray{};
    publish_live_view(*loop.live_view, s, args, frame, face ? &live_landmarks : nullptr, report.index, report.face);
  }
  return report;
}

void run(const ProcessingLoop& loop, LoopExit& exit) {
  GestureState& s = loop.state;
  std::optional<OptionsInUse> live;
  if (loop.options) live.emplace(*loop.options);
  const std::function<double()> clock = loop.clock ? loop.clock : monotonic_seconds;

  // The first interval runs from here, so it includes the model's opening when
  // this thread opens it (the program itself opens and checks it at start-up).
  FrameClock frame_clock(static_cast<double>(loop.args.fps));
  frame_clock.start(clock());
  exit.model = loop.open_model ? loop.open_model() : facemesh::FaceMesh::open(landmark_model_options());
  if (!exit.model) throw std::runtime_error("the landmark model is not open");

  Frames frames{loop,         s, &loop.args, clock, frame_clock, *exit.model, FaceSearch(frame_clock.timing().frame_time, loop.face_search),
                {},           0, {}};
  long long index = 0;
  bool frames_came = false;  // since the stream (re)started
  bool recovered = false;    // the stream is one the camera came back with
  // New camera options: the camera opens with them on a new stream (one that
  // does not open ends the stream, and the camera is waited for).
  std::function<void(const Args&)> reopen;
  if (loop.reopen_camera)
    reopen = [&](const Args& next) {
      frames.stream_ends(next);
      loop.reopen_camera(next);
      frames.stream_starts();
    };
  while (s.shared.running.load()) {
    // The options of this frame: the newest record the settings window posted.
    const Args& args = live ? take_live_options(*live, s, loop.pointer, loop.feedback, loop.source, reopen) : loop.args;
    if (loop.neutral_pose) take_neutral_pose(*loop.neutral_pose, s, args);
    frames.args = &args;
    std::optional<CameraFrame> next = loop.source.next_frame();
    if (!next) {
      if (!loop.camera_recovery || loop.source.quit_key_ended()) break;
      frames.stream_ends(args);
      if (!loop.camera_recovery->wait_for_camera(frames_came)) break;
      frames.stream_starts();
      frames_came = false;
      recovered = true;
      continue;
    }
    if (!frames_came) {
      frames_came = true;
      if (recovered) loop.camera_recovery->camera_back();
      recovered = false;
    }
    const FrameReport report = frames.frame(*next, index++);
    if (loop.on_frame) loop.on_frame(report);
  }
}

}  // namespace

void mediapipe_processing(const ProcessingLoop& loop) {
  LoopExit exit(loop);
  try {
    run(loop, exit);
  } catch (const std::exception& e) {
    std::cerr << "Error in the processing thread: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Error in the processing thread: unknown error" << std::endl;
  }
}

}  // namespace quorin
