#pragma once
// Screen geometry and pointer access: display-system detection, the desktop
// scale, the screen measurement, and the pointer read and relative move that all
// head-driven motion goes through.
#include <atomic>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/interfaces.h"
#include "base/tracker_state.h"
#include "desktop/platform.h"

namespace quorin {

// "wayland" when the session type is "wayland"; otherwise "waylandKDE" when the
// desktop is "KDE"; otherwise "x11". Null (unset) matches nothing.
std::string detect_graphics_system(const char* session_type, const char* session_desktop);
// The same from XDG_SESSION_TYPE and XDG_SESSION_DESKTOP.
std::string detect_graphics_system_from_env();

// The scale printed by the KWin query: trimmed text read as a real number with a
// decimal point, independent of the locale. Throws std::invalid_argument.
double parse_scale(std::string_view text);

// X and Y from `kdotool getmouselocation --shell` output; a later line overrides
// an earlier one. Throws std::invalid_argument when a value is not a whole number.
struct MouseLocation {
  std::optional<long long> x, y;
};
MouseLocation parse_mouse_location(std::string_view output);

// The fixed KWin scale query, run through `sh -c`.
inline constexpr const char* kKwinScaleCommand =
    "qdbus org.kde.KWin /KWin org.kde.KWin.supportInformation | grep -m1 \"^Scale:\" | awk \"{print \\$2}\"";

class ScreenPointer final : public PointerAccess {
 public:
  ScreenPointer(TrackerState& state, MonitorSource& monitors, Clock& clock, ProcessRunner& runner,
                PointerBackend& backend, std::ostream& out);

  // 1 except under "waylandKDE", where KWin is asked.
  double get_screen_scale();
  // The monitors' bounding box divided by the scale; (1920, 1080) on failure.
  // Sets number_monitors when the monitors were listed.
  std::pair<int, int> get_screen_size();
  // Start-up: the pointer cache and last known position in the middle of the
  // measured size, and the time of that measurement.
  void init_pointer_cache();

  std::pair<double, double> get_mouse_position() override;
  void set_mouse_position(int delta_x, int delta_y) override;
  void press(MouseButton button) override;
  void release(MouseButton button) override;
  void scroll(int horizontal, int vertical) override;

  // Absolute warp on the current screen; the pointer cache is left as it is.
  void warp(double x, double y);
  // Releases every button pressed through this object and not yet released.
  // Safe to call from any thread, for example when the process exits.
  void release_held_buttons();

  // The pointer caches (processing thread): where the pointer was last read or
  // put, the last position the desktop reported, and when the screen was last
  // measured (seconds on `Clock`).
  struct Caches {
    std::pair<double, double> cached_mouse_position{0.0, 0.0};
    double last_known_x = 0.0, last_known_y = 0.0;
    long long last_mouse_update_time = 0;
  };
  Caches caches;

 private:
  void remeasure_if_due();

  TrackerState& s_;
  MonitorSource& monitors_;
  Clock& clock_;
  ProcessRunner& runner_;
  PointerBackend& backend_;
  std::ostream& out_;
  std::atomic<bool> held_left_{false}, held_right_{false};
};

}  // namespace quorin
