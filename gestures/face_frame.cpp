// The gesture engine's part of one processed face frame, in its fixed order.
#include <cmath>

#include "gestures/gestures.h"
#include "gestures/recognizer.h"
#include "gestures/dwell.h"
#include "gestures/pause.h"

namespace quorin {

namespace {

// The scroll step of scroll mode: the head's steps scroll once they leave the
// dead zone.
void scroll_if_moved(GestureState& s, const Args& args, PointerAccess& pointer) {
  if (s.head.mousePointYabs.value_or(0.0) > args.minimalMouseMoveY || s.head.mousePointXabs.value_or(0.0) > args.minimalMouseMoveX)
    scroll_step(s, pointer);
}

// The rules of the signals, the eye-openness level and the confirmation counts.
class ClassicGestures final : public GestureRecognizer {
 public:
  explicit ClassicGestures(ClassicRules rules) : rules_(std::move(rules)) {}
  std::string_view mode() const override { return "classic"; }
  void restart() override { runs_ = {}; }
  void face_frame(GestureState& s, const Args& args, const LandmarkArray& landmarks,
                  PointerAccess& pointer, Feedback& feedback, bool mouth, GestureTrace& trace) override {
    map_head_to_pointer(s, args, landmarks, pointer);

    const std::array<bool, 2> created{s.rightEye.created, s.leftEye.created};
    for (const SignalDefinition& def : signal_definitions())
      if (args.*def.enable)
        calculate_distance2D(s, landmarks, def.signal, def.top_indices, def.bottom_indices);
    if (rules_.eye_values) rules_.eye_values(s, landmarks, created);

    // The level is frozen while a gesture is held.
    if (!s.clicked) update_eyes_open(s);

    // The confirmation and scroll steps go by the action at the start of the
    // confirmations: a change made by them takes effect from the next frame.
    const bool scroll_mode = s.action == kScrollModeAction;

    const auto bindings = gesture_bindings();
    for (std::size_t i = 0; i < bindings.size(); ++i) {
      const GestureBinding& b = bindings[i];
      ConfirmEvent skipped = ConfirmEvent::NotRun;
      if (!(args.*b.enable) || (!b.eye && !mouth)) {
        skipped = ConfirmEvent::NotRun;
      } else if (b.eye && scroll_mode) {
        skipped = ConfirmEvent::ScrollMode;  // winks do nothing in scroll mode
      } else if (b.eye && s.dwell.dragHeld && !s.signal(b.signal).clicked) {
        skipped = ConfirmEvent::Busy;  // nor while a dwell drag holds the left button
      } else {
        confirm_step(s, args, pointer, feedback, b, rules_.confirm, runs_[i], &trace);
        continue;
      }
      trace.decided(confirm_machine(b.signal), confirm_event_name(skipped));
    }

    if (scroll_mode) scroll_if_moved(s, args, pointer);
  }

