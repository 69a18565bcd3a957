#pragma once
// Hands-free pause, resume and re-centring.
//
// Pause: rest the pointer in a bottom corner of the screen with nothing held;
// after kCornerRestSeconds the note "Pucker to pause" shows, and a pucker held
// for kPuckerHoldSeconds pauses. Paused, the pointer stands still and no gesture
// acts; the note says how to resume. Resume: a pucker held for kPuckerHoldSeconds
// ("Resuming" shows) and then let go; or, with the pucker switched off or not
// working, both eyes closed for kEyesShutResumeSeconds and then opened. The
// frame in which pointer control resumes
// gives the new neutral pose, so pausing and resuming also re-centres. The tray
// icon's menu (other threads, through TrayRequests::requests) and other code
// setting or clearing GestureState::paused pause and resume at once. The pucker
// is the recogniser's own: in the adaptive mode its mouth machine's (timing or
// acting), in the classic one the kiss signal under its slow average.
//
// The cases, one character per 0.25 s of processed frames: '.' the pointer away
// from the bottom corners, 'c' resting in one, 'p' and 'k' the same with a
// pucker, 'w' in a corner with a left wink, 'e' both eyes closed, '-' no face, 'T' and 'R' the tray's
// Pause and Resume, 'X' other code setting `paused`, 'L' the camera lost and
// its frames back 2 s later, warmed up; then the states entered.
//
//   ccccccccc kkkkk             Armed > Confirming > Paused                                    rest 2 s, pucker 1 s
//   cccc.cccccccc               (stays Active)                                                 leaving restarts the rest
//   ccccccccc kk c kkkkk        Armed > Confirming > Armed > Confirming > Paused
//   ccccccccc kk.               Armed > Confirming > Active                                    the pointer moves off
//   cccccccwwccccccc            (stays Active)                                                 a click in the corner restarts the rest
//   ccccccccc ---- c            Armed > Active                                                 the face lost: start again
//   pppppppppppp                (stays Active)                                                 a pucker elsewhere toggles scroll mode
//   ccccccccc kkkkkkkkkkkk      Armed > Confirming > Paused                                    the pausing pucker does not resume
//   T ppppp .                   Paused > Resuming > ResumeReady > Active
//   T pp ..                     Paused > Resuming > Paused                                     too short
//   T ppp --- ppppp .           Paused > Resuming > Paused > Resuming > ResumeReady > Active
//   T ... R                     Paused > Active
//   X ppppp .                   Paused > Resuming > ResumeReady > Active
//   ccccccccc kkkkk .. ppppp .  Armed > Confirming > Paused > Resuming > ResumeReady > Active
//   T eeeeeeeee .               Paused > ResumeReady > Active                                  both eyes shut 2 s
//   T eeeeeee .                 Paused                                                         1.75 s: too short
//   T eeee . eeee .             Paused                                                         an opening starts again
//   T eeee --- eeee .           Paused                                                         so does a gap in the face
//   ccccccccc kk L kkkkk        Armed > Confirming > Active                                    the camera lost: start again
//   T ppppp L .                 Paused > Resuming > ResumeReady > Paused                       a resume not let go waits for a new one
//   eeeeeeeeeeee                (stays Active)                                                 eyes shut unpaused: nothing
//
// Measured on every shared video at the default options (quorin-replay): the
// pointer rests in a bottom corner for up to 6.4 s (a woman looking down at her
// hands, in scroll mode) and 1.1 s with nothing held, and in a top corner for up
// to 3.3 s; the kiss signal stays below its threshold for up to 0.64 s outside
// the labelled pucker, and for 1.9 s in that video (a pucker followed by an
// open "O" mouth), never in a corner. A rest in a corner alone would pause
// there; the rest and a second's pucker together never happen.
//
// Both eyes closed (each below half its open level, the adaptive mode's lid
// gap) lasted at most 0.84 s in the shared videos (a woman looking down at her
// hands; under 0.7 of the open level 1.28 s), 0.72 s in the labelled long
// closures and 0.43 s in the slow blinks: 2 s is more than twice the longest.
#include <string_view>

