#pragma once
// The records of the hands-free pause and of the status note: what lives from
// one frame to the next in the gesture engine's record. The rules that move
// them are in gestures/pause.h and gestures/status_note.h; the requests other
// threads post are in base/pause_state.h.
#include <limits>
#include <optional>

namespace quorin {

// The states of the pause machine; pause_state_name (gestures/pause.h) gives the trace's names.
enum class PauseState {
  Active,       // pointer control as usual
  Armed,        // the pointer has rested in a bottom corner: a held pucker pauses
  Confirming,   // armed, and a pucker is being held
  Paused,       // nothing moves and no gesture acts but the resume
  Resuming,     // paused, and a pucker is being held
  ResumeReady,  // the pucker (or both eyes) held long enough: letting go resumes
};

// What moves the pause machine; pause_event_name gives the trace's names.
enum class PauseEvent {
  PointerInCorner,     // the pointer rests in a bottom corner with nothing held
  PointerOutOfCorner,  // it has left, or a gesture or scroll mode holds something
  CornerTimeout,       // it has rested there long enough
  PuckerOn,            // the mouth puckers
  PuckerOff,           // the mouth has let go
  PuckerTimeout,       // the pucker has been held long enough
  FaceGap,             // no face for a while before this frame, or the camera's frames stopped
  PauseAsked,          // from the tray's menu or from other code setting `paused`
  ResumeAsked,         // from the tray's menu or from other code clearing `paused`
  EyesShut,            // both eyes have closed
  EyesOpen,            // they are no longer both closed
  EyesTimeout,         // they have been closed long enough to resume
};

struct PauseControl {
  PauseState state = PauseState::Active;
  // Frame times: when the pointer came to rest in a corner and when the pucker
  // being held began.
  std::optional<double> corner_since, pucker_since;
  bool pucker = false;  // the mouth is puckered (with the kiss binding's release rule)
  // Both eyes closed while paused: since when, whether they are, and each
  // eye's open level (a slow mean of its lid gap while open; NaN until seen).
  std::optional<double> eyes_since;
  bool eyes_shut = false;
  double eye_level[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
};

// The lasting note near the top of the screen; at most one at a time.
enum class StatusNote { Off, NoFace, TooDark, PuckerToPause, Paused, Resuming };

// Whether the face is out of view, as the processing loop sees it.
enum class FaceNote { InView, NoFace, TooDark };

struct StatusNoteState {
  FaceNote face = FaceNote::InView;
  StatusNote shown = StatusNote::Off;
};

}  // namespace quorin
