#include "desktop/tray_state.h"

namespace quorin {

std::string_view tray_state_name(TrayState state) {
  switch (state) {
    case TrayState::Tracking: return "Tracking";
    case TrayState::Paused: return "Paused";
    case TrayState::WaitingForCamera: return "Waiting for the camera";
    case TrayState::NoFace: return "No face in view";
    case TrayState::Scrolling: return "Scrolling";
  }
  return "?";
}

TrayState tray_state_of(bool waiting_for_camera, bool paused, bool face_out_of_view, bool scrolling) {
  if (waiting_for_camera) return TrayState::WaitingForCamera;
  if (paused) return TrayState::Paused;
  if (face_out_of_view) return TrayState::NoFace;
  if (scrolling) return TrayState::Scrolling;
  return TrayState::Tracking;
}

}  // namespace quorin