 private:
  ClassicRules rules_;
  std::array<SignalRun, 3> runs_{};
};

// Measures relative to the user's own levels, gestures by their duration. The
// eyes and the mouth are read before the head moves the pointer, so that the
// frame in which an eye begins to close already leaves the pointer where it is.
class AdaptiveGestures final : public GestureRecognizer {
 public:
  explicit AdaptiveGestures(const Calibration& calibration) : calibration_(calibration), machine_(calibration) {}
  std::string_view mode() const override { return "adaptive"; }
  void restart() override {
    machine_ = AdaptiveMachine(calibration_);
    last_ = {};
    measures_ = {};
  }
  void paused_frame(GestureState& s, const LandmarkArray& landmarks, GestureTrace& trace) override {
    AdaptiveInput in = input(s, landmarks);
    in.mouth_enabled = false;
    machine_.step_mouth(in, &trace);
  }
  const AdaptiveMachine* adaptive() const override { return &machine_; }
  void face_frame(GestureState& s, const Args& args, const LandmarkArray& landmarks,
                  PointerAccess& pointer, Feedback& feedback, bool mouth, GestureTrace& trace) override {
    const bool scroll_mode = s.action == kScrollModeAction;
    AdaptiveInput in = input(s, landmarks);
    in.right_enabled = args.enableRightEye;
    in.left_enabled = args.enableLeftEye;
    in.mouth_enabled = args.enableKiss && mouth;
    in.scroll_mode = scroll_mode;
    // A dwell drag holds the left button: no wink may press another.
    in.other_gesture = s.dwell.dragHeld;
    last_ = machine_.step(in, &trace);
    const std::string_view eyes_reason = eye_reason_name(last_.reason);

    // The values the preview and the traces show.
    s.rightEye.value = machine_.right_openness();
    s.leftEye.value = machine_.left_openness();
    s.kiss.value = machine_.mouth_narrowness();

    if (last_.release) {
      const Eye eye = *last_.release;
      SignalState& sig = eye == Eye::Right ? s.rightEye : s.leftEye;
      sig.clicked = false;
      s.clicked = false;
      act(s, pointer, feedback, eye, eye == Eye::Right ? "releaseRight" : "releaseLeft", eyes_reason, trace);
    }
    if (last_.pucker_released) {
      s.kiss.clicked = false;
      s.clicked = false;
      act(s, pointer, feedback, MachineId::Kiss, "releaseScrollV", mouth_event_name(MouthEvent::RelaxTimeout), trace);
    }
    if (last_.press) {
      const Eye eye = *last_.press;
      SignalState& sig = eye == Eye::Right ? s.rightEye : s.leftEye;
      act(s, pointer, feedback, eye, eye == Eye::Right ? "pressRight" : "pressLeft", eyes_reason, trace);
      s.clicked = true;
      sig.clicked = true;
    }
    if (last_.pucker_fired) {
      act(s, pointer, feedback, MachineId::Kiss, "pressScrollV", mouth_event_name(MouthEvent::PuckerTimeout), trace);
      show_pucker_square(pointer, feedback);
      s.clicked = true;
      s.kiss.clicked = true;
    }

    s.head.holdPointer = last_.hold_pointer;
    map_head_to_pointer(s, args, landmarks, pointer);

    if (scroll_mode) scroll_if_moved(s, args, pointer);
  }

  AdaptiveView view() const { return {&machine_, last_, measures_}; }

 private:
  // This frame's measures, and the time it stands for.
  AdaptiveInput input(const GestureState& s, const LandmarkArray& landmarks) {
    const double aspect = s.head.frameHeight > 0 ? static_cast<double>(s.head.frameWidth) / s.head.frameHeight : 1.0;
    measures_ = measure_face(landmarks, aspect);
    AdaptiveInput in;
    in.measures = measures_;
    // One processed frame stands for 1 / fpsRealMean seconds, as everywhere in
    // the gesture engine.
    const double fps = s.timing.fpsRealMean;
    in.dt = fps >= 1.0 && std::isfinite(fps) ? 1.0 / fps : 1.0;
    return in;
  }

  // The actions are reported as the signal's own: the eye that winked, or the kiss.
  static void act(GestureState& s, PointerAccess& pointer, Feedback& feedback, Eye eye, std::string_view action,
                  std::string_view reason, GestureTrace& trace) {
    act(s, pointer, feedback, eye == Eye::Right ? MachineId::RightEye : MachineId::LeftEye, action, reason, trace);
  }
  static void act(GestureState& s, PointerAccess& pointer, Feedback& feedback, MachineId m, std::string_view action,
                  std::string_view reason, GestureTrace& trace) {
    make_action(s, pointer, feedback, action, &trace);
    trace.action(m, action, reason);
  }

