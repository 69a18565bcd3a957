// Pointer injection: the pointer helper's commands (through a recording link,
// and against the helper's stand-in), XTest scroll buttons, and XTest against a private
// X server.
// GoogleTest before Xlib: Xlib macros break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <tuple>

#include "pointer/tests/login_state.h"
#include "desktop/uinput_pointer.h"
#include "desktop/x11_pointer.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace quorin {
namespace {

// Checks pointer output in three layers. Pure functions for pixels, axis values, advice texts and
// scroll buttons are compared with tables. UinputPointerBackend is driven first over a
// RecordingLink, which keeps the command text in a vector the test owns, then over a real child
// process whose events land in a file. XTestPointerBackend is checked by asking the X server
// itself. A link is moved into its backend, so a test sets it up beforehand and reads results
// through objects declared earlier, which outlive the backend. Start-up failures come back in
// `why`, later send failures in the `out` stream.
struct RecordingLink : PointerCommandLink {
  std::vector<std::string>* commands;
  // Returned by send(): 0 is success, anything else an errno value that the backend turns into
  // words.
  int error = 0;
  // Optional flag in the test, set when the link is destroyed; null means nobody is watching.
  bool* closed = nullptr;
  explicit RecordingLink(std::vector<std::string>* c) : commands(c) {}
  ~RecordingLink() override {
    if (closed) *closed = true;
  }
  int send(const std::string& command) override {
    // Recorded before the result is returned, so a send that fails is kept too.
    commands->push_back(command);
    return error;
  }
};

// Fractions are dropped toward zero, so 2.9 gives 2 and -2.9 gives -2. Converting a double that
// int cannot hold is undefined behaviour in C++, so infinities and 1e300 must come out as the
// nearer bound, and NaN, which has no nearer bound, as the lower one.
TEST(PixelConversion, NeverOverflows) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int out;
  } cases[] = {{2.9, 2}, {-2.9, -2}, {std::nan(""), -100}, {inf, 100}, {-inf, -100}, {1e300, 100}, {-1e300, -100}};
  for (const Case& c : cases) EXPECT_EQ(to_pixel(c.in, -100, 100), c.out) << c.in;
}

// A position maps to the centre of its pixel on a 0 to 65535 axis: pixel 0 of 1920 lies at
// 0.5/1920 of the range, about 17, and pixel 1919 at 1919.5/1920, about 65518. Positions off the
// screen stop at the ends of the axis, NaN gives 0, and an extent of 0 must still give a value in
// range.
TEST(Uinput, AxisValuesSpanTheScreen) {
  struct Case {
    double pos;
    int extent, value;
  } cases[] = {{0, 1920, 17},     {959.5, 1920, 32768}, {1919, 1920, 65518}, {-5, 1920, 0},
               {5000, 1920, 65535}, {std::nan(""), 1920, 0}, {10, 0, 65535}};
  for (const Case& c : cases) EXPECT_EQ(uinput_abs_value(c.pos, c.extent), c.value) << c.pos << " of " << c.extent;
}

TEST(Uinput, CommandSequences) {
  std::vector<std::string> commands;
  std::ostringstream out;
  UinputPointerBackend backend(std::make_unique<RecordingLink>(&commands), out);
  backend.warp(0, 1079, 1920, 1080);
  backend.button(MouseButton::Left, true);
  backend.button(MouseButton::Left, false);
  backend.button(MouseButton::Right, true);
  backend.button(MouseButton::Right, false);
  backend.scroll(2, -3);
  backend.scroll(0, 0);
  backend.scroll(0, 1);
  backend.step(-3, 4);
  backend.step(0, 0);
  backend.step(100000, 0);
  const std::vector<std::string> expected = {"move 17 65505", "down left",  "up left",  "down right", "up right",
                                             "wheel 2 -3",    "wheel 0 1", "step -3 4", "step 32767 0"};
  EXPECT_EQ(commands, expected);
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(backend.query_pointer().has_value());
}

