#pragma once
// The gesture engine's own record: what its steps and machines keep from one
// processed frame to the next, on the processing thread alone. What crosses
// threads is in the process's shared record (`TrackerState`, base/), which it
// reaches through `shared`; the loop's clock is core's and hands each frame its
// timing.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/frame_timing.h"
#include "base/tracker_state.h"
#include "gestures/dwell_state.h"
#include "gestures/pause_state.h"
#include "settings/options.h"

namespace quorin {

// One facial signal: its value this frame and its running statistics. A record
// is "created" by the signal's first computation, which sets all statistics at
// once; before that only `value` (and, for the two eyes, `Mean`) hold values.
struct SignalState {
  std::optional<double> value;  // unset only for an enabled eye before its first frame
  double Old = 0.0;
  double Mean = 0.0;
  double Normalized = 0.0;
  int Confirmation = 1;
  bool clicked = false;
  bool created = false;
};

// The six facial signals, in the order in which each frame computes them. The
// per-frame steps address a signal by this enumeration; its name (signal_name)
// is what fields, messages and traces show.
enum class Signal { OverRightEye, RightEye, OverLeftEye, LeftEye, IrisDistance, Kiss };

// "overRightEye", "rightEye", "overLeftEye", "leftEye", "irisDistance", "kiss".
std::string_view signal_name(Signal signal);
// The signal of that name; nothing for any other name.
std::optional<Signal> signal_by_name(std::string_view name);

// The head-to-pointer mapping (head_mapping.h): the neutral pose, the head's
// offsets from it, the pointer's steps, and the frame the landmarks belong to.
struct HeadMappingState {
  std::optional<double> zeroPointX2, zeroPointY2;
  double mousePointX = 0.0, mousePointY = 0.0;
  std::optional<double> mousePointXabs, mousePointYabs;
  double mousePointXabsOld = 0.0, mousePointYabsOld = 0.0;
  double mousePointXApply = 0.0, mousePointYApply = 0.0;
  int slowMove = 10;
  double mousePositionFrameX = 0.0, mousePositionFrameY = 0.0;
  // The pointer stands still this frame while the offsets and steps are still
  // computed: the adaptive recogniser holds it while an eye is closing.
  bool holdPointer = false;
  // The size of the frame the landmarks belong to (they are normalised to it).
  int frameWidth = 0, frameHeight = 0;
};

// How processed face frames are read (the gesture engine's classic or adaptive
// recogniser); made by the first processed frame.
class GestureRecognizer;

struct GestureState {
  explicit GestureState(TrackerState& shared_state) : shared(shared_state) {}
  GestureState(const GestureState&) = delete;
  GestureState& operator=(const GestureState&) = delete;

  // What crosses threads: `running`, the screen size, the tray's requests, the
  // strip's mailboxes.
  TrackerState& shared;

  // The frame under way's time and rate, as the loop's clock (FrameClock,
  // core/) hands them to the gesture steps with each frame (countdown_step,
  // take_pause_requests); before the first frame, `fpsRealMean` is option fps.
  FrameTiming timing;
  int waitFrames = 10;
  int confirmationTimeout = 0;

  // The head-to-pointer mapping's own fields.
  HeadMappingState head;

  // Gesture fields: the six facial signals.
  SignalState overRightEye, rightEye, overLeftEye, leftEye, irisDistance, kiss;
  int eyesOpen = 5;
  bool clicked = false;
  std::string action;
  bool stopCursor = false;
  // Pointer control is paused by the user: the pointer does not move and no
  // gesture acts except the one that resumes.
  bool paused = false;
  // The hands-free pause machine; the requests other threads post to it are
  // `shared.tray`.
  PauseControl pause;
  double scrollValueAccumulatedX = 0.0, scrollValueAccumulatedY = 0.0;
  // Dwell clicking (option dwellClick); the strip's mailboxes are `shared.strip`.
  DwellState dwell;

  // The recogniser of the processed face frames (gestureMode).
  std::shared_ptr<GestureRecognizer> gestures;

  // The status note near the top of the screen.
  StatusNoteState note;

  // The signal record.
  SignalState& signal(Signal id) {
    switch (id) {
      case Signal::OverRightEye: return overRightEye;
      case Signal::RightEye: return rightEye;
      case Signal::OverLeftEye: return overLeftEye;
      case Signal::LeftEye: return leftEye;
      case Signal::IrisDistance: return irisDistance;
      case Signal::Kiss: break;
    }
    return kiss;
  }
  const SignalState& signal(Signal id) const { return const_cast<GestureState*>(this)->signal(id); }

  // The signal record by its name ("overRightEye", "rightEye", "overLeftEye",
  // "leftEye", "irisDistance", "kiss"); nullptr for any other name.
  SignalState* signal(std::string_view name);
  const SignalState* signal(std::string_view name) const;
};

namespace detail {
struct OwnSharedRecord {
  TrackerState own_shared;
};
}  // namespace detail

// A gesture record with a shared record of its own, for the engine run where
// no other thread takes part (the evaluation's lanes, tests).
struct StandaloneGestureState : private detail::OwnSharedRecord, GestureState {
  StandaloneGestureState() : GestureState(own_shared) {}
};

// Start values that depend on the options: `timing.fpsRealMean` from `fps`, the
// constants of a disabled eye, and the first values of the size references.
void init_tracker_state(GestureState& s, const Args& args);

// The gestures start from rest, as after a change of the gesture options: the
// wait counters, gesture and scroll-mode state, the recogniser (started afresh,
// of the same mode), the dwell machine (a held drag ended: the next dwell is a
// left click) and the six signals; the rate estimate, the head mapping,
// the eye-openness level and the pause are kept. Buttons are not touched: the
// caller lets go of a held one first.
void restart_gestures(GestureState& s, const Args& args);

// A new camera stream: everything learnt from the frames of the last one starts
// over as at start-up, so that tracking begins with a new warm-up and takes a new
// neutral pose: the frame timing handed in, the wait counters, the
// head offsets and neutral pose, the six signals, the eye-openness level, gesture
// and scroll-mode state, the dwell machine (restart_gestures), a new recogniser
// (the loop's clock, the warm-up and the brightness probe
// are the loop's own, and start over there). Kept:
// `shared` (`running`, the screen size, the requests), `paused`. Buttons are not touched: the caller
// lets go of a held one first.
void restart_tracking(GestureState& s, const Args& args);

}  // namespace quorin
