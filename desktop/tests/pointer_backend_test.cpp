// Pointer injection: the uinput event sequences (through a recording writer,
// no kernel device needed), XTest scroll buttons, and XTest against a private
// X server.
// GoogleTest before Xlib: Xlib macros break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <linux/input-event-codes.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <sstream>
#include <tuple>

#include "desktop/uinput_pointer.h"
#include "desktop/x11_pointer.h"
#include "testing/xvfb.h"

namespace quorin {
namespace {

using Event = std::tuple<unsigned, unsigned, int>;

struct RecordingWriter : UinputEventWriter {
  std::vector<Event>* events;
  int error = 0;
  bool* destroyed = nullptr;
  explicit RecordingWriter(std::vector<Event>* e) : events(e) {}
  ~RecordingWriter() override {
    if (destroyed) *destroyed = true;
  }
  int write(unsigned type, unsigned code, int value) override {
    events->emplace_back(type, code, value);
    return error;
  }
};

TEST(PixelConversion, NeverOverflows) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int out;
  } cases[] = {{2.9, 2}, {-2.9, -2}, {std::nan(""), -100}, {inf, 100}, {-inf, -100}, {1e300, 100}, {-1e300, -100}};
  for (const Case& c : cases) EXPECT_EQ(to_pixel(c.in, -100, 100), c.out) << c.in;
}

TEST(Uinput, AxisValuesSpanTheScreen) {
  struct Case {
    double pos;
    int extent, value;
  } cases[] = {{0, 1920, 17},     {959.5, 1920, 32768}, {1919, 1920, 65518}, {-5, 1920, 0},
               {5000, 1920, 65535}, {std::nan(""), 1920, 0}, {10, 0, 65535}};
  for (const Case& c : cases) EXPECT_EQ(uinput_abs_value(c.pos, c.extent), c.value) << c.pos << " of " << c.extent;
}

TEST(Uinput, EventSequences) {
  std::vector<Event> events;
  std::ostringstream out;
  UinputPointerBackend backend(std::make_unique<RecordingWriter>(&events), out);
  backend.warp(0, 1079, 1920, 1080);
  backend.button(MouseButton::Left, true);
  backend.button(MouseButton::Left, false);
  backend.button(MouseButton::Right, true);
  backend.scroll(2, -3);
  backend.scroll(0, 1);
  const std::vector<Event> expected = {
      {EV_ABS, ABS_X, 17},     {EV_ABS, ABS_Y, 65505},   {EV_SYN, SYN_REPORT, 0},  //
      {EV_KEY, BTN_LEFT, 1},   {EV_SYN, SYN_REPORT, 0},  {EV_KEY, BTN_LEFT, 0},    {EV_SYN, SYN_REPORT, 0},
      {EV_KEY, BTN_RIGHT, 1},  {EV_SYN, SYN_REPORT, 0},                            //
      {EV_REL, REL_HWHEEL, 2}, {EV_SYN, SYN_REPORT, 0},  {EV_REL, REL_WHEEL, -3},  {EV_SYN, SYN_REPORT, 0},
      {EV_REL, REL_WHEEL, 1},  {EV_SYN, SYN_REPORT, 0},
  };
  EXPECT_EQ(events, expected);
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(backend.query_pointer().has_value());
}

TEST(Uinput, WriteFailureIsReportedOnce) {
  std::vector<Event> events;
  std::ostringstream out;
  auto writer = std::make_unique<RecordingWriter>(&events);
  writer->error = ENODEV;
  UinputPointerBackend backend(std::move(writer), out);
  for (int i = 0; i < 5; ++i) backend.warp(i, i, 100, 100);
  EXPECT_EQ(out.str(), "Pointer injection through /dev/uinput failed (No such device); pointer moves and clicks may be lost\n");
}

