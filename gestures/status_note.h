#pragma once
// The status note: one lasting note near the top of the screen that says what
// keeps the pointer from following the head. The pause machine's notes come
// first ("Pucker to pause", "Paused: close your eyes 2 s to resume", "Resuming"); otherwise, once the camera's
// frames have shown no face for a while, "No face in view", or "Too dark to see
// your face" when the frames are too dark for a face to be found. Nothing else
// about frames without a face changes: a held button stays held.
#include <string_view>

#include "base/interfaces.h"
#include "gestures/gesture_state.h"

namespace quorin {

// Seconds of frames without a face before the note says so: longer than a
// blink, a quick turn of the head or the engine losing the face for a few
// frames; short enough to tell a user who has left the picture before they look
// for the pointer. No shared video has a single frame without a face.
inline constexpr double kNoFaceSeconds = 2.0;

// Brightness, the mean of the sampled pixels (0 to 255), below which the frames
// count as too dark, and above which they count as lit again (the gap keeps the
// note from flickering between its two texts). Measured: the shared videos'
// frames lie between 85 and 143; darkened copies of six of their stills lose the
// face below 4 to 9, so 20 leaves room for the noise of a real dark camera while
// no ordinary picture comes near it.
inline constexpr double kTooDarkBelow = 20.0;
inline constexpr double kLitAgainAbove = 28.0;

// The face-out-of-view rule: InView before kNoFaceSeconds without a face; then
// TooDark while the frames are dark and NoFace otherwise. `brightness` is NaN
// when it was not measured; `shown` is the rule's answer of the previous frame.
FaceNote face_note(double seconds_without_face, double brightness, FaceNote shown);

// The note to show now: the pause machine's, or else the face note.
StatusNote wanted_note(const GestureState& s);

// The words of a note ("" for none).
std::string_view note_text(StatusNote note);

// The request for a note: centred across the screen, near its top; for Off a
// hide request.
TooltipRequest note_request(StatusNote note);

// Posts the wanted note when it differs from the one shown.
void show_status_note(GestureState& s, Feedback& feedback);

}  // namespace quorin
