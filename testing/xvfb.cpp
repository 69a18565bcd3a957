#include "testing/xvfb.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace quorin::testing {

bool Xvfb::start(std::string& error, const std::string& screen) {
  int fds[2];
  if (::pipe(fds) != 0) {
    error = "pipe failed";
    return false;
  }
  // The write end is passed on (no close-on-exec); Xvfb writes its display
  // number to it once it accepts connections. Without -noreset the server
  // resets whenever its last client leaves, and a program connecting right
  // then (a window manager starting after a probe) is refused.
  const bool started = server_.start(
      {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {}, "",
      "/dev/null");
  ::close(fds[1]);
  if (!started) {
    ::close(fds[0]);
    error = "cannot start Xvfb (is the xvfb package installed?)";
    return false;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 15000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    stop();
    error = "Xvfb did not report a display number";
    return false;
  }
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

std::string wait_for(const std::function<std::string()>& probe, std::chrono::milliseconds timeout,
                     std::chrono::milliseconds interval) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string r;
  // The probe runs at least once, even with a zero timeout.
  do {
    if (r = probe(); !r.empty()) return r;
    std::this_thread::sleep_for(interval);
  } while (std::chrono::steady_clock::now() < end);
  return r;
}

std::string first_window(const std::string& xdotool_search_args) {
  std::istringstream lines(shell_output("xdotool search " + xdotool_search_args + " 2>/dev/null"));
  std::string id;
  // No match leaves id empty, which wait_for takes as not yet.
  std::getline(lines, id);
  return id;
}

std::string tray_icon_window() {
  std::istringstream lines(shell_output("xdotool search --classname '^quorin$' 2>/dev/null"));
  for (std::string id; std::getline(lines, id);)
    if (shell_output("xdotool getwindowname " + id + " 2>/dev/null") != "Quorin set-up\n") return id;
  return "";
}

}  // namespace quorin::testing
