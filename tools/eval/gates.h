#pragma once
// Why a gesture did or did not act in a frame: the event that decided the
// classic confirmation of each signal, as the gesture engine reports it in its
// frame's trace (gestures/confirmation.h), shown as one character per frame.
#include <array>

#include "gestures/confirmation.h"
#include "gestures/machine.h"

namespace quorin::eval {

using Gate = ConfirmEvent;
using GateMark = ConfirmMark;

// The character of a mark in a strip: the event's letter, or for Counted the
// count (2 to 9, '+' above).
char gate_char(const GateMark& m);
// A short description of an event, for the legend and the tallies.
const char* gate_words(Gate g);

// The three bindings' events and the eye-openness level of one frame.
struct FrameGates {
  std::array<GateMark, 3> marks{};  // in binding order: rightEye, leftEye, kiss
  int eyesOpen = 0;
};

// The bindings' marks of a frame, from its trace; NotRun for a binding that
// did not run.
FrameGates frame_gates(const GestureTrace& trace, int eyes_open);

}  // namespace quorin::eval
