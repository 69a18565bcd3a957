// The classic confirmation machine of one gesture signal.
#include "gestures/confirmation.h"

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

// The count that fires at eye-openness `level`: fewest frames with the head
// still and centred, more when the eyes have just reopened or the head is
// moving back. Reals, so that no count overflows; none fires at level 0.
double needed_count(int level, double fps, int confirm_value) {
  switch (level) {
    case 10: return 1.0 + confirm_value;
    case 5: return std::trunc(fps / 7.0) + confirm_value;
    case 3: return std::trunc(fps / 4.0) + confirm_value;
    default: return INFINITY;
  }
}

// One frame of a signal as the machine sees it: whether it counts as a
// confirming frame, whether it fires, whether its release condition holds, and
// the event that decided.
struct ConfirmFrame {
  bool counts = false, fires = false, back = false;
  ConfirmMark mark;
};

// The events of one frame, from the statistics just updated; reads the state,
// changes only the rules' runs.
ConfirmFrame confirm_event(const GestureState& s, const Args& args, const SignalState& sig,
                           const GestureBinding& b, const ConfirmRules& rules, SignalRun& run) {
  const double v = *sig.value;
  const double r = b.distance_value;
  const bool is_kiss = !b.eye;
  const bool held = sig.clicked;
  const bool under = v < sig.Old * r;
  run.under = under ? run.under + 1 : 0;

  ConfirmFrame f;
  ConfirmMark& mark = f.mark;
  // The kiss counts while anything is held and while the eyes are made to
  // wait, and regardless of head motion.
  const bool entry = is_kiss || (!held && !s.clicked && s.eyesOpen >= 3 && s.waitFrames == 0);
  if (!entry) {
    mark.event = held               ? ConfirmEvent::Held
                 : s.clicked        ? ConfirmEvent::Busy
                 : s.eyesOpen == 0  ? ConfirmEvent::Level0
                 : s.eyesOpen < 3   ? ConfirmEvent::LevelLow
                                    : ConfirmEvent::Wait;
  } else {
    const bool head_still = is_kiss || (s.head.mousePointXabs.value_or(0.0) < args.slowMouseMoveX &&
                                        s.head.mousePointYabs.value_or(0.0) < args.slowMouseMoveY);
    bool other_open = true;
    if (!is_kiss && rules.other_eye > 0.0) {
      const SignalState& other = b.signal == Signal::RightEye ? s.leftEye : s.rightEye;
      other_open = other.value && *other.value > other.Old * rules.other_eye;
    }
    if (s.eyesOpen != 0 && under && head_still && other_open) {
      f.counts = true;
      const int count = sig.Confirmation < INT_MAX ? sig.Confirmation + 1 : sig.Confirmation;
      const double needed = needed_count(s.eyesOpen, s.timing.fpsRealMean, b.confirm_value);
      if (!s.clicked && count >= needed) {
        if (run.under < rules.closed_frames) {
          mark.event = ConfirmEvent::Short;
        } else {
          f.fires = true;
          mark.event = ConfirmEvent::Fired;
        }
      } else if (held) {
        mark.event = ConfirmEvent::Held;
      } else if (s.clicked) {
        mark.event = ConfirmEvent::Busy;
      } else {
        mark = {ConfirmEvent::Counted, count, whole_part(needed)};
      }
    } else if (held) {
      mark.event = ConfirmEvent::Held;
    } else if (s.eyesOpen == 0) {
      mark.event = ConfirmEvent::Level0;
    } else if (!under && !head_still) {
      mark.event = ConfirmEvent::ValueHead;
    } else if (!under) {
      mark.event = ConfirmEvent::Value;
    } else if (!head_still) {
      mark.event = ConfirmEvent::Head;
    } else {
      mark.event = ConfirmEvent::OtherEye;
    }
  }

  // Release once both the value and the fast average are back above the
  // threshold; never in the frame of firing, which needs the value below it.
  if (held || f.fires) {
    const bool back = sig.Mean > sig.Old * r && v > sig.Old * r;
    run.release = back ? run.release + 1 : 0;
    if (back && run.release >= rules.release_frames) {
      f.back = true;
      mark.event = ConfirmEvent::Released;
    } else if (back) {
      mark.event = ConfirmEvent::HoldBack;
    }
  } else {
    run.release = 0;
  }
  return f;
}

