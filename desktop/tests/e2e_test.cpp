// The whole program on a private X server with a tray host and no camera: the
// loading message, the camera trouble said in place of "Ready", the centred
// pointer, and the exit through the tray icon's two questions.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/x11_pointer.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::Child;
using testing::first_window;
using testing::read_file;
using testing::wait_for;

// Geometry of every override-redirect window the server creates, in order.
// Read from the creation event itself: a short-lived window may be gone before
// anything else about it could be asked.
class CreateWatcher {
 public:
  explicit CreateWatcher(Display* d) : d_(d) { XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask); }
  void pump() {
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type != CreateNotify || !ev.xcreatewindow.override_redirect) continue;
      const XCreateWindowEvent& c = ev.xcreatewindow;
      created.push_back(std::to_string(c.width) + "x" + std::to_string(c.height) + "+" + std::to_string(c.x) + "+" +
                        std::to_string(c.y));
    }
  }
  long index_of(const std::string& geometry) const {
    const auto it = std::find(created.begin(), created.end(), geometry);
    return it == created.end() ? -1 : it - created.begin();
  }
  std::vector<std::string> created;

 private:
  Display* d_;
};

// Where a window is on the screen, from xwininfo: x, y, width, height.
std::vector<int> window_area(const std::string& id) {
  const std::string info = testing::shell_output("xwininfo -id " + id);
  std::vector<int> area;
  for (const char* key : {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"}) {
    const auto at = info.find(key);
    if (at == std::string::npos) return {};
    area.push_back(std::stoi(info.substr(at + std::string(key).size())));
  }
  return area;
}

bool overlap(const std::vector<int>& a, const std::vector<int>& b) {
  return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
}

TEST(EndToEnd, StartsWithoutCameraSaysSoAndExitsThroughTheTray) {
  init_x_threads();
  testing::Xvfb xvfb;
  std::string error;
  if (!xvfb.start(error)) GTEST_SKIP() << error;
  if (testing::shell_output("command -v trayer xdotool xwininfo").empty()) GTEST_SKIP() << "trayer, xdotool or xwininfo is missing";

  const testing::TempDir tmp("e2e");
  const fs::path dir = tmp.path();
  fs::create_directories(dir / "home");

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  CreateWatcher watcher(d);
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 10, 10);
  XSync(d, False);

  Child tray;
  ASSERT_TRUE(tray.start({"trayer"}, {}, (dir / "trayer.out").string()));
  const Atom tray_selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
  ASSERT_FALSE(wait_for([&] { return XGetSelectionOwner(d, tray_selection) ? "up" : ""; }, 10s).empty())
      << "the tray host did not start";

  Child quorin;
  const fs::path out = dir / "quorin.out", err = dir / "quorin.err";
  ASSERT_TRUE(quorin.start({QUORIN_BINARY},
                           {.set = {{"HOME", (dir / "home").string()},
                                    {"QT_QPA_PLATFORM", "xcb"},
                                    {"DISPLAY", xvfb.display()},
                                    {"ASAN_OPTIONS", "detect_leaks=0"}},
                            .unset = {"XDG_SESSION_TYPE", "XDG_SESSION_DESKTOP"}},
                           out.string(), err.string()));

  // "Loading Quorin" (280x34, centred), then "No camera found" (300x34,
  // centred) in place of "Ready", which never comes while the camera is away.
  const std::string loading = "280x34+820+523", no_camera = "300x34+810+523", ready = "100x34+910+614";
  const bool shown = !wait_for(
                          [&] {
                            watcher.pump();
                            return watcher.index_of(no_camera) >= 0 ? "shown" : "";
                          },
                          60s)
                          .empty();
  ASSERT_TRUE(shown) << "windows seen: " << ::testing::PrintToString(watcher.created) << "\n" << read_file(err);
  EXPECT_GE(watcher.index_of(loading), 0) << ::testing::PrintToString(watcher.created);
  EXPECT_LT(watcher.index_of(loading), watcher.index_of(no_camera));
  std::this_thread::sleep_for(3s);  // a few rounds of looking for the camera
  watcher.pump();
  EXPECT_EQ(watcher.index_of(ready), -1) << ::testing::PrintToString(watcher.created);
  // A first start: the set-up is open, and the note has moved above it,
  // covering none of it.
  const std::string setup = wait_for([] { return first_window("--name '^Quorin set-up$'"); }, 20s);
  ASSERT_FALSE(setup.empty()) << "no set-up window\n" << read_file(err);
  const std::string note = first_window("--name '^No camera found$'");
  ASSERT_FALSE(note.empty());
  const std::vector<int> setup_area = window_area(setup), note_area = window_area(note);
  ASSERT_EQ(setup_area.size(), 4u);
  ASSERT_EQ(note_area.size(), 4u);
  EXPECT_FALSE(overlap(note_area, setup_area)) << ::testing::PrintToString(note_area) << " on "
                                               << ::testing::PrintToString(setup_area);
  EXPECT_EQ(note_area, (std::vector<int>{810, setup_area[1] - 8 - 34, 300, 34}));
  // One line names the device and the cause, said once; OpenCV says nothing.
  const std::string e = read_file(err);
  const std::string said =
      "quorin: camera /dev/video0: not found (No such file or directory); plug in a camera, or "
      "choose another with --webcamid; waiting for the camera\n";
  const std::size_t at = e.find(said);
  EXPECT_NE(at, std::string::npos) << e;
  EXPECT_EQ(e.find(said, at + 1), std::string::npos) << e;
  EXPECT_EQ(e.find("WARN"), std::string::npos) << e;

  Window root, child;
  int x = 0, y = 0, wx, wy;
  unsigned mask;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
  EXPECT_EQ(x, 960);
  EXPECT_EQ(y, 540);

  const std::string icon = wait_for([] { return testing::tray_icon_window(); }, 20s);
  ASSERT_FALSE(icon.empty()) << "no tray icon";
  auto click_icon = [&] { testing::shell_output("xdotool mousemove --window " + icon + " 5 5 click 1"); };
  auto answer = [&](const std::string& title, const std::string& key) {
    const std::string box = wait_for([&] { return first_window("--name '^" + title + "$'"); }, 20s);
    ASSERT_FALSE(box.empty()) << "no box titled " << title;
    testing::shell_output("xdotool windowfocus --sync " + box + " key " + key);
  };

  click_icon();
  answer("Confirm Exit", "Return");  // the default answer is no
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(quorin.running()) << "a no answer ended the program";
  EXPECT_TRUE(first_window("--name '^Confirm Exit$'").empty());

  click_icon();
  answer("Confirm Exit", "y");
  answer("Final Confirmation", "y");
  EXPECT_EQ(quorin.wait_exit(10s), std::optional<int>(0));
  EXPECT_EQ(read_file(out).find("Tray icon clicked. Showing confirmation dialog.\n"
                                "Tray icon clicked. Showing confirmation dialog.\n") != std::string::npos,
            true)
      << read_file(out);
  XCloseDisplay(d);
  tray.kill_now();
}

