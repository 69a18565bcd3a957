/*
 * Replays the gesture step of each processed frame on a shadow state and names, for each binding,
 * the condition that stopped, held or fired it. Explainer::before() must copy the state ahead of
 * the engine's step, and after() takes the state the engine left. It brings the shadow's timers,
 * head offsets, signal values and eye level up to the frame, then runs confirm_step on the
 * bindings in turn. They share one state, so an earlier binding can block a later one. Finally the
 * shadow is compared with the engine's state, and any difference is counted and overwritten.
 */
#include "tools/eval/gates.h"

#include <climits>
#include <cmath>

namespace quorin::eval {

namespace {

// The count that fires at `level` (the engine's thresholds, compared as reals).
double needed_count(int level, double fps, int confirm_value) {
  // At 30 fps and a confirm value of 2, level 10 needs a count of 3, level 5 needs 4 + 2 = 6 and
  // level 3 needs 7 + 2 = 9. Any other level gives infinity, which no count reaches.
  switch (level) {
    case 10: return 1.0 + confirm_value;
    case 5: return std::trunc(fps / 7.0) + confirm_value;
    case 3: return std::trunc(fps / 4.0) + confirm_value;
    default: return INFINITY;
  }
}

// For the mark only; the decision uses the double. Values an int cannot hold become 0, since
// casting them would be undefined.
int needed_int(double n) { return std::isfinite(n) && n < INT_MAX && n > INT_MIN ? static_cast<int>(n) : 0; }

// Lets the replay run the actions for their effect on the state without moving the pointer,
// pressing a button or showing a tooltip.
class NullDesktop final : public PointerAccess, public Feedback {
 public:
  std::pair<double, double> get_mouse_position() override { return {0.0, 0.0}; }
  void set_mouse_position(int, int) override {}
  void press(MouseButton) override {}
  void release(MouseButton) override {}
  void scroll(int, int) override {}
  void show_tooltip(const TooltipRequest&) override {}
};

void copy_signal(const SignalState& from, SignalState& to) { to = from; }

// Equal as the engine would leave them: the same number, or both NaN.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Leaves out the value itself, because the replay takes it from the engine's state.
bool same_signal(const SignalState& a, const SignalState& b) {
  return same(a.Old, b.Old) && same(a.Mean, b.Mean) && same(a.Normalized, b.Normalized) &&
         a.Confirmation == b.Confirmation && a.clicked == b.clicked;
}

}  // namespace

// Outside Counted, the enum value is itself the character. Only counts from 2 to 9 fit one digit;
// the rest show as '+'.
char gate_char(const GateMark& m) {
  if (m.gate != Gate::Counted) return static_cast<char>(m.gate);
  if (m.count >= 2 && m.count <= 9) return static_cast<char>('0' + m.count);
  return '+';
}

const char* gate_words(Gate g) {
  switch (g) {
    case Gate::NotRun: return "not run (no face, warm-up)";
    case Gate::ScrollMode: return "scroll mode";
    case Gate::NotFinite: return "value not finite";
    case Gate::Level0: return "level 0 (both eyes closed, rule 1)";
    case Gate::LevelLow: return "level below 3";
    case Gate::Wait: return "waitFrames";
    case Gate::Busy: return "another gesture held";
    case Gate::Value: return "value not under its threshold";
    case Gate::Head: return "head not still";
    case Gate::ValueHead: return "value not under its threshold and head not still";
    case Gate::Counted: return "counted, count not reached";
    case Gate::Fired: return "fired";
    case Gate::Held: return "held";
    case Gate::Released: return "released because the value rose";
    case Gate::Short: return "closure too short (what-if)";
    case Gate::OtherEye: return "other eye narrowed (what-if)";
    case Gate::HoldBack: return "release held back (what-if)";
  }
  return "?";
}

// Works in a fixed order: statistics, entry conditions, count and firing, then release. It changes
// the state, the signal and the run as it goes, so it must be called once per frame and binding.
GateMark confirm_step(TrackerState& s, const Args& args, PointerAccess& pointer, Feedback& feedback,
                      const GestureBinding& b, const ConfirmRules& rules, SignalRun& run) {
  SignalState* sig = s.signal(b.var_name);
  // Leaves before anything changes, so the averages, the count and the runs stand still over a
  // frame without a usable value.
  if (!sig->created || !sig->value || !std::isfinite(*sig->value)) return {Gate::NotFinite};
  const double v = *sig->value;
  const double fps = s.fpsRealMean;
  const double r = b.distance_value;
  const int c = b.confirm_value;
  const bool is_kiss = !b.eye;

  // Old is the slow reference, with the weight of about a second of frames: at 30 fps, 0.30 and a
  // new 0.10 give 9.1 / 31 = 0.294. It is frozen while a gesture is being confirmed or held, or a
  // closed eye would pull down the reference it is measured against.
  if (s.confirmationTimeout == 0 && !s.clicked) {
    const double old = (sig->Old * fps + v) / (fps + 1.0);
    if (std::isfinite(old)) sig->Old = old;
  }
  sig->Mean = (v + sig->Mean) / 2.0;
  sig->Normalized = (v + sig->Old) / 2.0;

  // Noted before this frame can fire, so that Held means held since an earlier frame.
  const bool was_held = sig->clicked;
  const bool under = v < sig->Old * r;
  // Counts frames in a row, unlike Confirmation, which a frame above the threshold does not reset.
  run.under = under ? run.under + 1 : 0;

  GateMark mark;
  // A binding without an eye skips the level and wait tests here, but further down it still needs
  // a level other than 0 and no held gesture to fire.
  const bool entry = is_kiss || (!sig->clicked && !s.clicked && s.eyesOpen >= 3 && s.waitFrames == 0);
  if (!entry) {
    // The first cause that applies is named, the signal's own hold first; Wait is what remains
    // when none of the others does.
    mark.gate = sig->clicked ? Gate::Held
                : s.clicked  ? Gate::Busy
                : s.eyesOpen == 0 ? Gate::Level0
                : s.eyesOpen < 3  ? Gate::LevelLow
                                  : Gate::Wait;
  } else {
    // A head offset that is not known yet counts as 0.
    const bool head_still = is_kiss || (s.mousePointXabs.value_or(0.0) < args.slowMouseMoveX &&
                                        s.mousePointYabs.value_or(0.0) < args.slowMouseMoveY);
    bool other_open = true;
    // A factor of 0 switches this test off. Otherwise the other eye must stay above that share of
    // its own Old, and an eye without a value counts as not open.
    if (!is_kiss && rules.other_eye > 0.0) {
      const SignalState& other = b.var_name == "rightEye" ? s.leftEye : s.rightEye;
      other_open = other.value && *other.value > other.Old * rules.other_eye;
    }
    if (s.eyesOpen != 0 && under && head_still && other_open) {
      if (sig->Confirmation < INT_MAX) ++sig->Confirmation;
      // Shared by all signals: while it is above 0, the Old of bindings handled later in this
      // frame stands still too.
      s.confirmationTimeout = c > 0 ? c : 0;
      const double needed = needed_count(s.eyesOpen, fps, c);
      if (!s.clicked && sig->Confirmation >= needed) {
        // The count is kept, so a closure that is still too short can fire on a later frame.
        if (run.under < rules.closed_frames) {
          mark.gate = Gate::Short;
        } else {
          if (b.action_start != "wait") make_action(s, pointer, feedback, b.action_start);
          if (is_kiss) {
            const auto [x, y] = pointer.get_mouse_position();
            feedback.show_tooltip({"", "#000000", "#ff0000", TooltipCoord::number(x), TooltipCoord::number(y)});
          }
          s.clicked = true;
          sig->clicked = true;
          mark.gate = Gate::Fired;
        }
      } else if (was_held) {
        mark.gate = Gate::Held;
      } else if (s.clicked) {
        mark.gate = Gate::Busy;
      } else {
        mark = {Gate::Counted, sig->Confirmation, needed_int(needed)};
      }
    } else if (was_held) {
      // Only a binding without an eye gets here while held, since a held eye does not pass the
      // entry test.
      mark.gate = Gate::Held;
    } else if (s.eyesOpen == 0) {
      mark.gate = Gate::Level0;
    } else if (!under && !head_still) {
      mark.gate = Gate::ValueHead;
    } else if (!under) {
      mark.gate = Gate::Value;
    } else if (!head_still) {
      mark.gate = Gate::Head;
    } else {
      // The level, the value and the head have all passed by now, so only the other eye is left as
      // the cause.
      mark.gate = Gate::OtherEye;
    }
  }

  // A frame that has just fired cannot release as well, because its value lies under the same
  // threshold.
  if (sig->clicked) {
    // Both the value and its short average must be back. With Old 0.30 and a factor of 0.7 the
    // threshold is 0.21: after a Mean of 0.10, a value of 0.28 gives 0.19 and holds on, and a
    // second 0.28 gives 0.235 and releases.
    const bool back = sig->Mean > sig->Old * r && v > sig->Old * r;
    run.release = back ? run.release + 1 : 0;
    if (back && run.release >= rules.release_frames) {
      sig->Confirmation = 1;
      sig->clicked = false;
      s.clicked = false;
      make_action(s, pointer, feedback, b.action_end);
      mark.gate = Gate::Released;
    } else if (back) {
      mark.gate = Gate::HoldBack;
    }
  } else {
    run.release = 0;
  }

  // Level 0 throws away the progress made so far, so the count starts over once the level rises.
  if (s.eyesOpen == 0) sig->Confirmation = 1;
  return mark;
}

// Copies field by field: whatever else the replayed steps come to read must be added here, or the
// shadow works with stale values.
void copy_gesture_state(const TrackerState& f, TrackerState& t) {
  t.fpsReal = f.fpsReal;
  t.fpsRealMean = f.fpsRealMean;
  t.frameNumber = f.frameNumber;
  t.waitFrames = f.waitFrames;
  t.confirmationTimeout = f.confirmationTimeout;
  t.zeroPointX2 = f.zeroPointX2;
  t.zeroPointY2 = f.zeroPointY2;
  t.mousePointX = f.mousePointX;
  t.mousePointY = f.mousePointY;
  t.mousePointXabs = f.mousePointXabs;
  t.mousePointYabs = f.mousePointYabs;
  t.mousePointXabsOld = f.mousePointXabsOld;
  t.mousePointYabsOld = f.mousePointYabsOld;
  for (const char* name : {"overRightEye", "rightEye", "overLeftEye", "leftEye", "irisDistance", "kiss"})
    copy_signal(*f.signal(name), *t.signal(name));
  t.eyesOpen = f.eyesOpen;
  t.clicked = f.clicked;
  t.action = f.action;
  t.stopCursor = f.stopCursor;
}

Explainer::Explainer(const Args& args) : args_(args) {}

void Explainer::before(const TrackerState& s) { copy_gesture_state(s, pre_); }

FrameGates Explainer::after(const TrackerState& post) {
  ++frames_;
  // The shadow starts from the state before the frame and takes what the steps
  // before the level computed in this frame: the head offsets and the signal
  // values (with the statistics a first computation creates).
  TrackerState& sh = pre_;
  // The timers run down before the bindings are tried, so a waitFrames of 1 no longer blocks an
  // eye in this frame.
  if (sh.waitFrames > 0 || sh.confirmationTimeout > 0) {
    if (sh.waitFrames > 0) --sh.waitFrames;
    if (sh.confirmationTimeout > 0) --sh.confirmationTimeout;
  }
  sh.mousePointX = post.mousePointX;
  sh.mousePointY = post.mousePointY;
  sh.mousePointXabs = post.mousePointXabs;
  sh.mousePointYabs = post.mousePointYabs;
  sh.mousePointXabsOld = post.mousePointXabsOld;
  sh.mousePointYabsOld = post.mousePointYabsOld;
  // Only the value is taken from the engine for a signal that already exists. Its averages stay as
  // they were before the frame, because confirm_step updates them itself and copying the finished
  // ones would apply the update twice.
  for (const char* name : {"overRightEye", "rightEye", "overLeftEye", "leftEye", "irisDistance", "kiss"}) {
    SignalState& to = *sh.signal(name);
    const SignalState& from = *post.signal(name);
    to.value = from.value;
    if (!to.created && from.created) {
      to.Old = to.Mean = to.Normalized = *from.value;
      to.Confirmation = 1;
      to.clicked = false;
      to.created = true;
    }
  }

  // While a gesture is held, the level stays as it was.
  if (!sh.clicked) update_eyes_open(sh);
  // Read once before the loop, so a scroll mode toggled by a binding in this frame affects the eye
  // bindings from the next frame on.
  const bool scroll_mode = sh.action == kScrollModeAction;

  FrameGates g;
  g.eyesOpen = sh.eyesOpen;
  NullDesktop null_desktop;
  const auto bindings = gesture_bindings();
  for (std::size_t i = 0; i < bindings.size() && i < g.marks.size(); ++i) {
    const GestureBinding& b = bindings[i];
    if (!(args_.*b.enable)) {
      g.marks[i].gate = Gate::NotRun;
    } else if (b.eye && scroll_mode) {
      g.marks[i].gate = Gate::ScrollMode;
    } else {
      // The default rules are used because the result is compared with the engine below; a what-if
      // rule would show up as a disagreement.
      g.marks[i] = confirm_step(sh, args_, null_desktop, null_desktop, b, ConfirmRules{}, runs_[i]);
    }
  }

  // The replay must end where the engine ended.
  std::string what;
  // Gathers the names of all fields that differ, so that one message can read "processed frame 12:
  // clicked kiss".
  if (sh.eyesOpen != post.eyesOpen) what += " eyesOpen";
  if (sh.waitFrames != post.waitFrames) what += " waitFrames";
  if (sh.confirmationTimeout != post.confirmationTimeout) what += " confirmationTimeout";
  if (sh.clicked != post.clicked) what += " clicked";
  if (sh.action != post.action) what += " action";
  if (sh.stopCursor != post.stopCursor) what += " stopCursor";
  for (const char* name : {"rightEye", "leftEye", "kiss"})
    if (!same_signal(*sh.signal(name), *post.signal(name))) what += std::string(" ") + name;
  if (!what.empty()) {
    // Only the first disagreement is kept as text; later ones just raise the count.
    if (disagreements_ == 0)
      first_disagreement_ = "processed frame " + std::to_string(frames_) + ":" + what;
    ++disagreements_;
    copy_gesture_state(post, pre_);  // go on from the engine's state
  }
  return g;
}

}  // namespace quorin::eval