TEST(Uinput, SendFailureIsReportedOnce) {
  std::vector<std::string> commands;
  std::ostringstream out;
  auto link = std::make_unique<RecordingLink>(&commands);
  // Set before the move below, after which the test no longer holds the link.
  link->error = EPIPE;
  UinputPointerBackend backend(std::move(link), out);
  // Five failing moves must leave a single message, or a dead helper would flood the output at the
  // rate of pointer movement.
  for (int i = 0; i < 5; ++i) backend.warp(i, i, 100, 100);
  EXPECT_EQ(out.str(), "Pointer injection through /dev/uinput failed (Broken pipe); pointer moves and clicks may be lost\n");
}

// The advice follows the errno of the helper's attempt: a missing module
// (no node, or a node without its driver) is loaded, a refused open is mended
// through the group and the package's rule (only applied where they are
// installed), and anything else is said in its own words.
TEST(Uinput, AdviceFollowsTheErrno) {
  const std::string installed_helper = "/usr/libexec/quorin/quorin-pointer";
  const std::string helper = "/home/me/quorin/build/release/libexec/quorin/quorin-pointer";
  const std::string shipped = "/home/me/quorin/build/release/share/quorin/70-quorin-uinput.rules";
  const auto head = [](const char* why) {
    return std::string("cannot create a virtual pointer through /dev/uinput (") + why + ")";
  };
  const std::string commands =
      " /etc/udev/rules.d/ && sudo chown root:quorin-uinput \"" + helper + "\" && sudo chmod 2755 \"" + helper +
      "\" && sudo udevadm control --reload-rules && sudo modprobe uinput && "
      "sudo udevadm trigger --action=change --sysname-match=uinput'";
  const std::string modprobe = "; the uinput module is not loaded: run 'sudo modprobe uinput'";
  const std::string give = "; give Quorin's pointer helper (and no user) access to /dev/uinput through the group "
                           "quorin-uinput (Quorin's package does this): ";
  struct Case {
    UinputAccess access;
    std::string message;
  } cases[] = {
      // A node without its driver, everything installed: load the module, never re-trigger udev.
      {{ENODEV, true, true, true, installed_helper, ""}, head("No such device") + modprobe},
      {{ENOENT, false, true, true, installed_helper, ""}, head("No such file or directory") + modprobe},
      {{ENODEV, true, false, false, helper, shipped},
       head("No such device") + "; the uinput module is not loaded, and Quorin's pointer helper (and no user) needs "
       "access to /dev/uinput: run 'sudo groupadd -f --system quorin-uinput && sudo cp \"" + shipped + "\"" +
       commands},
      {{EACCES, true, true, true, installed_helper, ""},
       head("Permission denied") + "; the udev rule 70-quorin-uinput.rules is installed but not yet applied to "
       "/dev/uinput: run 'sudo udevadm trigger --action=change --sysname-match=uinput'"},
      // A rule from elsewhere, but a helper without the group: the whole set-up.
      {{EACCES, true, true, false, helper, shipped},
       head("Permission denied") + give + "run 'sudo groupadd -f --system quorin-uinput && sudo cp \"" + shipped +
       "\"" + commands},
      {{EACCES, true, false, false, helper, ""},
       head("Permission denied") + give + "in Quorin's source folder run 'sudo groupadd -f --system quorin-uinput "
       "&& sudo cp pointer/70-quorin-uinput.rules" + commands},
      // Anything else: what the kernel said, and no advice that would not help.
      {{EBUSY, true, true, true, installed_helper, ""}, head("Device or resource busy")},
      {{ENOSPC, true, false, false, helper, ""}, head("No space left on device")},
  };
  for (const Case& c : cases) EXPECT_EQ(uinput_fix(c.access), c.message) << c.access.error;
}