#include "base/interfaces.h"
#include "base/landmarks.h"
#include "gestures/gesture_state.h"
#include "gestures/gestures.h"
#include "gestures/machine.h"
#include "settings/options.h"

namespace quorin {

// How long the pointer rests in a bottom corner before a pucker may pause.
inline constexpr double kCornerRestSeconds = 2.0;
// How long a pucker is held to pause or to resume: longer than any pucker-like
// mouth of ordinary speech and expression measured (0.64 s).
inline constexpr double kPuckerHoldSeconds = 1.0;
// How near a bottom corner, in pixels on each axis, the pointer counts as in it;
// a pointer pushed into a corner is held at its last pixel.
inline constexpr int kCornerZonePixels = 8;
// How long both eyes stay closed to resume; an eye counts as closed below
// kEyesShutBelow of its open level, or, with the user's own levels of both eyes
// stored, where the adaptive mode's eye shuts (eye_shut_share).
inline constexpr double kEyesShutResumeSeconds = 2.0;
inline constexpr double kEyesShutBelow = 0.5;
// This long without a face before a frame breaks a rest or a held pucker.
inline constexpr double kFaceGapSeconds = 0.5;

inline constexpr NameTable<PauseState, 6> pause_state_name{
    {"Active", "Armed", "Confirming", "Paused", "Resuming", "ResumeReady"}};
inline constexpr NameTable<PauseEvent, 12> pause_event_name{
    {"PointerInCorner", "PointerOutOfCorner", "CornerTimeout", "PuckerOn", "PuckerOff", "PuckerTimeout", "FaceGap",
     "PauseAsked", "ResumeAsked", "EyesShut", "EyesOpen", "EyesTimeout"}};
bool is_paused(PauseState state);  // Paused, Resuming or ResumeReady

// The transition function: moves the machine for `event` at frame time `now`
// and keeps its timers; a state change is reported to `trace`. An event that a
// state does not take leaves it as it is. No effects on the rest of the state.
PauseState pause_handle(PauseControl& m, PauseEvent event, double now, GestureTrace* trace = nullptr);

// A processed face frame's part, after the countdown and before the head
// mapping: the `paused` flag, the pointer resting in a corner, the mouth and the
// timeouts. Time is the frame's own (`timing.frame_time`, handed in by the
// loop with the frame's first gesture step, countdown_step). The note that says
// the machine's state is shown by the frame's status step (show_status_note).
GestureScope pause_step(GestureState& s, const Args& args, const LandmarkArray& landmarks,
                        PointerAccess& pointer, Feedback& feedback, GestureTrace* trace = nullptr);

// The camera's frames have stopped (the loop waits for the camera): the face is
// gone for longer than any gap, so the machine takes its FaceGap at once; no
// processed frame of the new stream comes before its warm-up, whose frames
// count as frames with a face.
void pause_frames_stopped(GestureState& s, GestureTrace* trace = nullptr);

// How long no face may be seen while a wink or a dwell drag holds a button
// before the button is let go (the user got up or turned away). The shared
// recordings lose the face in none of their frames; a face missing for a frame
// or two keeps the button.
inline constexpr double kReleaseWithoutFaceSeconds = 1.0;

// Each delivered frame, `seconds_without_face` after the last frame with a face:
// from kReleaseWithoutFaceSeconds on, a held button is let go (its square goes,
// scroll mode and the counts as after a pause) and the recogniser starts afresh
// with the next face.
void release_without_face(GestureState& s, double seconds_without_face, PointerAccess& pointer,
                          Feedback& feedback, GestureTrace* trace = nullptr);

// Each delivered frame, with a face or without, once: takes the requests of
// other threads and follows the `paused` flag of other code, at the frame's
// time; the frame's timing is handed in here on every delivered frame (for
// this step and release_without_face). Re-centring unsets the neutral pose,
// which the next processed frame captures.
void take_pause_requests(GestureState& s, const Args& args, PointerAccess& pointer, Feedback& feedback,
                         const FrameTiming& timing, GestureTrace* trace = nullptr);

}  // namespace quorin
