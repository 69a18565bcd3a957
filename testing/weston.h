#pragma once
// A private headless Wayland compositor for one test: weston with its software
// renderer (so that screenshots show what it composes) and, on request, its
// XWayland, on a socket and a runtime folder of its own, stopped when the
// object goes.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "testing/process.h"
#include "testing/temp_dir.h"

namespace quorin::testing {

class Weston {
 public:
  Weston() = default;
  ~Weston() { stop(); }
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;

  // Starts weston on one output of that size; with `xwayland`, waits until its
  // X display takes connections. False with `error` filled when weston is not
  // installed or does not come up.
  bool start(std::string& error, bool xwayland = true, int width = 1920, int height = 1080);
  void stop();

  // ":N", the XWayland display ("" without XWayland).
  const std::string& display() const { return display_; }
  // What a program of this session sees: XDG_RUNTIME_DIR, WAYLAND_DISPLAY,
  // XDG_SESSION_TYPE=wayland and, with XWayland, DISPLAY.
  std::map<std::string, std::string> session_environment() const;
  // Sets the session's variables in this process.
  void enter_session() const;
  // The compositor's own picture of its output, as a PNG file in `folder`;
  // nothing when it cannot be taken.
  std::optional<std::string> screenshot(const std::string& folder) const;
  // The compositor's log so far.
  std::string log() const;

 private:
  std::optional<TempDir> runtime_;
  Child server_;
  std::string socket_, display_;
};

}  // namespace quorin::testing
