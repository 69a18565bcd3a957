#include "desktop/x11_pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include "desktop/x11_connection.h"
#include "desktop/x11_display.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace quorin {

namespace {

std::string display_name() { return x_display_name(); }

}  // namespace

std::optional<std::pair<int, int>> x11_screen_size() {
  Display* d = open_x_display();
  if (!d) return std::nullopt;
  const int screen = DefaultScreen(d);
  std::pair<int, int> size{DisplayWidth(d, screen), DisplayHeight(d, screen)};
  XCloseDisplay(d);
  return size;
}

struct XRandrMonitorSource::Impl {
  Display* display = nullptr;
  ~Impl() {
    if (display) XCloseDisplay(display);
  }
};

XRandrMonitorSource::XRandrMonitorSource() : impl_(std::make_unique<Impl>()) {}
XRandrMonitorSource::~XRandrMonitorSource() = default;

std::vector<MonitorRect> XRandrMonitorSource::list_monitors() {
  if (!impl_->display) impl_->display = open_x_display();
  Display* d = impl_->display;
  if (!d) throw std::runtime_error("cannot open X display " + display_name());
  const Window root = DefaultRootWindow(d);
  std::vector<MonitorRect> out;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int n = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &n);
    for (int i = 0; monitors && i < n; ++i)
      out.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height, monitors[i].primary != 0});
    if (monitors) XRRFreeMonitors(monitors);
  } else {
    const int screen = DefaultScreen(d);
    out.push_back({0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)});
  }
  return out;
}

std::vector<unsigned> scroll_button_clicks(int horizontal, int vertical) {
  std::vector<unsigned> clicks;
  auto add = [&clicks](int amount, unsigned positive, unsigned negative) {
    // Widened before taking the absolute value, since negating INT_MIN overflows an int:
    // -2147483648 becomes 2147483648, then is capped to 1000. Zero inserts nothing.
    const long long n = std::min<long long>(std::llabs(static_cast<long long>(amount)), kMaxScrollNotches);
    clicks.insert(clicks.end(), static_cast<size_t>(n), amount > 0 ? positive : negative);
  };
  // For example, horizontal -2 and vertical 1 give 6, 6, 4.
  add(horizontal, 7, 6);
  add(vertical, 4, 5);
  return clicks;
}

struct XTestPointerBackend::Impl {
  Display* display = nullptr;
  ~Impl() {
    if (display) XCloseDisplay(display);
  }
};

XTestPointerBackend::XTestPointerBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XTestPointerBackend::~XTestPointerBackend() = default;

std::unique_ptr<XTestPointerBackend> XTestPointerBackend::create(std::string& why) {
  auto impl = std::make_unique<Impl>();
  impl->display = open_x_display();
  if (!impl->display) {
    why = "cannot open X display " + display_name() + "; start Quorin inside the desktop session";
    return nullptr;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(impl->display, &event_base, &error_base, &major, &minor)) {
    why = "the X server has no XTEST extension; enable XTEST in the X server configuration";
    // Returning here destroys impl, which closes the display opened above.
    return nullptr;
  }
  return std::unique_ptr<XTestPointerBackend>(new XTestPointerBackend(std::move(impl)));
}

std::optional<std::pair<double, double>> XTestPointerBackend::query_pointer() {
  Display* d = impl_->display;
  Window root_return = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // False means the pointer is on another screen than this root window, so there is no position to
  // give.
  if (!XQueryPointer(d, DefaultRootWindow(d), &root_return, &child, &rx, &ry, &wx, &wy, &mask))
    return std::nullopt;
  return std::pair<double, double>{rx, ry};
}

// The screen size is unused because XTest takes root window pixels; screen -1 means the one the
// pointer is on.
void XTestPointerBackend::warp(double x, double y, int, int) {
  // X coordinates are 16-bit.
  XTestFakeMotionEvent(impl_->display, -1, to_pixel(x, -32768, 32767), to_pixel(y, -32768, 32767), CurrentTime);
  XFlush(impl_->display);
}

void XTestPointerBackend::button(MouseButton button, bool down) {
  // Any button other than Left is sent as 3, the right button in X numbering.
  XTestFakeButtonEvent(impl_->display, button == MouseButton::Left ? 1 : 3, down ? True : False, CurrentTime);
  XFlush(impl_->display);
}

void XTestPointerBackend::scroll(int horizontal, int vertical) {
  for (unsigned b : scroll_button_clicks(horizontal, vertical)) {
    // X core scrolling has no event of its own: one notch is a press and release of its button.
    XTestFakeButtonEvent(impl_->display, b, True, CurrentTime);
    XTestFakeButtonEvent(impl_->display, b, False, CurrentTime);
  }
  XFlush(impl_->display);
}

}  // namespace quorin
