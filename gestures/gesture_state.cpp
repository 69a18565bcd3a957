// The gesture engine's record: the signals by name, the start values and a
// new stream's start.
#include "gestures/gesture_state.h"

#include "gestures/recognizer.h"

namespace quorin {

namespace {
constexpr std::string_view kSignalNames[] = {"overRightEye", "rightEye",     "overLeftEye",
                                             "leftEye",      "irisDistance", "kiss"};
}  // namespace

std::string_view signal_name(Signal signal) { return kSignalNames[static_cast<int>(signal)]; }

std::optional<Signal> signal_by_name(std::string_view name) {
  for (int i = 0; i < 6; ++i)
    if (kSignalNames[i] == name) return static_cast<Signal>(i);
  return std::nullopt;
}

SignalState* GestureState::signal(std::string_view name) {
  const std::optional<Signal> id = signal_by_name(name);
  return id ? &signal(*id) : nullptr;
}

const SignalState* GestureState::signal(std::string_view name) const {
  return const_cast<GestureState*>(this)->signal(name);
}

namespace {
// A disabled eye reads as open in every test of the eye-openness level: value 1,
// Old 1, Normalized 1 and Mean 0, for the whole run.
void disabled_eye(SignalState& eye) {
  eye.value = 1.0;
  eye.Old = 1.0;
  eye.Normalized = 1.0;
  eye.Mean = 0.0;
  eye.Confirmation = 1;
  eye.clicked = false;
  eye.created = true;
}
}  // namespace

void init_tracker_state(GestureState& s, const Args& args) {
  s.timing.fpsRealMean = static_cast<double>(args.fps);
  s.overRightEye = SignalState{};
  s.overRightEye.value = 0.0;
  s.overLeftEye = SignalState{};
  s.overLeftEye.value = 0.0;
  s.irisDistance = SignalState{};
  s.irisDistance.value = 1.0;
  s.kiss = SignalState{};
  s.kiss.value = 1.0;
  s.rightEye = SignalState{};
  s.leftEye = SignalState{};
  if (!args.enableRightEye) disabled_eye(s.rightEye);
  if (!args.enableLeftEye) disabled_eye(s.leftEye);
}

void restart_gestures(GestureState& s, const Args& args) {
  s.waitFrames = 10;
  s.confirmationTimeout = 0;
  s.clicked = false;
  s.action.clear();
  s.stopCursor = false;
  s.scrollValueAccumulatedX = s.scrollValueAccumulatedY = 0.0;
  s.head.holdPointer = false;
  if (s.gestures) s.gestures->restart();
  // The dwell machine rests until the pointer moves; a held drag went with the
  // button: the next dwell is a left click.
  s.dwell.phase = DwellPhase::Rest;
  s.dwell.anchored = false;
  s.dwell.frames = 0;
  if (s.dwell.dragHeld) s.dwell.next = ClickType::Left;
  s.dwell.dragHeld = false;
  s.shared.strip.shownDragHeld.store(false, std::memory_order_relaxed);
  // The six signals start over; the rate estimate is the clock's and stays.
  const double fps = s.timing.fpsRealMean;
  init_tracker_state(s, args);
  s.timing.fpsRealMean = fps;
}

void restart_tracking(GestureState& s, const Args& args) {
  s.timing = FrameTiming{};
  s.timing.fpsRealMean = static_cast<double>(args.fps);

  s.head.zeroPointX2.reset();
  s.head.zeroPointY2.reset();
  s.head.mousePointX = s.head.mousePointY = 0.0;
  s.head.mousePointXabs.reset();
  s.head.mousePointYabs.reset();
  s.head.mousePointXabsOld = s.head.mousePointYabsOld = 0.0;
  s.head.mousePointXApply = s.head.mousePointYApply = 0.0;
  s.head.slowMove = 10;
  s.head.mousePositionFrameX = s.head.mousePositionFrameY = 0.0;

  s.eyesOpen = 5;
  restart_gestures(s, args);
  s.gestures.reset();  // the next processed frame makes a new recogniser, learning afresh
}

}  // namespace quorin
