#include "desktop/x11_display.h"

#include <X11/Xlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "desktop/x11_connection.h"
#include "text/printable.h"

namespace quorin {

namespace {

std::atomic<bool> g_error_reported{false};
std::atomic<void (*)(const std::string&)> g_lost_handler{nullptr};

int report_x_error(Display* display, XErrorEvent* event) {
  // Xlib's default handler ends the process; a pointer controller must not
  // disappear over one failed request. The first error is reported once.
  if (!g_error_reported.exchange(true)) {
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::printf("X error ignored (request %d): %s\n", static_cast<int>(event->request_code), text);
    std::fflush(stdout);
  }
  return 0;
}

// Called by Xlib, on the thread that found the connection broken, with the
// display's user lock held by that thread and its internal lock free.
int on_broken_connection(Display* display) {
  // Let go of the lock Xlib took for this thread: every other thread's call on
  // the broken connection then returns at once instead of waiting for it.
  XUnlockDisplay(display);
  if (auto handler = g_lost_handler.load()) handler(x_display_name());
  return 0;
}

// Called after on_broken_connection() has returned; Xlib's default would exit().
void keep_going(Display*, void*) {}

bool wayland_accepts() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  std::string path = name && *name ? name : "wayland-0";
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

void init_x_threads() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(report_x_error);
    XSetIOErrorHandler(on_broken_connection);
  });
}

void on_display_lost(void (*handler)(const std::string& display)) { g_lost_handler = handler; }

std::string x_display_name() {
  const char* d = std::getenv("DISPLAY");
  return d && *d ? printable(d) : "(DISPLAY is not set)";
}

Display* open_x_display() {
  init_x_threads();
  Display* d = XOpenDisplay(nullptr);
  if (d) XSetIOErrorExitHandler(d, keep_going, nullptr);
  return d;
}

std::optional<std::string> missing_display() {
  if (const char* qpa = std::getenv("QT_QPA_PLATFORM")) {
    const std::string_view p = qpa;
    if (p == "offscreen" || p == "minimal") return std::nullopt;
  }
  const char* x = std::getenv("DISPLAY");
  if (x && *x) {
    if (Display* d = open_x_display()) {
      XCloseDisplay(d);
      return std::nullopt;
    }
  }
  const char* session = std::getenv("XDG_SESSION_TYPE");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  const bool wayland_named = (wl && *wl) || (session && std::string_view(session) == "wayland");
  const std::string x_part =
      x && *x ? "cannot open X display " + std::string(x) : std::string("DISPLAY is not set");
  // Quorin's windows, its pointer reads and its feedback all go through X: on
  // a Wayland session that is the compositor's XWayland.
  if (wayland_named && wayland_accepts())
    return "no X display: this Wayland session runs no XWayland (" + x_part +
           "), which Quorin needs for its windows; install it ('sudo apt install xwayland') and log in again";

  std::string why = "no display to show on: " + x_part;
  if (wayland_named)
    why += ", and cannot connect to Wayland display " + printable(wl && *wl ? wl : "wayland-0");
  else
    why += ", and WAYLAND_DISPLAY is not set";
  why += "; start Quorin inside the desktop session";
  return why;
}

void prefer_x11_toolkit() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (!qpa || !*qpa) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

}  // namespace quorin