// A private X server with a tray host, and Quorin started on it without a camera,
// its standard output and error in files.
class RunningQuorin : public ::testing::Test {
 protected:
  void SetUp() override {
    init_x_threads();
    std::string error;
    if (!xvfb_.start(error)) GTEST_SKIP() << error;
    if (testing::shell_output("command -v trayer xdotool").empty()) GTEST_SKIP() << "trayer or xdotool is missing";
    fs::create_directories(dir_ / "home");
    ASSERT_TRUE(tray_.start({"trayer"}, {.set = {{"DISPLAY", xvfb_.display()}}}, (dir_ / "trayer.out").string()));
  }
  void TearDown() override {
    quorin_.kill_now();
    tray_.kill_now();
  }

  bool start(Child& child, const std::string& name, std::vector<std::string> args,
             const std::map<std::string, std::string>& more_env = {}) {
    args.insert(args.begin(), QUORIN_BINARY);
    std::map<std::string, std::string> env{{"HOME", (dir_ / "home").string()},
                                           {"QT_QPA_PLATFORM", "xcb"},
                                           {"DISPLAY", xvfb_.display()},
                                           {"ASAN_OPTIONS", "detect_leaks=0"}};
    env.insert(more_env.begin(), more_env.end());
    return child.start(args, {.set = env, .unset = {"XDG_SESSION_TYPE", "XDG_SESSION_DESKTOP", "XDG_RUNTIME_DIR"}},
                       (dir_ / (name + ".out")).string(), (dir_ / (name + ".err")).string());
  }
  // The tray icon's window, once Quorin has put it up.
  std::string wait_for_icon() {
    return wait_for([] { return testing::tray_icon_window(); }, 60s);
  }
  std::string out(const std::string& name) { return read_file(dir_ / (name + ".out")); }
  std::string err(const std::string& name) { return read_file(dir_ / (name + ".err")); }

