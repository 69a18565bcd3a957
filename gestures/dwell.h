#pragma once
// Dwell clicking: a click made by resting the pointer. When the pointer has
// moved and then stays within a small radius for the dwell time (option
// dwellClick, milliseconds), the machine clicks there once, then waits for the
// pointer to leave the radius before another dwell can begin. A ring at the
// pointer fills while the pointer rests. The strip of click-type buttons
// (base/dwell.h) chooses what the next dwell does: a dwell that ends on one of
// its buttons chooses instead of clicking.
//
// Time is counted in processed frames at the frame rate the loop estimates
// (fpsRealMean), as the rest of the gesture engine counts it, so a replay gives
// the same clicks however fast it runs.
//
// The cases, one processed frame per character, for a dwell time of 8 frames
// (800 ms at 10 frames a second): '.' the pointer where it was, 'M' 100 pixels
// further right, '~' 3 pixels off where it was (jitter within the radius), 'B'
// blocked (scroll mode; a held gesture or a pause block alike); then the
// states entered. A dwell that ends on a strip button chooses the type of the
// next click instead of clicking; a drag presses on its dwell and releases on
// the next, wherever it ends.
//
//   ..........               (stays Rest)                                 never moved: no click
//   .MM........              Moving > Dwelling > Rest                     moved, then still: one click at the dwell time
//   .MM......................  Moving > Dwelling > Rest                   and none however long it rests
//   .M.~~.~....              Moving > Dwelling > Rest                     jitter within the radius counts as still
//   .M....M........          Moving > Dwelling > Moving > Dwelling > Rest   leaving the radius starts the count again
//   .M........M........      Moving > Dwelling > Rest > Moving > Dwelling > Rest   a second click needs the pointer to leave
//   .M...BBB.........        Moving > Dwelling > Blocked > Rest           a block ends the dwell; no click until it moves
#include <optional>
#include <string_view>

#include "base/dwell.h"
#include "base/interfaces.h"
#include "gestures/gesture_state.h"
#include "gestures/machine.h"
#include "settings/options.h"

namespace quorin {

// The radius within which the pointer counts as still: 6 pixels on a 1080-line
// screen, scaled with the screen's height. Measured on the default replays of
// the shared videos (1920 x 1080), in every window of 24 processed frames (800
// ms): of 2,149 windows the pointer stands exactly still in 610 (the head rests
// in the mapping's dead zone); where the head drifts just past it, the pointer
// wanders at most 2 pixels in 105 more, 4 in 243, 6 in 316, 8 in 354 and 12 in
// 450. Beyond 6 pixels little rest is gained, and a person sitting still and
// blinking never wanders further than 5; while the slowest deliberate motion
// (a 1-pixel step every second frame) covers 12 pixels in 800 ms and so leaves
// the radius before such a dwell ends.
inline constexpr double kDwellRadiusAt1080 = 6.0;

inline constexpr NameTable<DwellPhase, 4> dwell_phase_name{{"Rest", "Moving", "Dwelling", "Blocked"}};
inline constexpr NameTable<DwellEvent, 5> dwell_event_name{{"Moved", "Still", "Timeout", "Block", "Unblock"}};
inline constexpr NameTable<ClickType, 4> click_type_name{{"left", "right", "double", "drag"}};

// The dwell time in processed frames at the frame rate `fps`: the whole number
// of frames that covers `ms`, at least 1 (also for a rate that is no number).
int dwell_frames(int ms, double fps);
// The radius in pixels on a screen `screen_height` pixels high (1080 when unknown).
double dwell_radius(int screen_height);

// One frame as the machine sees it.
struct DwellFrame {
  double x = 0.0, y = 0.0;  // the pointer
  bool blocked = false;     // scroll mode, a held gesture, or paused
  int frames_needed = 1;    // the dwell time at this frame's rate
  double radius = kDwellRadiusAt1080;
  std::optional<StripButton> strip;  // the strip button under the pointer
};

// Whether dwell clicking waits: scroll mode is on, a gesture holds (a wink its
// button, or a pucker), or pointer control is paused.
bool dwell_blocked(const GestureState& state);

// The event this frame brings to the machine in its state, if any.
std::optional<DwellEvent> dwell_event(const DwellState& dwell, const DwellFrame& frame);

// One frame of the machine: the transition for `frame`'s event, or the counting
// of a frame without one; performs the click, the choice on the strip, and the
// ring's feedback.
void dwell_machine_step(GestureState& state, const DwellFrame& frame, PointerAccess& pointer,
                        Feedback& feedback, GestureTrace* trace = nullptr);

// One processed frame of dwell clicking, after the gesture confirmations and the
// scroll step: takes a click made on the strip's window, reads the pointer and
// runs the machine. Does nothing when the option dwellClick is 0.
void dwell_step(GestureState& state, const Args& args, PointerAccess& pointer, Feedback& feedback,
                GestureTrace* trace = nullptr);

}  // namespace quorin
