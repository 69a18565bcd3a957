#pragma once
// Why a gesture did or did not act in a frame: the confirmation step of the
// gesture engine reproduced rule by rule, reporting which gate decided.
//
// `confirm_step` performs exactly what the engine's confirmation step does to
// the state (statistics, count, firing, release) when its rules are the
// defaults, and names the deciding gate. The rules can be changed for
// evaluation ("what-if" studies); Quorin itself never runs this code.
// `Explainer` uses it read-only: it replays each processed frame's eye-openness
// level and confirmations on a copy of the state taken before the frame and
// checks that the copy ends where the engine's own state ended.
#include <array>
#include <string>

#include "base/landmarks.h"
#include "base/tracker_state.h"
#include "gestures/gestures.h"
#include "settings/options.h"

namespace quorin::eval {

// The gate that decided one signal's confirmation step in one frame; as a
// character in the per-frame strips of the explanations.
enum class Gate : char {
  NotRun = '-',      // no face, warm-up, or the signal is not computed
  ScrollMode = 'S',  // scroll mode: the eye steps do not run
  NotFinite = 'N',   // the value is not a finite number
  Level0 = 'B',      // level 0: both eyes closed (rule 1 of the eye-openness level)
  LevelLow = 'L',    // level below 3
  Wait = 'W',        // waitFrames not yet 0
  Busy = 'G',        // another gesture is held
  Value = 'V',       // the value is not under its threshold (Old x 0.7)
  Head = 'H',        // the head is not still (offset at or above slowMouseMove)
  ValueHead = 'X',   // both: the value is not under its threshold and the head is not still
  Counted = 'c',     // a confirming frame, the count not yet reached (shown as the count)
  Fired = 'P',       // the gesture fired: button pressed (pucker: red square)
  Held = '=',        // held, the release condition not met
  Released = 'R',    // released: the value and its fast average rose above the threshold
  // What-if gates (never in Quorin's own rules):
  Short = 'D',     // count reached, but the eye has not been under its threshold long enough
  OtherEye = 'O',  // the other eye is narrowed too
  HoldBack = 'K',  // the release condition holds, but not yet for long enough
};

struct GateMark {
  Gate gate = Gate::NotRun;
  int count = 0;   // Counted: the count after this frame
  int needed = 0;  // Counted: the count that fires at this frame's level
};

// The character of a mark in a strip: the gate's letter, or for Counted the
// count (2 to 9, '+' above).
char gate_char(const GateMark& m);
// A short description of a gate, for the legend and the tallies.
const char* gate_words(Gate g);

// Changes of the confirmation rules for evaluation. The defaults are the
// engine's own rules.
struct ConfirmRules {
  // Fire only once the eye has been under its threshold for this many
  // consecutive frames (1: as soon as the count is reached).
  int closed_frames = 1;
  // Release only once the release condition has held for this many
  // consecutive frames.
  int release_frames = 1;
  // Count an eye only while the other eye is above this fraction of its slow
  // average (0: always).
  double other_eye = 0.0;

  bool is_default() const { return closed_frames <= 1 && release_frames <= 1 && other_eye <= 0.0; }
};

// The frames a signal has been under its threshold, and the frames its release
// condition has held, each counted without a break; used by the what-if rules.
struct SignalRun {
  int under = 0;
  int release = 0;
};

// One confirmation step for binding `b`, on `s`, by `rules`; returns the gate
// that decided. Dispatches start and end actions through `pointer` and
// `feedback` as the engine does.
GateMark confirm_step(TrackerState& s, const Args& args, PointerAccess& pointer, Feedback& feedback,
                      const GestureBinding& b, const ConfirmRules& rules, SignalRun& run);

// The three bindings' gates and the eye-openness level of one frame.
struct FrameGates {
  std::array<GateMark, 3> marks{};  // in binding order: rightEye, leftEye, kiss
  int eyesOpen = 0;
};

// Copies the fields the gesture steps read and write (signals, level, counters,
// flags, head offsets, frame rate) from one state record to another.
void copy_gesture_state(const TrackerState& from, TrackerState& to);

// Derives each processed frame's gates read-only from the engine's state: call
// `before` with the state before the frame's gesture steps and `after` with the
// state they left.
class Explainer {
 public:
  explicit Explainer(const Args& args);
  void before(const TrackerState& s);
  FrameGates after(const TrackerState& s);
  // Frames in which the replayed steps did not end where the engine's did (0
  // when the explanation reproduces the engine), and the first of them.
  long long disagreements() const { return disagreements_; }
  const std::string& first_disagreement() const { return first_disagreement_; }

 private:
  const Args& args_;
  TrackerState pre_;
  std::array<SignalRun, 3> runs_{};
  long long frames_ = 0;
  long long disagreements_ = 0;
  std::string first_disagreement_;
};

}  // namespace quorin::eval
