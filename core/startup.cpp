#include "core/startup.h"

namespace quorin {

std::unique_ptr<Desktop> create_desktop(TrackerState& state, std::ostream& out, const DesktopChoice& choice) {
  return choice.virtual_screen ? create_virtual_pointer_controller(state, out)
                               : create_pointer_controller(state, out);
}

void start_desktop(Desktop& desktop, TrackerState& state, std::ostream& out, const DesktopChoice& choice) {
  // 4. Display-system detection: the pointer's `graphics_system`.
  detect_display_system(desktop);
  // 5. Screen measurement: `screen_width`, `screen_height`, the pointer's `number_monitors`.
  measure_screen(desktop, state);
  // 6. Pointer caches from the measured size; `last_mouse_update_time`.
  init_pointer_caches(desktop);
  // 7. The tooltip thread starts, with no feedback window on screen.
  if (choice.feedback_windows) start_tooltip_thread(desktop, state);
  // 8. The toolkit's screen size replaces the measured one.
  use_toolkit_screen_size(desktop, state, out);
  // 9. The pointer goes to the centre of the screen.
  center_pointer(desktop, state);
}

}  // namespace quorin
