#pragma once
// How a processed face frame turns the head, the eyes and the mouth into
// pointer motion and actions. Two ways exist, chosen by the option
// `gestureMode`: "classic", the rules of the signals, the eye-openness level
// and the confirmation counts (confirmation.h); "adaptive", measures relative
// to the user's own levels and gestures decided by their duration (adaptive.h).
// Both dispatch the same actions through the same action table and scroll mode,
// and report what they did to the frame's trace.
#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "base/interfaces.h"
#include "base/landmarks.h"
#include "gestures/gesture_state.h"
#include "gestures/adaptive.h"
#include "gestures/confirmation.h"
#include "gestures/machine.h"
#include "settings/options.h"

namespace quorin {

class GestureRecognizer {
 public:
  virtual ~GestureRecognizer() = default;
  // "classic" or "adaptive".
  virtual std::string_view mode() const = 0;
  // One processed face frame after the countdown of the wait counters: head
  // mapping, the eyes and the mouth, the actions and the scroll step. Without
  // `mouth` the pucker does not act (it belongs to a pause being confirmed).
  virtual void face_frame(GestureState& state, const Args& args, const LandmarkArray& landmarks,
                          PointerAccess& pointer, Feedback& feedback, bool mouth, GestureTrace& trace) = 0;
  // A processed face frame while pointer control is paused: nothing acts, but
  // a recogniser whose mouth gives the pause its pucker goes on reading it.
  virtual void paused_frame(GestureState& /*state*/, const LandmarkArray& /*landmarks*/, GestureTrace& /*trace*/) {}
  // Everything learnt so far is forgotten, as by a new recogniser (the adaptive
  // one starts again from the stored calibration, if any).
  virtual void restart() = 0;
  // The adaptive recogniser's machine; nullptr for the classic one.
  virtual const AdaptiveMachine* adaptive() const { return nullptr; }
};

// The classic recogniser's rules: the engine's own by default. The evaluation
// changes them ("what-if" studies), and may give the eye values another
// measure: `eye_values` runs after the signals of a frame are computed, told
// whether each eye (right, left) had its statistics before the frame.
struct ClassicRules {
  ConfirmRules confirm;
  std::function<void(GestureState&, const LandmarkArray&, std::array<bool, 2>)> eye_values;
};

// The recogniser of `args.gestureMode` (classic for any other text).
std::shared_ptr<GestureRecognizer> make_gesture_recognizer(const Args& args);
// The classic recogniser with other rules.
std::shared_ptr<GestureRecognizer> make_classic_recognizer(ClassicRules rules);

// The adaptive recogniser's machine and its last frame's output, when the state's
// recogniser is the adaptive one; for traces and the evaluation.
struct AdaptiveView {
  const AdaptiveMachine* machine = nullptr;
  AdaptiveOutput last;
  FaceMeasures measures;
};
AdaptiveView adaptive_view(const GestureState& state);

}  // namespace quorin