void count_frame(GestureState& s, SignalState& sig, const GestureBinding& b) {
  if (sig.Confirmation < INT_MAX) ++sig.Confirmation;
  s.confirmationTimeout = b.confirm_value > 0 ? b.confirm_value : 0;
}

void dispatch(GestureState& s, PointerAccess& pointer, Feedback& feedback, std::string_view action,
              const GestureBinding& b, ConfirmEvent why, GestureTrace* trace) {
  if (action != "wait") make_action(s, pointer, feedback, action, trace);
  if (trace) trace->action(confirm_machine(b.signal), action, confirm_event_name(why));
}

}  // namespace

std::span<const GestureBinding> gesture_bindings() { return kBindings; }

MachineId confirm_machine(Signal signal) {
  switch (signal) {
    case Signal::RightEye: return MachineId::RightEye;
    case Signal::LeftEye: return MachineId::LeftEye;
    default: break;
  }
  return MachineId::Kiss;
}

ConfirmState confirm_state(const SignalState& sig) {
  if (sig.clicked) return ConfirmState::Held;
  return sig.Confirmation > 1 ? ConfirmState::Counting : ConfirmState::Idle;
}

ConfirmMark confirm_step(GestureState& s, const Args& args, PointerAccess& pointer, Feedback& feedback,
                         const GestureBinding& b, const ConfirmRules& rules, SignalRun& run, GestureTrace* trace) {
  const MachineId id = confirm_machine(b.signal);
  SignalState& sig = s.signal(b.signal);
  // A value that is not finite (a size reference of 0) stays out of the
  // statistics, so one bad frame cannot disable the gesture for the run.
  if (!sig.created || !sig.value || !std::isfinite(*sig.value)) {
    if (trace) trace->decided(id, confirm_event_name(ConfirmEvent::NotFinite));
    return {ConfirmEvent::NotFinite};
  }
  const double v = *sig.value;
  const double fps = s.timing.fpsRealMean;

  // The slow average is frozen while a gesture is held or a confirmation holds it back.
  follow_statistics(sig, v, fps, s.confirmationTimeout == 0 && !s.clicked);

  const ConfirmState from = confirm_state(sig);
  const ConfirmFrame f = confirm_event(s, args, sig, b, rules, run);
  switch (from) {
    case ConfirmState::Idle:
    case ConfirmState::Counting:
      if (f.counts) count_frame(s, sig, b);
      if (f.fires) {
        dispatch(s, pointer, feedback, b.action_start, b, ConfirmEvent::Fired, trace);
        if (b.signal == Signal::Kiss) show_pucker_square(pointer, feedback);
        s.clicked = true;
        sig.clicked = true;
      }
      break;
    case ConfirmState::Held:
      if (f.counts) count_frame(s, sig, b);
      if (f.back) {
        sig.Confirmation = 1;
        sig.clicked = false;
        s.clicked = false;
        dispatch(s, pointer, feedback, b.action_end, b, ConfirmEvent::Released, trace);
      }
      break;
  }
  // Both eyes closed: the count starts again.
  if (s.eyesOpen == 0) sig.Confirmation = 1;

  if (trace) {
    const ConfirmState to = confirm_state(sig);
    if (to != from)
      trace->transition(id, confirm_state_name(from), confirm_event_name(f.mark.event), confirm_state_name(to));
    trace->decisions.push_back({id, confirm_event_name(f.mark.event), f.mark.count, f.mark.needed});
  }
  return f.mark;
}

void verify_false_click(GestureState& s, const Args& args, PointerAccess& pointer, Feedback& feedback,
                        std::string_view var_name, double distance_value, int confirm_value,
                        std::string_view action_start, std::string_view action_end) {
  const std::optional<Signal> id = signal_by_name(var_name);
  if (!id) throw std::invalid_argument("unknown facial signal: " + std::string(var_name));
  verify_false_click(s, args, pointer, feedback, *id, distance_value, confirm_value, action_start, action_end);
}

void verify_false_click(GestureState& s, const Args& args, PointerAccess& pointer, Feedback& feedback,
                        Signal id, double distance_value, int confirm_value, std::string_view action_start,
                        std::string_view action_end) {
  GestureBinding b{id, signal_name(id), distance_value, confirm_value, action_start, action_end, nullptr,
                   id != Signal::Kiss};
  SignalRun run;
  confirm_step(s, args, pointer, feedback, b, ConfirmRules{}, run);
}

}  // namespace quorin
