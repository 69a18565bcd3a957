#pragma once
// The windows of ui/ under a private X server of 1920 x 1080 (with openbox where
// focus and stacking matter), driven by pointer moves alone (xdotool, XTest).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "testing/process.h"
#include "testing/xvfb.h"

namespace quorin::ui::test {

struct Display {
  testing::Xvfb xvfb;
  testing::Child wm;
  std::unique_ptr<QApplication> app;
  std::string error;
  bool has_wm = false;
};

// Starts the X server (and openbox when `window_manager`), then the Qt
// application on it. Empty on success, else why not (the test skips).
inline std::string start_display(Display& d, bool window_manager = false) {
  if (testing::shell_output("command -v Xvfb xdotool").empty()) return "Xvfb or xdotool is missing";
  if (!d.xvfb.start(d.error)) return d.error;
  if (window_manager) {
    if (testing::shell_output("command -v openbox").empty()) return "openbox is missing";
    d.wm.start({"openbox", "--sm-disable"}, {}, "", "/dev/null");
    const std::string wm = testing::wait_for(
        [] { return testing::shell_output("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o 0x"); },
        std::chrono::seconds(10));
    if (wm.empty()) return "openbox did not start";
    d.has_wm = true;
  }
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char name[] = "ui_tests";
  static char* argv[] = {name, nullptr};
  d.app = std::make_unique<QApplication>(argc, argv);
  d.app->setQuitOnLastWindowClosed(false);
  return "";
}

// Runs the event loop for `ms` milliseconds.
inline void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::sendPostedEvents();
  }
}

// Moves the pointer (XTest) to the screen point and lets the events arrive.
inline void move_pointer(int x, int y) {
  testing::shell_output("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
  spin(60);
}

// Moves the pointer to the middle of `w` (in screen coordinates).
inline void move_onto(const QWidget& w, int dx = 0, int dy = 0) {
  const QPoint c = w.mapToGlobal(w.rect().center());
  move_pointer(c.x() + dx, c.y() + dy);
}

// Waits until `w` is shown on the X server.
inline bool wait_exposed(QWidget& w) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 10000) {
    spin(50);
    if (w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed()) {
      spin(200);
      return true;
    }
  }
  return false;
}

// The window id that has the input focus on the X server.
inline std::string focused_window() {
  return testing::shell_output("xdotool getwindowfocus 2>/dev/null");
}

}  // namespace quorin::ui::test
