#pragma once
// The gesture engine: head pose to pointer motion, the facial distance signals,
// the eye-openness level, gesture confirmation, the action dispatcher and scroll
// mode. Pure logic over the engine's own record (GestureState): the desktop is reached only
// through PointerAccess and Feedback. Everything here runs on the processing
// thread.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/interfaces.h"
#include "base/landmarks.h"
#include "gestures/gesture_state.h"
#include "gestures/confirmation.h"
#include "gestures/machine.h"
#include "settings/options.h"

namespace quorin {

// ---------------------------------------------------------------------------
// Whole numbers from reals.

// The whole part of `v` as an int: truncated toward zero; NaN gives 0 and values
// beyond the int range (infinities included) saturate at its ends.
int whole_part(double v);

// ---------------------------------------------------------------------------
// Head-to-pointer mapping.

// The frame's raw head values (mouseMoveX, mouseMoveY) for `mouseDetectionMode` 1
// or 2; nothing for any other mode.
std::optional<std::pair<double, double>> head_raw_values(const Args& args,
                                                         const LandmarkArray& landmarks);

// One processed frame of the head mapping: offsets from the neutral pose, the
// dead zone and step rhythm, the pointer step and the edge drift of the neutral.
// For a mode other than 1 or 2 nothing is computed, the pointer never moves and
// the offsets read by the gesture steps stay 0. A frame whose raw values are not
// finite is skipped, so that it can neither become nor corrupt the neutral pose.
void map_head_to_pointer(GestureState& state, const Args& args, const LandmarkArray& landmarks,
                         PointerAccess& pointer);

// The one line to print at start-up when head movement is off because
// `mouseDetectionMode` is neither 1 nor 2; nothing for modes 1 and 2.
std::optional<std::string> head_mapping_startup_notice(const Args& args);

// ---------------------------------------------------------------------------
// Facial distance signals.

struct SignalDefinition {
  Signal signal;
  std::string_view name;  // signal_name(signal)
  bool Args::*enable;  // the option that turns the signal on
  std::span<const int> top_indices;
  std::span<const int> bottom_indices;
};

// The six signals in the order in which each frame computes them: each size
// reference right before the signal that divides by it.
std::span<const SignalDefinition> signal_definitions();

// Computes the signal `var_name` from the landmarks at the two index lists,
// stores the value and creates the signal's statistics on its first finite
// value. Throws std::invalid_argument for an unknown name or lists of unequal
// length and std::out_of_range for an index outside the landmark array.
void calculate_distance2D(GestureState& state, const LandmarkArray& landmarks,
                          std::string_view var_name, std::span<const int> top_indices,
                          std::span<const int> bottom_indices);
// The same for a signal given by its enumerator (the per-frame path).
void calculate_distance2D(GestureState& state, const LandmarkArray& landmarks, Signal signal,
                          std::span<const int> top_indices, std::span<const int> bottom_indices);

// One frame of a signal's running statistics from its value `v`: the slow
// average (`Old`, over about `fps` frames) only while `slow`, the fast average
// (`Mean`) and their midpoint (`Normalized`) always. A slow average that would
// not be finite keeps its value.
void follow_statistics(SignalState& signal, double v, double fps, bool slow);

// ---------------------------------------------------------------------------
// Eye-openness level.

// Updates `eyesOpen` (0, 3, 5 or 10) from both eyes and the head offsets; a
// closure of both eyes arms `waitFrames`.
void update_eyes_open(GestureState& state);

// ---------------------------------------------------------------------------
// Action dispatch and scroll mode.

struct ActionTooltip {
  std::string_view text;
  std::string_view color;
  std::string_view bg;
};

enum class MouseAction { PressLeft, ReleaseLeft, PressRight, ReleaseRight, ClickLeft, ClickRight };

enum class ActionWait {
  Zero,     // waitFrames = 0
  HalfFps,  // waitFrames = whole part of fpsRealMean / 2
};

// One row of the action table; a missing column skips its part of the dispatch.
struct ActionEntry {
  std::string_view name;
  std::optional<ActionTooltip> tooltip;
  std::optional<MouseAction> mouse_action;
  std::optional<ActionWait> wait;
  std::optional<bool> cursor_stop;
  bool scroll_action = false;  // the row toggles scroll mode
};

// The action table in its fixed order.
std::span<const ActionEntry> action_table();

// The row for `name`, or nullptr.
const ActionEntry* find_action(std::string_view name);

// The value of `action` while scroll mode is on.
inline constexpr std::string_view kScrollModeAction = "scrollV";

// Scroll mode, a machine of its own: Off, or On (the pointer stands still and
// the head's steps scroll). The pucker's action toggles it (Toggle); pausing
// ends it (Cleared).
//
// The cases, one character per 0.25 s of processed frames at 32 a second, after
// a still start: '.' a relaxed mouth, 'p' a pucker, 'T' the tray's Pause; then
// the states entered.
//
//   pp..         On          the pucker's release turns it on: the pointer stops, the head scrolls
//   pp.. pp..    On > Off    a second pucker turns it off
//   pp.. T       On > Off    pausing ends it
//   p...         (stays Off)  too short a pucker
enum class ScrollState { Off, On };
enum class ScrollEvent { Toggle, Cleared };
inline constexpr NameTable<ScrollState, 2> scroll_state_name{{"Off", "On"}};
inline constexpr NameTable<ScrollEvent, 2> scroll_event_name{{"Toggle", "Cleared"}};
ScrollState scroll_state(const GestureState& state);

// Records `action_type` in `action` and performs its row of the action table;
// a change of scroll mode is reported to `trace`.
void make_action(GestureState& state, PointerAccess& pointer, Feedback& feedback,
                 std::string_view action_type, GestureTrace* trace = nullptr);

// The red square at the pointer: a pucker has been seen.
void show_pucker_square(PointerAccess& pointer, Feedback& feedback);

// One frame of scroll mode: gathers the last pointer step into the scroll
// accumulators and sends at most one scroll request of whole notches.
void scroll_step(GestureState& state, PointerAccess& pointer);

// ---------------------------------------------------------------------------
// One processed face frame.

// What the rest of a processed face frame may do in the pause machine's state.
enum class GestureScope {
  All,         // everything, as without the pause
  AllButKiss,  // armed: the pucker belongs to the pause
  Nothing,     // paused: no pointer motion, no gesture
};

// The gesture engine's steps of one processed face frame, in the order in
// which the processing loop (core/processing_loop.cpp) runs them:
//   countdown_step    takes the frame's timing, handed in by the loop; the wait
//                     counters, each floored at 0
//   pause_step        the hands-free pause (gestures/pause.h); paused, nothing follows
//                     but the adaptive recogniser's reading of the mouth
//   recogniser_step   the recogniser of `gestureMode` (recognizer.h), made on the
//                     first processed frame: head mapping, signals, confirmations,
//                     actions, scroll step
//   dwell_step        dwell clicking (gestures/dwell.h)
// What the machines did goes to `trace`.
void countdown_step(GestureState& state, const FrameTiming& timing);
void recogniser_step(GestureState& state, const Args& args, const LandmarkArray& landmarks, PointerAccess& pointer,
                     Feedback& feedback, GestureScope scope, GestureTrace& trace);

// The four steps above, for a state of its own (the evaluation's lanes, tests).
void process_face_frame(GestureState& state, const FrameTiming& timing, const Args& args,
                        const LandmarkArray& landmarks, PointerAccess& pointer, Feedback& feedback,
                        GestureTrace& trace);
// The same without a trace.
void process_face_frame(GestureState& state, const FrameTiming& timing, const Args& args,
                        const LandmarkArray& landmarks, PointerAccess& pointer, Feedback& feedback);

// The mouse button that a held eye gesture or a dwell drag keeps pressed, if
// any.
std::optional<MouseButton> held_button(const GestureState& state);

// Lets go of whatever a gesture holds, whenever the user may have no other way
// to: the buttons of held eye gestures and of a dwell drag released (the next
// dwell is then a left click), the confirmation counts back to 1, scroll mode
// left (reported to `trace`), and the feedback square of a held gesture hidden.
// An error of `pointer` is thrown after the buttons before it were released.
void let_go_of_gestures(GestureState& state, PointerAccess& pointer, Feedback& feedback,
                        GestureTrace* trace = nullptr);

}  // namespace quorin