// At the end of the process the helper's input is closed (it lets go of the
// device); a request that comes later (from a thread still running) does
// nothing.
TEST(Uinput, CloseEndsTheHelper) {
  std::vector<std::string> commands;
  std::ostringstream out;
  bool closed = false;
  auto link = std::make_unique<RecordingLink>(&commands);
  link->closed = &closed;
  UinputPointerBackend backend(std::move(link), out);
  backend.button(MouseButton::Left, true);
  backend.close();
  // Checked while the backend still exists, so it is close() that destroyed the link and not the
  // backend's own destructor.
  EXPECT_TRUE(closed);
  backend.button(MouseButton::Left, false);
  backend.warp(1, 1, 100, 100);
  // Only "down left" was sent: close() adds no "up left" of its own, since letting go of held
  // buttons is the helper's part.
  EXPECT_EQ(commands.size(), 1u);
  EXPECT_EQ(out.str(), "");
}

// The backend against the helper's stand-in: its moves, clicks and wheel reach
// the device, and closing lets go of a held button and destroys the device.
TEST(Uinput, DrivesTheHelper) {
  testing::TempDir dir("uinput");
  const std::string events = (dir / "events").string();
  // The helper serves only the user at the seat, so the account running the test is written in as
  // that user before the start.
  testing::write_seat_user(dir / "login", ::getuid());
  std::ostringstream out;
  std::string why;
  auto backend =
      UinputPointerBackend::start_helper({QUORIN_POINTER_STANDIN_BINARY, events, (dir / "login").string()}, out, why);
  ASSERT_TRUE(backend) << why;
  // Half-way on both axes: (959.5 + 0.5) / 1920 and (539.5 + 0.5) / 1080 are both one half, hence
  // 32768 twice.
  backend->warp(959.5, 539.5, 1920, 1080);
  backend->button(MouseButton::Right, true);
  backend->scroll(0, -2);
  backend->close();
  auto line = [](unsigned type, unsigned code, int value) {
    return std::to_string(type) + " " + std::to_string(code) + " " + std::to_string(value) + "\n";
  };
  const std::string syn = line(EV_SYN, SYN_REPORT, 0);
  // Both axes of a move share one report, while the other events get one each. The release of the
  // right button comes from closing, as no call asked for it. Reading the file at once relies on
  // close() returning only after the helper has finished writing.
  EXPECT_EQ(testing::read_file(events), line(EV_ABS, ABS_X, 32768) + line(EV_ABS, ABS_Y, 32768) + syn +
                                            line(EV_KEY, BTN_RIGHT, 1) + syn + line(EV_REL, REL_WHEEL, -2) + syn +
                                            line(EV_KEY, BTN_RIGHT, 0) + syn + "destroyed\n");
  EXPECT_EQ(out.str(), "");
}

// A helper that cannot make the device, or cannot be started, gives the reason.
TEST(Uinput, HelperFailuresSayWhy) {
  testing::TempDir dir("uinput");
  testing::write_seat_user(dir / "login", ::getuid());
  std::ostringstream out;
  std::string why;
  // The events file lies in a folder that does not exist, so opening the device fails with ENOENT.
  // Only the start of the message is compared, because the advice after it depends on the machine.
  EXPECT_FALSE(UinputPointerBackend::start_helper(
      {QUORIN_POINTER_STANDIN_BINARY, (dir / "no/events").string(), (dir / "login").string()}, out, why));
  EXPECT_TRUE(why.starts_with("cannot create a virtual pointer through /dev/uinput (No such file or directory); "))
      << why;
  // No program exists at this path, so the start itself fails and the message names the path.
  EXPECT_FALSE(UinputPointerBackend::start_helper({(dir / "quorin-pointer").string()}, out, why));
  EXPECT_EQ(why, "cannot start the pointer helper " + (dir / "quorin-pointer").string() + " (No such file or directory)");
  EXPECT_FALSE(UinputPointerBackend::start_helper({QUORIN_POINTER_STANDIN_BINARY}, out, why));
  EXPECT_EQ(why, "the pointer helper " + std::string(QUORIN_POINTER_STANDIN_BINARY) +
                     " ended without making the virtual pointer");
  EXPECT_EQ(out.str(), "");
}

