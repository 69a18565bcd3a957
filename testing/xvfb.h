#pragma once
// A private X server for one test, and waiting for what appears on it.
#include <chrono>
#include <functional>
#include <string>

#include "testing/process.h"

namespace quorin::testing {

// Xvfb on a display number it chooses itself (-displayfd), stopped when the
// object goes.
class Xvfb {
 public:
  Xvfb() = default;
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Starts the server and sets DISPLAY in this process; false with `error`
  // filled on failure.
  bool start(std::string& error, const std::string& screen = "1920x1080x24");
  void stop() { server_.stop(); }
  const std::string& display() const { return display_; }

 private:
  Child server_;
  std::string display_;
};

// Polls `probe` until it gives a non-empty string or `timeout` passes; returns
// the last answer.
std::string wait_for(const std::function<std::string()>& probe, std::chrono::milliseconds timeout,
                     std::chrono::milliseconds interval = std::chrono::milliseconds(50));

// The first window `xdotool search ARGS` finds on the current DISPLAY, or "".
std::string first_window(const std::string& xdotool_search_args);

// Quorin's tray icon on the current DISPLAY (its window of class "quorin" that
// is not the set-up window), or "".
std::string tray_icon_window();

}  // namespace quorin::testing
