// The gesture engine's part of one processed face frame, in its fixed order.
#include "gestures/dwell.h"
#include "gestures/gestures.h"

namespace quorin {

void process_face_frame(TrackerState& s, const Args& args, const LandmarkArray& landmarks,
                        PointerAccess& pointer, Feedback& feedback) {
  // Countdown of the wait counters, each floored at 0.
  if (s.waitFrames > 0 || s.confirmationTimeout > 0) {
    if (s.waitFrames > 0) --s.waitFrames;
    if (s.confirmationTimeout > 0) --s.confirmationTimeout;
  }

  map_head_to_pointer(s, args, landmarks, pointer);

  for (const SignalDefinition& def : signal_definitions())
    if (args.*def.enable)
      calculate_distance2D(s, landmarks, def.signal, def.top_indices, def.bottom_indices);

  // The level is frozen while a gesture is held.
  if (!s.clicked) update_eyes_open(s);

  // The confirmation and scroll steps go by the action at the start of the
  // confirmations: a change made by them takes effect from the next frame.
  const bool scroll_mode = s.action == kScrollModeAction;

  for (const GestureBinding& b : gesture_bindings()) {
    if (!(args.*b.enable)) continue;
    if (b.eye && scroll_mode) continue;  // winks do nothing in scroll mode
    verify_false_click(s, args, pointer, feedback, b.signal, b.distance_value, b.confirm_value,
                       b.action_start, b.action_end);
  }

  if (scroll_mode && (s.mousePointYabs.value_or(0.0) > args.minimalMouseMoveY ||
                      s.mousePointXabs.value_or(0.0) > args.minimalMouseMoveX))
    scroll_step(s, pointer);

  dwell_step(s, args, pointer, feedback);
}

std::optional<MouseButton> held_button(const TrackerState& s) {
  if (s.rightEye.clicked) return MouseButton::Right;
  if (s.leftEye.clicked || s.dwell.dragHeld) return MouseButton::Left;
  return std::nullopt;
}

}  // namespace quorin
