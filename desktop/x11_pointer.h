#pragma once
// X11 side of the screen and the pointer: the monitor list through XRandR and
// pointer injection through XTest, each on an Xlib connection of its own. This
// header is free of Xlib so that Qt code may include it.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/platform.h"
#include "desktop/x11_display.h"

namespace quorin {

// Size in pixels of the default screen of the X display, read through a
// connection opened and closed for this query; nullopt when no display opens.
std::optional<std::pair<int, int>> x11_screen_size();

// The monitors of the X display (active ones, through XRandR; without RandR the
// whole screen counts as one monitor). The connection is opened on first use
// and again after a failure.
class XRandrMonitorSource final : public MonitorSource {
 public:
  XRandrMonitorSource();
  ~XRandrMonitorSource() override;
  std::vector<MonitorRect> list_monitors() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Pointer injection through the XTest extension. create() returns null and
// fills `why` when the display cannot be opened or lacks XTest.
class XTestPointerBackend final : public PointerBackend {
 public:
  static std::unique_ptr<XTestPointerBackend> create(std::string& why);
  ~XTestPointerBackend() override;

  std::optional<std::pair<double, double>> query_pointer() override;
  void warp(double x, double y, int screen_width, int screen_height) override;
  void button(MouseButton button, bool down) override;
  void scroll(int horizontal, int vertical) override;

 private:
  struct Impl;
  explicit XTestPointerBackend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// X button numbers for one scroll request, in the order they are clicked:
// horizontal first (7 right, 6 left), then vertical (4 up, 5 down), one click
// per notch. At most kMaxScrollNotches clicks per axis.
inline constexpr int kMaxScrollNotches = 1000;
std::vector<unsigned> scroll_button_clicks(int horizontal, int vertical);

}  // namespace quorin
