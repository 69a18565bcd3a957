#pragma once
// Evaluation-only changes of the gesture rules ("what-if" studies): the
// processed face frame of the gesture engine, step for step, with other eye
// values or other confirmation rules. Only the evaluation tool runs this;
// Quorin's own processing never does.
#include <array>
#include <string>
#include <string_view>

#include "base/landmarks.h"
#include "base/tracker_state.h"
#include "gestures/gestures.h"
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
EyeMeasures eye_measures(const TrackerState& s, const LandmarkArray& landmarks);

// One processed face frame as the gesture engine runs it (countdown, head
// mapping, signals, eye-openness level, confirmations, scroll step), with the
// eye values and confirmation rules of `w`. With the engine's own rules it does
// exactly what the engine does. Writes each binding's gate into `gates`.
void whatif_face_frame(TrackerState& s, const Args& args, const LandmarkArray& landmarks,
                       PointerAccess& pointer, Feedback& feedback, const WhatIf& w,
                       std::array<SignalRun, 3>& runs, FrameGates& gates);

}  // namespace quorin::eval
