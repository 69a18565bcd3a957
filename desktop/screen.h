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

// "waylandKDE" when the session type is "wayland" and the desktop "KDE";
// "wayland" for any other desktop of a Wayland session; otherwise "x11" (KDE on
// X11 included). Null (unset) matches nothing.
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
  // Sets `number_monitors` when the monitors were listed.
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
  // Where this object last knew the pointer to be (the pointer cache), for
  // other threads.
  std::pair<double, double> known_position() const {
    return {known_x_.load(std::memory_order_relaxed), known_y_.load(std::memory_order_relaxed)};
  }
  // Moves (steps other than (0, 0)) that did not reach the pointer, because no
  // device could be set up or it stopped taking requests.
  long long failed_moves() const { return failed_moves_.load(std::memory_order_relaxed); }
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
  // The session's display system (detect_graphics_system: "x11", "wayland" or
  // "waylandKDE"), set at start-up: how the pointer is read and moved and
  // whether the scale is asked.
  std::string graphics_system;
  // The monitors the last screen measurement listed.
  int number_monitors = 1;

 private:
  void remeasure_if_due();
  void publish_position();
  std::pair<double, double> read_mouse_position();
  void report_kdotool_error(const std::string& what);

  TrackerState& s_;
  MonitorSource& monitors_;
  Clock& clock_;
  ProcessRunner& runner_;
  PointerBackend& backend_;
  std::ostream& out_;
  std::atomic<bool> held_left_{false}, held_right_{false};
  std::atomic<long long> failed_moves_{0};
  std::atomic<double> known_x_{0.0}, known_y_{0.0};
  bool kdotool_missing_ = false;    // kdotool could not be started: not tried again
  std::string last_kdotool_error_;  // the failure said last, until a read succeeds
};

}  // namespace quorin
