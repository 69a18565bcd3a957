#pragma once
// The classic confirmation of one gesture signal (right eye, left eye, kiss):
// frames in which the signal stays well below its slow average are counted,
// and the count that the eye-openness level asks for fires the gesture; it is
// let go once the value and its fast average are back above the threshold.
//
// States: Idle (count 1, nothing held), Counting (frames counted, not yet
// enough), Held (the gesture's start action was dispatched). Each frame is
// turned into one event (`ConfirmEvent`) by `confirm_event`; the handler of the
// state acts on it. With the rules of `ConfirmRules` left at their defaults it
// is the gesture engine's own rule; the evaluation changes them.
//
// The cases of the left eye's binding at level 5 and 30 frames a second (the
// fourth count fires), one processed frame per character: '.' the value above
// its threshold, 'v' below it, 'h' below it with the head moving, 'b' below it
// with both eyes closed (level 0); then the states entered.
//
//   ....            (stays Idle)
//   vvv...          Counting > Held > Idle                        the third frame fires; the value back lets go
//   vhv.v...        Counting > Held > Idle                        a moving head or a value above neither counts nor restarts
//   vvbvvv...       Counting > Idle > Counting > Held > Idle      both eyes closed start the count again
//   vvvvvvvv...     Counting > Held > Idle                        held as long as the value stays low
#include <span>
#include <string_view>

#include "base/interfaces.h"
#include "gestures/gesture_state.h"
#include "gestures/machine.h"
#include "settings/options.h"

namespace quorin {

struct GestureBinding {
  Signal signal;
  std::string_view var_name;  // signal_name(signal)
  double distance_value;
  int confirm_value;
  std::string_view action_start;
  std::string_view action_end;
  bool Args::*enable;
  bool eye;  // eye bindings pause in scroll mode
};

// The three bindings in the order in which each frame runs them.
std::span<const GestureBinding> gesture_bindings();

// The machine of a binding's signal.
MachineId confirm_machine(Signal signal);

enum class ConfirmState { Idle, Counting, Held };

// What decided one signal's frame.
enum class ConfirmEvent {
  NotRun,     // no face, warm-up, or the signal is not computed
  ScrollMode, // scroll mode: the eye steps do not run
  NotFinite,  // the value is not a finite number
  Level0,     // level 0: both eyes closed (rule 1 of the eye-openness level)
  LevelLow,   // level below 3
  Wait,       // waitFrames not yet 0
  Busy,       // another gesture is held
  Value,      // the value is not under its threshold (Old x ratio)
  Head,       // the head is not still (offset at or above slowMouseMove)
  ValueHead,  // both
  Counted,    // a confirming frame, the count not yet reached
  Fired,      // the count reached: the gesture fires
  Held,       // held, the release condition not met
  Released,   // the value and its fast average rose above the threshold
  // Only with rules other than the engine's own:
  Short,     // count reached, but the eye has not been under its threshold long enough
  OtherEye,  // the other eye is narrowed too
  HoldBack,  // the release condition holds, but not yet for long enough
};

inline constexpr NameTable<ConfirmState, 3> confirm_state_name{{"Idle", "Counting", "Held"}};
inline constexpr NameTable<ConfirmEvent, 17> confirm_event_name{
    {"not-run", "scroll-mode", "not-finite", "level-0", "level-low", "wait", "busy", "value", "head",
     "value-head", "counted", "fired", "held", "released", "short", "other-eye", "hold-back"}};

// The state a signal's record is in.
ConfirmState confirm_state(const SignalState& signal);

// Changes of the confirmation rules for evaluation; the defaults are the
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
// condition has held, each counted without a break; read by the rules.
struct SignalRun {
  int under = 0;
  int release = 0;
};

// One signal's frame: the event, and for Counted the count after the frame and
// the count that fires at this frame's level.
struct ConfirmMark {
  ConfirmEvent event = ConfirmEvent::NotRun;
  int count = 0;
  int needed = 0;
};

// One confirmation frame for binding `b`: running statistics, the event, and
// its handling (counting, firing `action_start`, releasing with `action_end`).
// A frame whose value is not finite leaves the signal's statistics and count
// untouched. Reports changes of state, the actions and the event to `trace`.
ConfirmMark confirm_step(GestureState& state, const Args& args, PointerAccess& pointer, Feedback& feedback,
                         const GestureBinding& b, const ConfirmRules& rules, SignalRun& run,
                         GestureTrace* trace = nullptr);

// The engine's own rules for one signal, without a trace (tests and older callers).
void verify_false_click(GestureState& state, const Args& args, PointerAccess& pointer, Feedback& feedback,
                        std::string_view var_name, double distance_value, int confirm_value,
                        std::string_view action_start, std::string_view action_end);
void verify_false_click(GestureState& state, const Args& args, PointerAccess& pointer, Feedback& feedback,
                        Signal signal, double distance_value, int confirm_value, std::string_view action_start,
                        std::string_view action_end);

}  // namespace quorin
