#pragma once
// Evaluation-only changes of the gesture rules ("what-if" studies): other eye
// values or other confirmation rules, given to the gesture engine's own
// classic recogniser as its rules. Quorin's own processing never changes them.
#include <array>
#include <string>
#include <string_view>

#include "base/landmarks.h"
#include "gestures/gesture_state.h"
#include "gestures/gestures.h"
#include "gestures/recognizer.h"
#include "settings/options.h"
#include "tools/eval/gates.h"

namespace quorin::eval {

// Where the eye values come from.
enum class Eyelid {
  Standard,  // the three middle lid pairs of each eye, as the engine has them
  Wide,      // the five middle lid pairs of each eye
  Iris,      // the distance from the upper lid down to the iris centre
};

struct WhatIf {
  std::string spec;  // as given on the command line
  Eyelid eyelid = Eyelid::Standard;
  ConfirmRules rules;
};

// Parses "closed=N", "release=N", "other-eye=F", "eyelid=wide" or
// "eyelid=iris", several joined with '+', or "none" (the engine's own rules, by
// this code). Throws InputError for anything else.
WhatIf parse_whatif(std::string_view spec);

// Both eyes' values by the other measures, on the engine's scale: a lid gap as
// a fraction of the eye's over-eye span (this frame's size reference), times
// 50, minus 9, not below 0. NaN while the size reference is unset or 0.
struct EyeMeasures {
  double right_wide = 0.0, left_wide = 0.0;
  double right_iris = 0.0, left_iris = 0.0;
};
EyeMeasures eye_measures(const GestureState& s, const LandmarkArray& landmarks);

// The classic recogniser's rules for `w`: its confirmation rules, and for an
// eyelid other than the standard one the eye values replaced by that measure.
ClassicRules classic_rules(const WhatIf& w, const Args& args);

}  // namespace quorin::eval
