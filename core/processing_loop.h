#pragma once
// The processing thread's body: one camera frame per iteration, through the
// brightness probe, the frame-rate estimate, landmark inference and warm-up, to
// the gesture engine's steps and the preview, until `running` turns false, the
// frame stream ends or a step fails.
#include <functional>
#include <memory>

#include <opencv2/core.hpp>

#include "base/frame_timing.h"
#include "base/interfaces.h"
#include "base/landmarks.h"
#include "base/live_options.h"
#include "base/live_view.h"
#include "gestures/gesture_state.h"
#include "camera/video_source.h"
#include "core/face_search.h"
#include "facemesh/face_mesh.h"
#include "gestures/machine.h"
#include "settings/options.h"

namespace quorin {

// The landmark model's fixed settings: a video stream, at most one face, iris
// refinement (478 landmarks), detection and tracking confidence 0.2.
facemesh::FaceMeshOptions landmark_model_options();

// Seconds on a clock that never goes back.
double monotonic_seconds();

// What became of one delivered frame; for observers such as the replay tool.
struct FrameReport {
  long long index = 0;     // 0 for the first frame delivered
  bool face = false;       // the main inference found a face
  // The frame went to the face engine; after a while without a face only some
  // frames do (FaceSearch).
  bool looked = false;
  // Seconds on the loop's frame clock since the last frame with a face (since
  // the loop started, before the first); 0 on a frame with a face.
  double seconds_without_face = 0.0;
  bool processed = false;  // past the warm-up: the gesture steps ran
  int brightness_frames = 0;  // counted by the brightness probe since it last measured
  int warm_up_frames = 0;     // frames with a face the warm-up has counted (of about a second's)
  FrameTiming timing;         // the frame's time and rate on the loop's clock
  // What the gesture machines did in this frame (the loop's own steps; a
  // `face_frame` given to the loop keeps its own).
  const GestureTrace* trace = nullptr;
};

// The steps of one iteration an observer can be told about, in their order.
enum class LoopStep {
  FrameRead,   // the source handed out the frame
  Brightness,  // the brightness step is done
  Inference,   // the landmark inference is done (on the frames it looks at)
};

// What the loop does when a camera's stream breaks off (the device went away,
// a read failed, it never opened), where the camera may come back.
class CameraRecovery {
 public:
  virtual ~CameraRecovery() = default;
  // Called with no button held any more; `frames_came` tells whether the stream
  // that ended delivered any frame. Returns true once the camera is open again,
  // false when the loop is to end (`running` turned false).
  virtual bool wait_for_camera(bool frames_came) = 0;
  // The first frame after the camera came back has arrived.
  virtual void camera_back() = 0;
};

struct ProcessingLoop {
  GestureState& state;
  const Args& args;
  VideoSource& source;
  PointerAccess& pointer;
  Feedback& feedback;
  // Opens the landmark model; by default the face mesh with the fixed settings.
  std::function<std::unique_ptr<facemesh::FaceMesh>()> open_model{};
  // The clock of the frame-rate estimate, in seconds; monotonic_seconds by
  // default. Read once before the model opens and once per delivered frame.
  std::function<double()> clock{};
  // The steps of a processed face frame (countdown through scroll step), handed
  // the frame's timing; by default the gesture engine's process_face_frame on
  // `pointer` and `feedback`.
  std::function<void(const LandmarkArray&, const FrameTiming&)> face_frame{};
  // The preview step, run while option view is not 0; by default the overlay is
  // drawn and, in view 2, shown through `source`.
  std::function<void(cv::Mat& frame, const LandmarkArray&)> preview{};
  // When frames go to the face engine while no face is seen.
  FaceSearch::Timing face_search{};
  // Called at the end of every delivered frame, whichever step ended it.
  std::function<void(const FrameReport&)> on_frame{};
  // Called with every delivered frame's picture before its status step, with
  // the landmarks on a processed frame (null on the others) and the frame's
  // time on the loop's clock; for observers of the picture (the set-up window).
  std::function<void(CameraFrame& frame, const LandmarkArray* landmarks, double frame_time)> on_picture{};
  // Called after each step of LoopStep that a delivered frame reaches; for
  // observers that time the steps (the benchmark).
  std::function<void(LoopStep)> on_step{};
  // Set for a camera that may come back: the end of its stream (other than by
  // the "q" key) waits for it, and the next frames start tracking afresh, with a
  // new warm-up and a new neutral pose. Unset, the end of the stream ends the loop.
  CameraRecovery* camera_recovery = nullptr;
  // Set where the options change while the loop runs (the settings window):
  // the newest record posted there is taken at the top of every frame and read
  // for the whole frame (`args` is then not read). `reopen_camera` opens the
  // camera with a new record's camera options.
  OptionsMailbox* options = nullptr;
  std::function<bool(const Args&)> reopen_camera{};
  // Set where another thread may hand over a neutral pose (the set-up): one
  // posted is taken at the top of the next frame, after the options.
  NeutralPoseRequest* neutral_pose = nullptr;
  // Where the settings window reads the live measures and the picture.
  LiveView* live_view = nullptr;
};

// Runs the loop on the calling thread and returns when it has ended. On every
// way out, and whenever the camera is lost, a mouse button that a gesture holds
// is released; on every way out the model is closed. An error in a step is
// reported on standard error.
void mediapipe_processing(const ProcessingLoop& loop);

}  // namespace quorin
