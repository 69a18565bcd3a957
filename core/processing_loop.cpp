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
#include "core/frame_status.h"
#include "core/face_search.h"
#include "diagnostics/preview.h"
#include "gestures/gestures.h"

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

// Step 3: the frame rate of the last interval and its running mean. An interval
// that is not positive (two equal frame times) or so short that its rate is no
// int has no rate: the estimate keeps its values for that frame.
void estimate_frame_rate(TrackerState& s, double frameTime) {
  const double interval = frameTime - s.oldframeTime;
  s.oldframeTime = frameTime;
  if (!(interval > 0.0)) return;
  const double rate = 1.0 / interval;
  if (!(rate < static_cast<double>(std::numeric_limits<int>::max()) + 1.0)) return;
  s.fpsReal = static_cast<int>(rate);
  s.fpsRealMean = (*s.fpsReal + 10.0 * s.fpsRealMean) / 11.0;
}

// The user may have no other way to release it. Its feedback square goes with
// it, as when the gesture ends.
void let_go_of_held_button(const ProcessingLoop& loop) {
  try {
    if (const auto button = held_button(loop.state)) {
      loop.pointer.release(*button);
      loop.feedback.show_tooltip({"hide", "", "", TooltipCoord::empty(), TooltipCoord::empty()});
    }
  } catch (const std::exception& e) {
    std::cerr << "Error releasing the held mouse button: " << e.what() << std::endl;
  }
}

// Closes the model and lets go of a held button however the loop is left.
class LoopExit {
 public:
  explicit LoopExit(const ProcessingLoop& loop) : loop_(loop) {}
  ~LoopExit() {
    let_go_of_held_button(loop_);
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

void run(const ProcessingLoop& loop, LoopExit& exit) {
  TrackerState& s = loop.state;
  const Args& args = loop.args;
  const auto clock = loop.clock ? loop.clock : monotonic_seconds;

  // The first interval runs from here, so it includes the model's opening when
  // this thread opens it (the program itself opens and checks it at start-up).
  s.oldframeTime = clock();
  exit.model = loop.open_model ? loop.open_model() : facemesh::FaceMesh::open(landmark_model_options());
  if (!exit.model) throw std::runtime_error("the landmark model is not open");
  facemesh::FaceMesh& model = *exit.model;

  const bool true_colours = engine_reads_true_colours(args);
  // After a while without a face only some frames go to the engine. The others
  // are read, counted by the brightness step and the frame-rate estimate, and
  // end as frames without a face do; nothing decodes them.
  FaceSearch search(s.oldframeTime, loop.face_search);
  long long index = 0;
  GestureTrace trace;  // the machines' report of the frame
  bool frames_came = false;  // since the stream (re)started
  bool recovered = false;    // the stream is one the camera came back with
  while (s.running.load()) {
    std::optional<CameraFrame> next = loop.source.next_frame();
    if (!next) {
      if (!loop.camera_recovery || loop.source.quit_key_ended()) break;
      let_go_of_held_button(loop);
      restart_tracking(s, args);
      if (!loop.camera_recovery->wait_for_camera(frames_came)) break;
      s.oldframeTime = clock();
      frames_came = false;
      recovered = true;
      continue;
    }
    if (!frames_came) {
      frames_came = true;
      if (recovered) loop.camera_recovery->camera_back();
      recovered = false;
    }
    CameraFrame& frame = *next;
    // While faces are looked for sparingly, the brightness probe (which needs
    // a face, and would look for one on frames meant to be skipped) waits for
    // the face to be found.
    const bool sparse = search.sparse();
    // The preview shows the whole frame: decoded at once rather than in parts
    // (a sparing look decodes it whole anyway, and skipped frames need nothing).
    if (args.view != 0 && !sparse) frame.require_all();
    trace.clear();
    trace.frame = index;
    FrameReport report{index++, false, false};
    report.trace = &trace;
    if (loop.on_step) loop.on_step(LoopStep::FrameRead);

    if (sparse) {
      count_brightness_frame(s, args);
    } else {
      brightness_step(s, args, frame, model, loop.source);
    }
    if (loop.on_step) loop.on_step(LoopStep::Brightness);
    const double frameTime = clock();
    estimate_frame_rate(s, frameTime);

    std::optional<facemesh::FaceLandmarks> face;
    report.looked = search.look(frameTime);
    if (report.looked) {
      // A frame whose data is found damaged in what the engine reads (or before
      // it) is left out like a frame without a face: its landmarks are off by
      // pixels or missing, and the engine keeps tracking from the last good frame.
      const facemesh::ImageView view = engine_view(frame, model, true_colours);
      face = frame.damaged() ? std::nullopt : model.process(view);
      search.seen(face.has_value());
      if (loop.on_step) loop.on_step(LoopStep::Inference);
    }
    report.seconds_without_face = search.seconds_without_face();
    if (face) {
      report.face = true;
      if (s.frameNumber < s.fpsRealMean) {
        ++s.frameNumber;  // warm-up: only frames with a face count
      } else {
        report.processed = true;
        s.frameWidth = frame.width();
        s.frameHeight = frame.height();
        const LandmarkArray landmarks = to_landmark_array(*face);
        if (loop.face_frame) {
          loop.face_frame(landmarks);
        } else {
          process_face_frame(s, args, landmarks, loop.pointer, loop.feedback, trace);
        }
        if (loop.on_picture) loop.on_picture(frame, &landmarks);
        if (args.view != 0) {
          cv::Mat& image = frame.image();
          if (loop.preview) {
            loop.preview(image, landmarks);
          } else {
            cv::Mat canvas = draw_preview(args, s, image, landmarks);
            if (preview_presents(args) && !canvas.empty())
              loop.source.show(canvas, args.webcamx, args.webcamy);
          }
        }
      }
    }
    if (loop.on_picture && !report.processed) loop.on_picture(frame, nullptr);
    // The pause requests of other threads, and the note on a face out of view.
    frame_status_step(s, args, frame, report.face, report.looked, s.oldframeTime, loop.pointer, loop.feedback,
                      &trace);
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
