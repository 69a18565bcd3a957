#include "base/tracker_state.h"

namespace quorin {

SignalState* TrackerState::signal(std::string_view name) {
  if (name == "overRightEye") return &overRightEye;
  if (name == "rightEye") return &rightEye;
  if (name == "overLeftEye") return &overLeftEye;
  if (name == "leftEye") return &leftEye;
  if (name == "irisDistance") return &irisDistance;
  if (name == "kiss") return &kiss;
  return nullptr;
}

const SignalState* TrackerState::signal(std::string_view name) const {
  // The cast selects the non-const overload, which only looks the record up; without it this
  // function would call itself without end.
  return const_cast<TrackerState*>(this)->signal(name);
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

void init_tracker_state(TrackerState& s, const Args& args) {
  s.fpsRealMean = static_cast<double>(args.fps);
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
  // Comes after the resets above, which would otherwise wipe the disabled eye's constants.
  if (!args.enableRightEye) disabled_eye(s.rightEye);
  if (!args.enableLeftEye) disabled_eye(s.leftEye);
}

}  // namespace quorin