// A helper that refuses the user who started quorin: the reason in words,
// and no fix for /dev/uinput (the device is not what is missing).
TEST(Uinput, RefusalsByTheHelperSayWhoMayUseIt) {
  const std::string only = "Quorin can move the pointer only for the user at the computer's own screen, and ";
  // The real user id, as in the helper's other tests; me + 1 serves as somebody else.
  const uid_t me = ::getuid();
  struct Case {
    std::optional<std::string> seat0;
    std::string session, why;
  } cases[] = {
      {testing::seat0_state(me + 1), testing::session_state(me + 1),
       only + "this account is not the one logged in there now (start Quorin in the desktop session at the screen, "
              "not from another account or a network login)"},
      {testing::seat0_state(me), testing::session_state(me, "1"),
       only + "the session active there is a remote login"},
      {std::nullopt, "", only + "it cannot tell who that is: this system does not run systemd-logind"},
      {"ACTIVE_UID=x\n", "", only + "it cannot tell who that is: the login state of systemd-logind cannot be read"},
  };
  for (const Case& c : cases) {
    // A new folder for each case: the one without a seat0 file must not find the state left by the
    // case before.
    testing::TempDir dir("uinput");
    // The name c2 matches the session that seat0_state() calls active; under another name the
    // helper would find no session file and give a different reason.
    if (c.seat0) testing::write_login_state(dir / "login", *c.seat0, {{"c2", c.session}});
    std::ostringstream out;
    std::string why;
    EXPECT_FALSE(UinputPointerBackend::start_helper(
        {QUORIN_POINTER_STANDIN_BINARY, (dir / "events").string(), (dir / "login").string()}, out, why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(out.str(), "");
  }
}

// Positive horizontal notches are button 7 and negative ones 6; positive vertical notches are 4
// and negative ones 5. Horizontal clicks come first, so -1, 1 gives 6 then 4.
TEST(XTest, ScrollButtonsOneClickPerNotch) {
  struct Case {
    int h, v;
    std::vector<unsigned> clicks;
  } cases[] = {
      {0, 0, {}}, {1, 0, {7}}, {-2, 0, {6, 6}}, {0, 2, {4, 4}}, {0, -1, {5}}, {-1, 1, {6, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(scroll_button_clicks(c.h, c.v), c.clicks) << c.h << "," << c.v;
  // The smallest int has no positive counterpart, so simply negating it would overflow; the count
  // must stop at the limit instead of asking for two billion clicks.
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
  // Fractions are cut off on the way to the server, so 100.7 reads back as 100.
  EXPECT_EQ(backend->query_pointer(), (std::pair{100.0, 200.0}));
  backend->warp(std::nan(""), 1e12, 1920, 1080);  // guarded, lands somewhere valid
  ASSERT_TRUE(backend->query_pointer().has_value());

  // A second connection, so the button state comes from the server and not from anything the
  // backend remembers.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  auto buttons = [d, &backend] {
    backend->query_pointer();  // a round trip: the server has seen every earlier request
    Window r, c;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &r, &c, &rx, &ry, &wx, &wy, &mask);
    // Keeps just the two buttons under test, so modifier keys or other buttons in the mask cannot
    // upset the comparisons.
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
  // Copied because setenv() may invalidate the pointer getenv() gave; afterwards `old` only tells
  // whether the variable was set at all.
  const std::string saved = old ? old : "";
  setenv("DISPLAY", ":9999", 1);
  std::string why;
  // EXPECT rather than ASSERT, here and below, so that a failure still reaches the line that
  // restores DISPLAY for later tests in this process.
  EXPECT_EQ(XTestPointerBackend::create(why), nullptr);
  EXPECT_NE(why.find("cannot open X display :9999"), std::string::npos) << why;
  if (old) setenv("DISPLAY", saved.c_str(), 1); else unsetenv("DISPLAY");
}

}  // namespace
}  // namespace quorin
