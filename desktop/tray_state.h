#pragma once
// What the tray icon's picture says: whether Quorin tracks, is paused, waits for
// the camera, sees no face, or scrolls. The processing thread publishes it
// after every frame (and the camera watch while it waits); the tray icon on the
// main thread follows it. Free of Qt.
#include <atomic>
#include <string_view>

namespace quorin {

enum class TrayState { Tracking, Paused, WaitingForCamera, NoFace, Scrolling };
inline constexpr TrayState kTrayStates[] = {TrayState::Tracking, TrayState::Paused, TrayState::WaitingForCamera,
                                            TrayState::NoFace, TrayState::Scrolling};

// What the picture stands for, in words (the fallback window's tooltip, tests).
std::string_view tray_state_name(TrayState state);

// The one state shown, by what matters most to the user: without a camera
// nothing else can be; a pause holds whatever the face does; a face out of view
// stops the pointer; scroll mode changes what the head does.
TrayState tray_state_of(bool waiting_for_camera, bool paused, bool face_out_of_view, bool scrolling);

// The state shared between the threads: the camera's part is set apart from
// the frames' part, since frames stop coming while the camera is away.
struct TrayStatus {
  std::atomic<bool> waiting_for_camera{false};
  std::atomic<TrayState> frames{TrayState::Tracking};  // from the last frame
  TrayState now() const {
    return waiting_for_camera.load() ? TrayState::WaitingForCamera : frames.load();
  }
};

}  // namespace quorin
