// The gesture engine's part of one processed face frame, in its fixed order.
#include <cmath>

#include "gestures/gestures.h"
#include "gestures/recognizer.h"
#include "gestures/dwell.h"
#include "gestures/pause.h"

namespace quorin {

namespace {

// The rules of the signals, the eye-openness level and the confirmation counts.
class ClassicGestures final : public GestureRecognizer {
 public:
  std::string_view mode() const override { return "classic"; }
  void face_frame(TrackerState& s, const Args& args, const LandmarkArray& landmarks,
                  PointerAccess& pointer, Feedback& feedback, bool mouth) override {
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
      if (!b.eye && !mouth) continue;
      verify_false_click(s, args, pointer, feedback, b.signal, b.distance_value, b.confirm_value,
                         b.action_start, b.action_end);
    }

    if (scroll_mode && (s.mousePointYabs.value_or(0.0) > args.minimalMouseMoveY ||
                        s.mousePointXabs.value_or(0.0) > args.minimalMouseMoveX))
      scroll_step(s, pointer);
  }
};

// Measures relative to the user's own levels, gestures by their duration. The
// eyes and the mouth are read before the head moves the pointer, so that the
// frame in which an eye begins to close already leaves the pointer where it is.
class AdaptiveGestures final : public GestureRecognizer {
 public:
  std::string_view mode() const override { return "adaptive"; }
  void face_frame(TrackerState& s, const Args& args, const LandmarkArray& landmarks,
                  PointerAccess& pointer, Feedback& feedback, bool mouth) override {
    const bool scroll_mode = s.action == kScrollModeAction;
    const double aspect = s.frameHeight > 0 ? static_cast<double>(s.frameWidth) / s.frameHeight : 1.0;
    measures_ = measure_face(landmarks, aspect);

    AdaptiveInput in;
    in.measures = measures_;
    // One processed frame stands for 1 / fpsRealMean seconds, as everywhere in
    // the gesture engine.
    const double fps = s.fpsRealMean;
    in.dt = fps >= 1.0 && std::isfinite(fps) ? 1.0 / fps : 1.0;
    in.right_enabled = args.enableRightEye;
    in.left_enabled = args.enableLeftEye;
    in.mouth_enabled = args.enableKiss && mouth;
    in.scroll_mode = scroll_mode;
    last_ = machine_.step(in);

    // The values the preview and the traces show.
    s.rightEye.value = machine_.right_openness();
    s.leftEye.value = machine_.left_openness();
    s.kiss.value = machine_.mouth_narrowness();

    if (last_.release) release(s, pointer, feedback, *last_.release);
    if (last_.pucker_released) {
      s.kiss.clicked = false;
      s.clicked = false;
      make_action(s, pointer, feedback, "releaseScrollV");
    }
    if (last_.press) {
      SignalState& sig = *last_.press == Eye::Right ? s.rightEye : s.leftEye;
      make_action(s, pointer, feedback, *last_.press == Eye::Right ? "pressRight" : "pressLeft");
      s.clicked = true;
      sig.clicked = true;
    }
    if (last_.pucker_fired) {
      make_action(s, pointer, feedback, "pressScrollV");
      const auto [x, y] = pointer.get_mouse_position();
      feedback.show_tooltip({"", "#000000", "#ff0000", TooltipCoord::number(x), TooltipCoord::number(y)});
      s.clicked = true;
      s.kiss.clicked = true;
    }

    s.holdPointer = last_.hold_pointer;
    map_head_to_pointer(s, args, landmarks, pointer);

    if (scroll_mode && (s.mousePointYabs.value_or(0.0) > args.minimalMouseMoveY ||
                        s.mousePointXabs.value_or(0.0) > args.minimalMouseMoveX))
      scroll_step(s, pointer);
  }

  AdaptiveView view() const { return {&machine_, last_, measures_}; }

 private:
  static void release(TrackerState& s, PointerAccess& pointer, Feedback& feedback, Eye eye) {
    SignalState& sig = eye == Eye::Right ? s.rightEye : s.leftEye;
    sig.clicked = false;
    s.clicked = false;
    make_action(s, pointer, feedback, eye == Eye::Right ? "releaseRight" : "releaseLeft");
  }

  AdaptiveMachine machine_;
  AdaptiveOutput last_;
  FaceMeasures measures_;
};

}  // namespace

std::shared_ptr<GestureRecognizer> make_gesture_recognizer(const Args& args) {
  if (args.gestureMode == "adaptive") return std::make_shared<AdaptiveGestures>();
  return std::make_shared<ClassicGestures>();
}

AdaptiveView adaptive_view(const TrackerState& s) {
  if (const auto* a = dynamic_cast<const AdaptiveGestures*>(s.gestures.get())) return a->view();
  return {};
}

void process_face_frame(TrackerState& s, const Args& args, const LandmarkArray& landmarks,
                        PointerAccess& pointer, Feedback& feedback) {
  // Countdown of the wait counters, each floored at 0.
  if (s.waitFrames > 0 || s.confirmationTimeout > 0) {
    if (s.waitFrames > 0) --s.waitFrames;
    if (s.confirmationTimeout > 0) --s.confirmationTimeout;
  }
  // Paused: the pointer stands still and no gesture acts but the resume.
  const GestureScope scope = pause_step(s, args, landmarks, pointer, feedback);
  if (scope == GestureScope::Nothing) return;

  if (!s.gestures) s.gestures = make_gesture_recognizer(args);
  // Armed for a pause, the pucker belongs to the pause.
  s.gestures->face_frame(s, args, landmarks, pointer, feedback, scope == GestureScope::All);

  dwell_step(s, args, pointer, feedback);
}

std::optional<MouseButton> held_button(const TrackerState& s) {
  if (s.rightEye.clicked) return MouseButton::Right;
  if (s.leftEye.clicked || s.dwell.dragHeld) return MouseButton::Left;
  return std::nullopt;
}

}  // namespace quorin
