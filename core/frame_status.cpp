#include "core/frame_status.h"

#include <cmath>
#include <cstdint>

#include "gestures/pause.h"
#include "gestures/status_note.h"

namespace quorin {

double frame_brightness(CameraFrame& frame) {
  if (frame.empty()) return std::nan("");
  frame.require_all();
  const CameraFrame::Pixels px = frame.pixels();
  constexpr int kColumns = 16, kRows = 12;
  double sum = 0.0;
  for (int r = 0; r < kRows; ++r) {
    // Pixel centres of an even grid; the mean does not care about mirroring.
    const int y = (2 * r + 1) * px.height / (2 * kRows);
    const std::uint8_t* row = px.data + static_cast<std::size_t>(y) * px.stride;
    for (int c = 0; c < kColumns; ++c) {
      const int x = (2 * c + 1) * px.width / (2 * kColumns);
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
      sum += p[0] + p[1] + p[2];
    }
  }
  return sum / (3.0 * kColumns * kRows);
}

void frame_status_step(GestureState& s, const FrameTiming& timing, const Args& args, CameraFrame& frame,
                       double seconds_without_face, bool looked, PointerAccess& pointer, Feedback& feedback,
                       GestureTrace* trace) {
  take_pause_requests(s, args, pointer, feedback, timing, trace);
  // No button stays held for long without a face.
  release_without_face(s, seconds_without_face, pointer, feedback, trace);

  // Measured only on frames the face engine looked at (decoded for it anyway):
  // a frame skipped while faces are looked for sparingly is never decoded.
  StatusNoteState& note = s.note;
  const double brightness =
      seconds_without_face >= kNoFaceSeconds && looked ? frame_brightness(frame) : std::nan("");
  note.face = face_note(seconds_without_face, brightness, note.face);
  show_status_note(s, feedback);
}

}  // namespace quorin
