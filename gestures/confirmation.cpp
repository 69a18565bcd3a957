// Gesture confirmation: turns the three gesture signals into held gestures by
// counting the frames in which a signal stays well below its slow average.
#include <array>
#include <climits>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "gestures/gestures.h"

namespace quorin {

namespace {

constexpr std::array<GestureBinding, 3> kBindings{{
    {Signal::RightEye, "rightEye", 0.7, 1, "pressRight", "releaseRight", &Args::enableRightEye, true},
    {Signal::LeftEye, "leftEye", 0.7, 0, "pressLeft", "releaseLeft", &Args::enableLeftEye, true},
    {Signal::Kiss, "kiss", 0.7, 10, "pressScrollV", "releaseScrollV", &Args::enableKiss, false},
}};

// Whether `confirmation` counted frames fire a gesture at eye-openness `level`:
// fewest frames with the head still and centred, more when the eyes have just
// reopened or the head is moving back. Compared as reals, so no count overflows.
bool threshold_reached(int level, int confirmation, double fps, int confirm_value) {
  const double count = confirmation;
  switch (level) {
    case 10: return count >= 1.0 + confirm_value;
    case 5: return count >= std::trunc(fps / 7.0) + confirm_value;
    case 3: return count >= std::trunc(fps / 4.0) + confirm_value;
    default: return false;
  }
}

}  // namespace

std::span<const GestureBinding> gesture_bindings() { return kBindings; }

void verify_false_click(TrackerState& s, const Args& args, PointerAccess& pointer,
                        Feedback& feedback, std::string_view var_name, double distance_value,
                        int confirm_value, std::string_view action_start,
                        std::string_view action_end) {
  const std::optional<Signal> id = signal_by_name(var_name);
  if (!id) throw std::invalid_argument("unknown facial signal: " + std::string(var_name));
  verify_false_click(s, args, pointer, feedback, *id, distance_value, confirm_value, action_start,
                     action_end);
}

void verify_false_click(TrackerState& s, const Args& args, PointerAccess& pointer,
                        Feedback& feedback, Signal id, double distance_value,
                        int confirm_value, std::string_view action_start,
                        std::string_view action_end) {
  SignalState* sig = &s.signal(id);
  // A value that is not finite (a size reference of 0) stays out of the
  // statistics, so one bad frame cannot disable the gesture for the run.
  if (!sig->created || !sig->value || !std::isfinite(*sig->value)) return;
  const double v = *sig->value;
  const double fps = s.fpsRealMean;
  const double r = distance_value;
  const bool is_kiss = id == Signal::Kiss;

  // Slow average, frozen while a gesture is held or a confirmation holds it back.
  if (s.confirmationTimeout == 0 && !s.clicked) {
    const double old = (sig->Old * fps + v) / (fps + 1.0);
    if (std::isfinite(old)) sig->Old = old;
  }
  sig->Mean = (v + sig->Mean) / 2.0;
  sig->Normalized = (v + sig->Old) / 2.0;

  // The kiss counts while anything is held and while the eyes are made to wait,
  // and regardless of head motion.
  const bool entry = is_kiss || (!sig->clicked && !s.clicked && s.eyesOpen >= 3 && s.waitFrames == 0);
  if (entry) {
    const bool head_still = is_kiss || (s.mousePointXabs.value_or(0.0) < args.slowMouseMoveX &&
                                        s.mousePointYabs.value_or(0.0) < args.slowMouseMoveY);
    if (s.eyesOpen != 0 && v < sig->Old * r && head_still) {
      if (sig->Confirmation < INT_MAX) ++sig->Confirmation;
      s.confirmationTimeout = confirm_value > 0 ? confirm_value : 0;
      if (!s.clicked && threshold_reached(s.eyesOpen, sig->Confirmation, fps, confirm_value)) {
        if (action_start != "wait") make_action(s, pointer, feedback, action_start);
        if (is_kiss) {
          const auto [x, y] = pointer.get_mouse_position();
          feedback.show_tooltip({"", "#000000", "#ff0000", TooltipCoord::number(x),
                                 TooltipCoord::number(y)});
        }
        s.clicked = true;
        sig->clicked = true;
      }
    }
  }

  // Release once both the value and the fast average are back above the
  // threshold; never in the frame of firing, which needs the value below it.
  if (sig->clicked && sig->Mean > sig->Old * r && v > sig->Old * r) {
    sig->Confirmation = 1;
    sig->clicked = false;
    s.clicked = false;
    make_action(s, pointer, feedback, action_end);
  }

  if (s.eyesOpen == 0) sig->Confirmation = 1;
}

}  // namespace quorin