// The message names the fix for the machine it runs on: a new login where the
// rule is installed, loading the module where the device is missing, and the
// rule with every command where it is not installed.
TEST(Uinput, UnusableDeviceNamesTheFixForThisMachine) {
  const std::string head = "cannot create a virtual pointer through /dev/uinput (Permission denied); ";
  const std::string commands =
      " /etc/udev/rules.d/ && sudo udevadm control --reload-rules && sudo modprobe uinput && "
      "sudo udevadm trigger --action=change --sysname-match=uinput'";
  struct Case {
    UinputAccess access;
    std::string message;
  } cases[] = {
      {{EACCES, true, true, ""},
       head + "the udev rule 70-quorin-uinput.rules is installed but not yet in force for this login: log out and "
              "in again, or run 'sudo udevadm trigger --action=change --sysname-match=uinput'"},
      {{ENOENT, false, true, "/opt/q/share/quorin/70-quorin-uinput.rules"},
       "cannot create a virtual pointer through /dev/uinput (No such file or directory); the uinput module is not "
       "loaded: run 'sudo modprobe uinput'"},
      {{EACCES, true, false, "/home/me/quorin/build/release/share/quorin/70-quorin-uinput.rules"},
       head + "give this user write access to /dev/uinput by installing the udev rule: run 'sudo cp "
              "\"/home/me/quorin/build/release/share/quorin/70-quorin-uinput.rules\"" + commands},
      {{EACCES, true, false, ""},
       head + "give this user write access to /dev/uinput by installing the udev rule: in Quorin's source folder "
              "run 'sudo cp desktop/70-quorin-uinput.rules" + commands},
  };
  for (const Case& c : cases) EXPECT_EQ(uinput_fix(c.access), c.message);
}

// At the end of the process the device is destroyed; a request that comes later
// (from a thread still running) does nothing.
TEST(Uinput, CloseDestroysTheDevice) {
  std::vector<Event> events;
  std::ostringstream out;
  bool destroyed = false;
  auto writer = std::make_unique<RecordingWriter>(&events);
  writer->destroyed = &destroyed;
  UinputPointerBackend backend(std::move(writer), out);
  backend.button(MouseButton::Left, true);
  backend.close();
  EXPECT_TRUE(destroyed);
  backend.button(MouseButton::Left, false);
  backend.warp(1, 1, 100, 100);
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(out.str(), "");
}

TEST(XTest, ScrollButtonsOneClickPerNotch) {
  struct Case {
    int h, v;
    std::vector<unsigned> clicks;
  } cases[] = {
      {0, 0, {}}, {1, 0, {7}}, {-2, 0, {6, 6}}, {0, 2, {4, 4}}, {0, -1, {5}}, {-1, 1, {6, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(scroll_button_clicks(c.h, c.v), c.clicks) << c.h << "," << c.v;
  EXPECT_EQ(scroll_button_clicks(std::numeric_limits<int>::min(), 0).size(), static_cast<size_t>(kMaxScrollNotches));
}

TEST(XTest, WarpsReadsAndPressesOnARealServer) {
  init_x_threads();
  testing::Xvfb xvfb;
  std::string error;
  if (!xvfb.start(error)) GTEST_SKIP() << error;
  std::string why;
  auto backend = XTestPointerBackend::create(why);
  ASSERT_TRUE(backend) << why;

  backend->warp(100.7, 200.2, 1920, 1080);
  EXPECT_EQ(backend->query_pointer(), (std::pair{100.0, 200.0}));
  backend->warp(std::nan(""), 1e12, 1920, 1080);  // guarded, lands somewhere valid
  ASSERT_TRUE(backend->query_pointer().has_value());

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  auto buttons = [d, &backend] {
    backend->query_pointer();  // a round trip: the server has seen every earlier request
    Window r, c;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &r, &c, &rx, &ry, &wx, &wy, &mask);
    return mask & (Button1Mask | Button3Mask);
  };
  backend->button(MouseButton::Left, true);
  EXPECT_EQ(buttons(), static_cast<unsigned>(Button1Mask));
  backend->button(MouseButton::Left, false);
  backend->button(MouseButton::Right, true);
  EXPECT_EQ(buttons(), static_cast<unsigned>(Button3Mask));
  backend->button(MouseButton::Right, false);
  EXPECT_EQ(buttons(), 0u);
  XCloseDisplay(d);
  backend.reset();
}

TEST(XTest, NoDisplaySaysWhy) {
  init_x_threads();
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  setenv("DISPLAY", ":9999", 1);
  std::string why;
  EXPECT_EQ(XTestPointerBackend::create(why), nullptr);
  EXPECT_NE(why.find("cannot open X display :9999"), std::string::npos) << why;
  if (old) setenv("DISPLAY", saved.c_str(), 1); else unsetenv("DISPLAY");
}

}  // namespace
}  // namespace quorin
