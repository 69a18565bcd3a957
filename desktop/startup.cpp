#include "desktop/startup.h"

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/resources.h"
#include "desktop/uinput_pointer.h"

namespace quorin {

namespace {

class VirtualMonitors final : public MonitorSource {
 public:
  std::vector<MonitorRect> list_monitors() override { return {{0, 0, 1920, 1080}}; }
};

// Reports the last warp as the pointer position, so on the "x11" session of a virtual screen
// relative moves add up as on a real display. Buttons and scrolling are dropped.
class RecordingBackend final : public PointerBackend {
 public:
  std::optional<std::pair<double, double>> query_pointer() override { return position_; }
  void warp(double x, double y, int, int) override { position_ = {x, y}; }
  void button(MouseButton, bool) override {}
  void scroll(int, int) override {}

 private:
  std::pair<double, double> position_{0.0, 0.0};
};

}  // namespace

std::unique_ptr<Desktop> create_virtual_pointer_controller(TrackerState& state, std::ostream& out) {
  // Made on the heap first because ScreenPointer keeps references into it; they stay valid when
  // the unique_ptr is returned.
  auto desktop = std::make_unique<Desktop>();
  desktop->virtual_screen = true;
  desktop->monitors = std::make_unique<VirtualMonitors>();
  desktop->backend = std::make_unique<RecordingBackend>();
  desktop->mouse = std::make_unique<ScreenPointer>(state, *desktop->monitors, desktop->clock, desktop->runner,
                                                   *desktop->backend, out);
  return desktop;
}

std::unique_ptr<Desktop> create_pointer_controller(TrackerState& state, std::ostream& out) {
  init_x_threads();
  auto desktop = std::make_unique<Desktop>();
  desktop->monitors = std::make_unique<XRandrMonitorSource>();
  const char* session = std::getenv("XDG_SESSION_TYPE");
  std::string why;
  if (session && std::string_view(session) == "wayland") {
    desktop->backend = UinputPointerBackend::create(out, why);
  } else {
    desktop->backend = XTestPointerBackend::create(why);
  }
  if (!desktop->backend) {
    out << "Pointer control is unavailable: " << why << std::endl;
    // ScreenPointer stores a reference to its backend, so there must be an object to dereference
    // below even when no real one could be made.
    desktop->backend = std::make_unique<NullPointerBackend>();
  }
  desktop->mouse = std::make_unique<ScreenPointer>(state, *desktop->monitors, desktop->clock, desktop->runner,
                                                   *desktop->backend, out);
  return desktop;
}

void detect_display_system(Desktop& desktop) {
  desktop.mouse->graphics_system = desktop.virtual_screen ? "x11" : detect_graphics_system_from_env();
}

void measure_screen(Desktop& desktop, TrackerState& state) {
  const auto [width, height] = desktop.mouse->get_screen_size();
  state.screen_width = width;
  state.screen_height = height;
}

void init_pointer_caches(Desktop& desktop) { desktop.mouse->init_pointer_cache(); }

void start_tooltip_thread(Desktop& desktop, TrackerState& state) {
  desktop.tooltips = std::make_unique<TooltipThread>(state, resource_path(kFeedbackFontFile));
  // On Wayland the X display cannot say where the pointer is: a centred window
  // goes on the monitor where Quorin last knew the pointer to be.
  if (desktop.mouse->graphics_system != "x11") {
    const ScreenPointer* mouse = desktop.mouse.get();
    desktop.tooltips->set_pointer_hint(
        [mouse]() -> std::optional<std::pair<double, double>> { return mouse->known_position(); });
  }
  desktop.tooltips->start();
}

void use_toolkit_screen_size(const Desktop& desktop, TrackerState& state, std::ostream& out) {
  // A virtual screen must not take over the size of an X display that happens to be running.
  if (desktop.virtual_screen) return;
  if (const auto size = x11_screen_size()) {
    state.screen_width = size->first;
    state.screen_height = size->second;
  } else {
    out << "Cannot read the screen size from the X display; keeping the measured size "
        << state.screen_width.load() << "x" << state.screen_height.load() << std::endl;
  }
}

void center_pointer(Desktop& desktop, const TrackerState& state) {
  desktop.mouse->warp(state.screen_width / 2.0, state.screen_height / 2.0);
}

TooltipRequest loading_request() {
  return {"Loading Quorin", "#000000", "#ffe600", TooltipCoord::center(), TooltipCoord::center()};
}

TooltipRequest ready_request(int screen_height) {
  return {"Ready", "#000000", "#00b600", TooltipCoord::center(), TooltipCoord::number(screen_height / 2.0)};
}

void start_loading_message(Desktop& desktop) {
  // The thread gets a plain pointer, which stays valid because ~Desktop joins the thread before
  // the members are destroyed.
  Feedback* feedback = desktop.tooltips.get();
  desktop.loading_message = std::thread([feedback] { feedback->show_tooltip(loading_request()); });
}

void show_ready_message(Desktop& desktop, const TrackerState& state) {
  // The test covers a run without a loading message, since joining a thread that was never started
  // throws.
  if (desktop.loading_message.joinable()) desktop.loading_message.join();
  desktop.tooltips->show_tooltip(ready_request(state.screen_height));
}

}  // namespace quorin
