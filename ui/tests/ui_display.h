#pragma once
// The windows of ui/ under a private X server of 1920 x 1080 (with openbox where
// focus and stacking matter), driven by pointer moves alone (xdotool, XTest).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>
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
// application on it. Empty on success, else why not: "skip: ..." when a
// program is missing, else what failed.
inline std::string start_display(Display& d, bool window_manager = false) {
  if (testing::shell_output("command -v Xvfb xdotool xprop").empty()) return "skip: Xvfb, xdotool or xprop is missing";
  if (window_manager && testing::shell_output("command -v openbox").empty()) return "skip: openbox is missing";
  if (!d.xvfb.start(d.error)) return d.error;
  if (window_manager) {
    d.wm.start({"openbox", "--sm-disable"}, {}, "", "/dev/null");
    const std::string wm = testing::wait_for(
        [] { return testing::shell_output("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o 0x"); },
        std::chrono::seconds(30));
    if (wm.empty()) return "openbox did not start within 30 s";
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

// In a test's body or SetUp: starts the display, skipping the test when a
// program is missing and failing it when the display does not start.
#define QUORIN_START_DISPLAY(display, window_manager)                        \
  do {                                                                       \
    const std::string why_ = ::quorin::ui::test::start_display(display, window_manager); \
    if (why_.rfind("skip: ", 0) == 0) GTEST_SKIP() << why_.substr(6);        \
    if (!why_.empty()) FAIL() << why_;                                       \
  } while (false)

// Runs the event loop for `ms` milliseconds.
inline void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::sendPostedEvents();
  }
}

// Runs the event loop until `done` holds (at most `ms`); whether it does.
template <typename Pred>
bool spin_until(Pred done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) spin(20);
  return done();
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

// Moves the pointer away, then rests it on `b` until it acts (at most 10 s,
// for a loaded machine); whether it acted.
inline bool rest_until_clicked(QAbstractButton& b) {
  bool clicked = false;
  const QMetaObject::Connection c = QObject::connect(&b, &QAbstractButton::clicked, [&] { clicked = true; });
  move_pointer(5, 1075);
  move_onto(b);
  QElapsedTimer t;
  t.start();
  while (!clicked && t.elapsed() < 10000) spin(20);
  QObject::disconnect(c);
  spin(100);
  return clicked;
}

// Waits until `w` is shown on the X server (30 s at most).
inline bool wait_exposed(QWidget& w) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 30000) {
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

// The user's own window (an xmessage at `geometry`, run by `other`), given the
// focus; returns the focused window's id as focused_window() says it, empty
// when the window did not come up.
inline std::string focus_users_window(testing::Child& other, const std::string& geometry) {
  if (!other.start({"xmessage", "-geometry", geometry, "the user's window"})) return "";
  const std::string id =
      testing::wait_for([] { return testing::first_window("--name xmessage"); }, std::chrono::seconds(30));
  if (id.empty()) return "";
  testing::shell_output("xdotool windowactivate --sync " + id + " 2>/dev/null; xdotool windowfocus --sync " + id);
  spin(300);
  return focused_window();
}

}  // namespace quorin::ui::test
