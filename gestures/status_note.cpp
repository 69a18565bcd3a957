// The status note near the top of the screen.
#include "gestures/status_note.h"

#include <string>

namespace quorin {

FaceNote face_note(double seconds_without_face, double brightness, FaceNote shown) {
  if (!(seconds_without_face >= kNoFaceSeconds)) return FaceNote::InView;
  // An unmeasured frame keeps what was said.
  const bool dark = shown == FaceNote::TooDark ? !(brightness > kLitAgainAbove) : brightness < kTooDarkBelow;
  return dark ? FaceNote::TooDark : FaceNote::NoFace;
}

StatusNote wanted_note(const GestureState& s) {
  switch (s.pause.state) {
    case PauseState::Armed:
    case PauseState::Confirming: return StatusNote::PuckerToPause;
    case PauseState::Paused:
    case PauseState::Resuming: return StatusNote::Paused;
    case PauseState::ResumeReady: return StatusNote::Resuming;
    case PauseState::Active: break;
  }
  switch (s.note.face) {
    case FaceNote::NoFace: return StatusNote::NoFace;
    case FaceNote::TooDark: return StatusNote::TooDark;
    case FaceNote::InView: break;
  }
  return StatusNote::Off;
}

std::string_view note_text(StatusNote note) {
  switch (note) {
    case StatusNote::NoFace: return "No face in view";
    case StatusNote::TooDark: return "Too dark to see your face";
    case StatusNote::PuckerToPause: return "Pucker to pause";
    // How to resume: the eyes, which work with the pucker off too (a held
    // pucker resumes as well).
    case StatusNote::Paused: return "Paused: close your eyes 2 s to resume";
    case StatusNote::Resuming: return "Resuming";
    case StatusNote::Off: break;
  }
  return "";
}

TooltipRequest note_request(StatusNote note) {
  if (note == StatusNote::Off) return {"hide", "", "", TooltipCoord::empty(), TooltipCoord::empty()};
  // Yellow, as the loading message, for what the camera sees; light blue for
  // the pause.
  const bool face = note == StatusNote::NoFace || note == StatusNote::TooDark;
  // A reference of 0 puts the note's top edge 40 pixels plus its height below
  // the top of the screen, clear of a top panel.
  return {std::string(note_text(note)), "#000000", face ? "#ffe600" : "#8fc7ff", TooltipCoord::center(),
          TooltipCoord::number(0.0)};
}

void show_status_note(GestureState& s, Feedback& feedback) {
  const StatusNote want = wanted_note(s);
  if (want == s.note.shown) return;
  s.note.shown = want;
  feedback.show_note(note_request(want));
}

}  // namespace quorin
