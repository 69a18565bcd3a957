#pragma once
// The desktop's start-up steps, in the order the process runs them, and the
// objects they make. Free of Qt and Xlib.
#include <iosfwd>
#include <memory>
#include <thread>

#include "base/tracker_state.h"
#include "desktop/child_process.h"
#include "desktop/screen.h"
#include "desktop/tooltip.h"
#include "desktop/x11_pointer.h"

namespace quorin {

// Everything the desktop side keeps for the life of the process. `mouse` is the
// pointer the gesture engine moves; `tooltips` takes the feedback requests.
struct Desktop {
  ~Desktop() {
    if (loading_message.joinable()) loading_message.join();
  }
  // A virtual screen: one 1920 x 1080 monitor and a pointer that only remembers
  // where it was put, on an "x11" session; no display is needed.
  bool virtual_screen = false;
  SystemClock clock;
  SpawnProcessRunner runner;
  std::unique_ptr<MonitorSource> monitors;
  std::unique_ptr<PointerBackend> backend;
  std::unique_ptr<ScreenPointer> mouse;
  std::unique_ptr<TooltipThread> tooltips;
  std::thread loading_message;  // joined before "Ready" is posted
};

// Step 3: the pointer-injection controller. Xlib is made thread-safe first.
// XTest on X11 sessions, on Wayland sessions a uinput virtual pointer made by
// the pointer helper, which this starts (it ends with the process); when
// neither can be set up, one line says why and what to do, and the program
// runs on without moving the pointer.
std::unique_ptr<Desktop> create_pointer_controller(TrackerState& state, std::ostream& out);
// Step 3 on a virtual screen (see Desktop::virtual_screen).
std::unique_ptr<Desktop> create_virtual_pointer_controller(TrackerState& state, std::ostream& out);
// Step 4: the pointer's `graphics_system` from the session's environment ("x11"
// on a virtual screen).
void detect_display_system(Desktop& desktop);
// Step 5: the first screen measurement.
void measure_screen(Desktop& desktop, TrackerState& state);
// Step 6: pointer cache and last known position in the middle of that size.
void init_pointer_caches(Desktop& desktop);
// Step 7: no feedback window yet; the tooltip thread starts.
void start_tooltip_thread(Desktop& desktop, TrackerState& state);
// Step 8: the X screen's size replaces the measured one (a virtual screen keeps
// its measured size).
void use_toolkit_screen_size(const Desktop& desktop, TrackerState& state, std::ostream& out);
// Step 9: the pointer goes to the middle of the screen.
void center_pointer(Desktop& desktop, const TrackerState& state);
// Step 10: a short-lived thread posts "Loading Quorin".
void start_loading_message(Desktop& desktop);
// Step 20: "Ready", centred across, 40 pixels plus its height below the middle.
// Posted only after the loading message, so that "Loading Quorin" can never
// outlive it on screen.
void show_ready_message(Desktop& desktop, const TrackerState& state);

// The two start-up messages.
TooltipRequest loading_request();
TooltipRequest ready_request(int screen_height);

}  // namespace quorin