  testing::Xvfb xvfb_;
  const testing::TempDir tmp_{"e2e"};
  const fs::path dir_ = tmp_.path();
  Child tray_, quorin_;
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The X server goes away under a running Quorin (the session ends, the display
// manager restarts): the process ends at once, once, with one line and a failure
// status, after its exit hooks, and without a sanitizer report.
TEST_F(RunningQuorin, LosingTheDisplayEndsTheProgramWithOneLine) {
  ASSERT_TRUE(start(quorin_, "quorin", {"--webcamid", "9"}));
  ASSERT_FALSE(wait_for_icon().empty()) << "no tray icon\n" << err("quorin");
  std::this_thread::sleep_for(1s);  // let every thread settle into its work
  const std::string display = xvfb_.display();
  xvfb_.stop();
  const auto status = quorin_.wait_exit(10s);
  ASSERT_TRUE(status.has_value()) << "still running 10 s after the display went away";
  EXPECT_EQ(*status, 1);
  const std::string e = err("quorin");
  EXPECT_EQ(count_of(e, "quorin: the display " + display + " is gone"), 1u) << e;
  for (const char* fault : {"Sanitizer", "runtime error", "X connection to", "The X11 connection broke"})
    EXPECT_EQ(e.find(fault), std::string::npos) << fault << "\n" << e;
}

// A camera index with no device, and a device node that is no camera: each is
// said in its own words in place of "Ready", with one line naming the device.
TEST_F(RunningQuorin, CameraTroubleIsSaidInPlaceOfReady) {
  fs::create_directories(dir_ / "dev");
  std::ofstream(dir_ / "dev" / "video2") << "a file, not a camera";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string text, line;
  };
  const Case cases[] = {
      {{"--webcamid", "9"}, {}, "No camera found", "quorin: camera /dev/video9: not found (No such file or directory)"},
      {{"--webcamid", "2"},
       {{"QUORIN_DEV_DIR", (dir_ / "dev").string()}},
       "The chosen device is not a camera",
       "quorin: " + (dir_ / "dev" / "video2").string() +
           " is not a camera (Inappropriate ioctl for device); choose the camera with --webcamid; "
           "waiting for the camera\n"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Child quorin;
    const std::string name = "quorin" + std::to_string(run++);
    ASSERT_TRUE(start(quorin, name, c.args, c.env));
    const std::string tree = wait_for(
        [&] {
          const std::string t = testing::shell_output("xwininfo -root -tree");
          return t.find("\"" + c.text + "\"") != std::string::npos ? t : "";
        },
        60s);
    ASSERT_FALSE(tree.empty()) << err(name);
    EXPECT_EQ(tree.find("\"Ready\""), std::string::npos) << tree;
    std::this_thread::sleep_for(2s);
    const std::string e = err(name);
    EXPECT_EQ(count_of(e, c.line), 1u) << e;
    EXPECT_EQ(count_of(e, "quorin: "), 1u) << e;
    EXPECT_EQ(e.find("WARN"), std::string::npos) << e;
    quorin.kill_now();
  }
}

// A second Quorin on the same display says so and ends with status 0, changing
// nothing, not even the settings; the first is asked for its settings window,
// runs on and still ends through the tray.
TEST_F(RunningQuorin, SecondInstanceSaysSoAndChangesNothing) {
  ASSERT_TRUE(start(quorin_, "first", {"--webcamid", "9"}));
  const std::string icon = wait_for_icon();
  ASSERT_FALSE(icon.empty()) << "no tray icon\n" << err("first");
  const fs::path settings = dir_ / "home" / ".config" / "lumivex" / "config.conf";
  const std::string stored = read_file(settings);
  ASSERT_EQ(stored, "[General]\nwebcamid = 9\n\n");

  Child second;
  ASSERT_TRUE(start(second, "second", {"--webcamid", "8", "--fps", "20"}));
  EXPECT_EQ(second.wait_exit(30s), std::optional<int>(0)) << err("second");
  EXPECT_EQ(out("second"), "Quorin is already running (process " + std::to_string(quorin_.pid()) +
                               "): its settings window opens\n");
  EXPECT_EQ(read_file(settings), stored);
  EXPECT_TRUE(quorin_.running());
  EXPECT_FALSE(wait_for([&] { return out("first").find("A second start asks for the settings window.\n") !=
                                             std::string::npos
                                         ? "asked"
                                         : ""; },
                        10s)
                   .empty())
      << out("first");

  auto answer = [&](const std::string& title) {
    const std::string box = wait_for([&] { return first_window("--name '^" + title + "$'"); }, 20s);
    ASSERT_FALSE(box.empty()) << "no box titled " << title;
    testing::shell_output("xdotool windowfocus --sync " + box + " key y");
  };
  testing::shell_output("xdotool mousemove --window " + icon + " 5 5 click 1");
  answer("Confirm Exit");
  answer("Final Confirmation");
  EXPECT_EQ(quorin_.wait_exit(10s), std::optional<int>(0));
}

// With dwell clicking on, the strip of click types is up at the top centre of
// the screen beside the tray icon, whether or not a camera works.
TEST_F(RunningQuorin, WithDwellClickingTheClickTypeStripIsAtTheTopCentre) {
  ASSERT_TRUE(start(quorin_, "quorin", {"--webcamid", "9", "--dwellClick", "800"}));
  ASSERT_FALSE(wait_for_icon().empty()) << "no tray icon\n" << err("quorin");
  const std::string strip = wait_for([] { return first_window("--name '^Click type$'"); }, 20s);
  ASSERT_FALSE(strip.empty()) << err("quorin");
  const std::string info = testing::shell_output("xwininfo -id " + strip);
  // The five buttons of 54 pixels, then "Settings" and "Keyboard" of 81, and
  // below them the line of 24 on how to resume.
  for (const char* part : {"Absolute upper-left X:  825\n", "Absolute upper-left Y:  0\n", "Width: 432\n",
                           "Height: 78\n", "Map State: IsViewable\n"})
    EXPECT_NE(info.find(part), std::string::npos) << part << "\n" << info;
}

// The strip's "Keyboard" starts Debian's real onboard in the session (a window
// manager and a session bus, as a desktop has them); its window never takes the
// focus, so XTest clicks on its keys type into the window that has it (an xev
// window here); a second press ends it.
TEST_F(RunningQuorin, TheStripsKeyboardTypesIntoTheFocusedWindow) {
  if (testing::shell_output("for p in onboard openbox dbus-daemon xev xwininfo; do command -v $p; done | wc -l") !=
      "5\n")
    GTEST_SKIP() << "onboard, openbox, dbus-daemon, xev or xwininfo is missing";
  Child wm, bus, target;
  const std::map<std::string, std::string> display{{"DISPLAY", xvfb_.display()}, {"HOME", (dir_ / "home").string()}};
  ASSERT_TRUE(wm.start({"openbox"}, {.set = display}, (dir_ / "openbox.out").string()));
  const std::string bus_address = "unix:path=" + (dir_ / "bus").string();
  ASSERT_TRUE(bus.start({"dbus-daemon", "--session", "--nofork", "--address=" + bus_address}, {.set = display},
                        (dir_ / "bus.out").string()));
  ASSERT_FALSE(wait_for([&] { return fs::exists(dir_ / "bus") ? "up" : ""; }, 10s).empty());
  const fs::path keys = dir_ / "xev.out";
  ASSERT_TRUE(target.start({"xev", "-geometry", "700x300+100+400", "-name", "TARGET", "-event", "keyboard"},
                           {.set = display}, keys.string()));
  // A user who has been through the set-up: its window does not open over the
  // user's own.
  fs::create_directories(dir_ / "home/.config/lumivex");
  std::ofstream(dir_ / "home/.config/lumivex/config.conf") << "[Setup]\ndone=true\n";
  ASSERT_TRUE(start(quorin_, "quorin", {"--webcamid", "9", "--dwellClick", "800"},
                    {{"DBUS_SESSION_BUS_ADDRESS", bus_address}}));
  const std::string strip = wait_for([] { return first_window("--name '^Click type$'"); }, 30s);
  ASSERT_FALSE(strip.empty()) << err("quorin");
  const std::string xev = wait_for([] { return first_window("--name '^TARGET$'"); }, 10s);
  ASSERT_FALSE(xev.empty());
  testing::shell_output("xdotool mousemove 400 550 click 1");  // the user's window has the focus
  auto focused = [] { return testing::shell_output("xdotool getwindowfocus getwindowname"); };
  ASSERT_EQ(wait_for([&] { return focused() == "TARGET\n" ? "yes" : ""; }, 10s), "yes");

  // The strip at 825: five buttons of 54, "Settings" and "Keyboard" of 81 each.
  const std::string keyboard_button = "xdotool mousemove " + std::to_string(825 + 5 * 54 + 81 + 40) + " 27 click 1";
  testing::shell_output(keyboard_button);
  // Onboard's keyboard window as the window manager lists it: "ID DESK X Y W H HOST Onboard".
  auto board_line = [] {
    std::istringstream lines(testing::shell_output("wmctrl -lG"));
    for (std::string line; std::getline(lines, line);)
      if (line.size() > 8 && line.compare(line.size() - 8, 8, " Onboard") == 0) return line;
    return std::string();
  };
  const std::string board = wait_for(board_line, 30s);
  ASSERT_FALSE(board.empty()) << testing::shell_output("wmctrl -lG") << out("quorin") << err("quorin");
  EXPECT_NE(out("quorin").find("The on-screen keyboard is shown.\n"), std::string::npos) << out("quorin");
  std::this_thread::sleep_for(2s);  // its keys drawn and live
  EXPECT_EQ(focused(), "TARGET\n");

  // Its keys "h" and "i", found where onboard's standard layout has them, as
  // parts of its window (700 x 205 by default).
  std::istringstream fields(board);
  std::string id, desk;
  int x = 0, y = 0, w = 0, h = 0;
  fields >> id >> desk >> x >> y >> w >> h;
  ASSERT_GT(w, 100) << board;
  const std::string info = board + "\n";
  for (const auto& [fx, fy] : {std::pair{311.0 / 700, 102.0 / 205}, std::pair{387.0 / 700, 63.0 / 205}}) {
    testing::shell_output("xdotool mousemove " + std::to_string(x + static_cast<int>(fx * w)) + " " +
                          std::to_string(y + static_cast<int>(fy * h)) + " click 1");
    std::this_thread::sleep_for(700ms);
  }
  const std::string typed = wait_for(
      [&] {
        const std::string k = read_file(keys);
        return k.find("KeyPress event") != std::string::npos && k.find("(keysym 0x68, h)") != std::string::npos &&
                       k.find("(keysym 0x69, i)") != std::string::npos
                   ? k
                   : "";
      },
      10s);
  EXPECT_FALSE(typed.empty()) << info << read_file(keys);
  EXPECT_EQ(focused(), "TARGET\n");

  // A second press hides it: onboard ends.
  testing::shell_output(keyboard_button);
  EXPECT_FALSE(wait_for([&] { return board_line().empty() ? "gone" : ""; }, 10s).empty());
  // Said once the keyboard has been ended, which may be just after its window went.
  EXPECT_FALSE(wait_for(
                   [&] { return out("quorin").find("The on-screen keyboard is hidden.\n") != std::string::npos ? "said" : ""; },
                   10s)
                   .empty())
      << out("quorin");
  quorin_.kill_now();
  target.kill_now();
  bus.kill_now();
  wm.kill_now();
}

// The camera note sits at the centre of the screen, where the exit question
// opens: while the question is open the note moves out of its way, so that its
// buttons are uncovered, and it comes back once the question is answered.
TEST_F(RunningQuorin, NotesKeepClearOfTheExitQuestion) {
  // Past the set-up, whose window the note would keep clear of as well.
  fs::create_directories(dir_ / "home/.config/lumivex");
  std::ofstream(dir_ / "home/.config/lumivex/config.conf") << "[Setup]\ndone=true\n";
  ASSERT_TRUE(start(quorin_, "quorin", {"--webcamid", "9"}));
  const std::string icon = wait_for_icon();
  ASSERT_FALSE(icon.empty()) << "no tray icon\n" << err("quorin");
  const std::string note = wait_for([] { return first_window("--name '^No camera found$'"); }, 60s);
  ASSERT_FALSE(note.empty()) << err("quorin");
  const std::vector<int> home = window_area(note);
  ASSERT_EQ(home, (std::vector<int>{810, 523, 300, 34}));
  // Meanwhile the tray icon's picture is the one of waiting for the camera:
  // its grey tile.
  EXPECT_FALSE(wait_for(
                   [&] {
                     const std::string pixels = testing::shell_output("import -window " + icon + " txt:- 2>/dev/null");
                     return pixels.find("#6B6B6B") != std::string::npos ? "grey" : "";
                   },
                   10s)
                   .empty())
      << "the tray icon does not show that Quorin waits for the camera";

  testing::shell_output("xdotool mousemove --window " + icon + " 5 5 click 1");
  const std::string box = wait_for([&] { return first_window("--name '^Confirm Exit$'"); }, 20s);
  ASSERT_FALSE(box.empty()) << "no exit question";
  std::vector<int> question;
  const std::string clear = wait_for(
      [&] {
        question = window_area(box);
        const std::vector<int> now = window_area(note);
        return question.size() == 4 && now.size() == 4 && !overlap(question, now) ? "clear" : "";
      },
      10s);
  ASSERT_EQ(question.size(), 4u);
  EXPECT_TRUE(overlap(question, home)) << "the question no longer opens over the note's place";
  EXPECT_FALSE(clear.empty()) << "the note covers the question";
  // The note stays whole on the screen.
  const std::vector<int> moved = window_area(note);
  EXPECT_GE(moved[1], 0);
  EXPECT_LE(moved[1] + moved[3], 1080);

  testing::shell_output("xdotool windowfocus --sync " + box + " key Return");  // no
  EXPECT_FALSE(wait_for([&] { return window_area(note) == home ? "back" : ""; }, 10s).empty())
      << "the note did not come back to its place";
  EXPECT_TRUE(quorin_.running());
}

}  // namespace
}  // namespace quorin