  Calibration calibration_;
  AdaptiveMachine machine_;
  AdaptiveOutput last_;
  FaceMeasures measures_;
};

}  // namespace

std::shared_ptr<GestureRecognizer> make_gesture_recognizer(const Args& args) {
  if (args.gestureMode == "adaptive") return std::make_shared<AdaptiveGestures>(args.calibration);
  return std::make_shared<ClassicGestures>(ClassicRules{});
}

std::shared_ptr<GestureRecognizer> make_classic_recognizer(ClassicRules rules) {
  return std::make_shared<ClassicGestures>(std::move(rules));
}

AdaptiveView adaptive_view(const GestureState& s) {
  if (!s.gestures || !s.gestures->adaptive()) return {};
  return static_cast<const AdaptiveGestures&>(*s.gestures).view();
}

void countdown_step(GestureState& s, const FrameTiming& timing) {
  s.timing = timing;
  if (s.waitFrames > 0) --s.waitFrames;
  if (s.confirmationTimeout > 0) --s.confirmationTimeout;
}

void recogniser_step(GestureState& s, const Args& args, const LandmarkArray& landmarks, PointerAccess& pointer,
                     Feedback& feedback, GestureScope scope, GestureTrace& trace) {
  if (scope == GestureScope::Nothing) {
    // Paused, the adaptive mouth goes on being read for the pucker that resumes.
    if (args.gestureMode != "adaptive") return;
    if (!s.gestures) s.gestures = make_gesture_recognizer(args);
    s.gestures->paused_frame(s, landmarks, trace);
    return;
  }
  if (!s.gestures) s.gestures = make_gesture_recognizer(args);
  // Armed for a pause, the pucker belongs to the pause.
  s.gestures->face_frame(s, args, landmarks, pointer, feedback, scope == GestureScope::All, trace);
}

void process_face_frame(GestureState& s, const FrameTiming& timing, const Args& args,
                        const LandmarkArray& landmarks, PointerAccess& pointer, Feedback& feedback,
                        GestureTrace& trace) {
  countdown_step(s, timing);
  // Paused: the pointer stands still and no gesture acts but the resume.
  const GestureScope scope = pause_step(s, args, landmarks, pointer, feedback, &trace);
  recogniser_step(s, args, landmarks, pointer, feedback, scope, trace);
  if (scope != GestureScope::Nothing) dwell_step(s, args, pointer, feedback, &trace);
}

void process_face_frame(GestureState& s, const FrameTiming& timing, const Args& args,
                        const LandmarkArray& landmarks, PointerAccess& pointer, Feedback& feedback) {
  GestureTrace trace;
  process_face_frame(s, timing, args, landmarks, pointer, feedback, trace);
}

void let_go_of_gestures(GestureState& s, PointerAccess& pointer, Feedback& feedback, GestureTrace* trace) {
  if (trace && scroll_state(s) == ScrollState::On)
    trace->transition(MachineId::Scroll, scroll_state_name(ScrollState::On), scroll_event_name(ScrollEvent::Cleared),
                      scroll_state_name(ScrollState::Off));
  bool shown = s.stopCursor || s.kiss.clicked;
  if (s.rightEye.clicked) {
    pointer.release(MouseButton::Right);
    shown = true;
  }
  if (s.leftEye.clicked || s.dwell.dragHeld) {
    pointer.release(MouseButton::Left);
    shown = shown || s.leftEye.clicked;
  }
  if (s.dwell.dragHeld) s.dwell.next = ClickType::Left;
  s.dwell.dragHeld = false;
  s.shared.strip.shownDragHeld.store(false, std::memory_order_relaxed);
  for (const GestureBinding& b : gesture_bindings()) {
    SignalState& sig = s.signal(b.signal);
    sig.clicked = false;
    sig.Confirmation = 1;
  }
  s.clicked = false;
  s.stopCursor = false;
  s.action.clear();
  if (shown) feedback.show_tooltip({"hide", "", "", TooltipCoord::empty(), TooltipCoord::empty()});
}

std::optional<MouseButton> held_button(const GestureState& s) {
  if (s.rightEye.clicked) return MouseButton::Right;
  if (s.leftEye.clicked || s.dwell.dragHeld) return MouseButton::Left;
  return std::nullopt;
}

}  // namespace quorin
