// The on-screen keyboard behind the "Keyboard" entries, with a fake system for
// every way it can go, and with stand-in programs for the real one; the window
// of the "Check…" entry with a stand-in quorin-check.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "desktop/check_window.h"
#include "desktop/onscreen_keyboard.h"
#include "testing/temp_dir.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using Outcome = KeyboardAnswer::Outcome;

struct FakeSystem : KeyboardSystem {
  std::set<std::string> installed;  // names found on PATH (as /usr/bin/NAME)
  bool others = false;              // a keyboard of the session runs
  bool start_fails = false, run_fails = false;
  bool running = false;
  std::vector<std::vector<std::string>> calls;

  std::optional<std::string> find_program(std::string_view name) override {
    if (!installed.count(std::string(name))) return std::nullopt;
    return "/usr/bin/" + std::string(name);
  }
  bool others_running(std::string_view) override { return others; }
  bool start(const std::string& path, const std::vector<std::string>& args, std::string& error) override {
    std::vector<std::string> call{"start", path};
    call.insert(call.end(), args.begin(), args.end());
    calls.push_back(call);
    if (start_fails) {
      error = "Permission denied";
      return false;
    }
    running = true;
    return true;
  }
  bool started_running() override { return running; }
  void stop_started() override {
    calls.push_back({"stop"});
    running = false;
  }
  bool run(const std::vector<std::string>& argv, std::string& error) override {
    calls.push_back(argv);
    if (run_fails) error = "dbus-send ended with status 1";
    return !run_fails;
  }
};

TEST(Keyboard, EveryWayAPressCanGo) {
  const std::vector<std::string> toggle_call{"/usr/bin/dbus-send",
                                             "--session",
                                             "--type=method_call",
                                             "--dest=org.onboard.Onboard",
                                             "/org/onboard/Onboard/Keyboard",
                                             "org.onboard.Onboard.Keyboard.ToggleVisible"};
  struct Case {
    const char* what;
    std::set<std::string> installed;
    bool others, start_fails, run_fails, running;
    Outcome outcome;
    const char* text_part;
    std::vector<std::vector<std::string>> calls;
  };
  const Case cases[] = {
      {"none installed", {"dbus-send"}, false, false, false, false, Outcome::Missing, "sudo apt install onboard", {}},
      {"installed: started", {"onboard"}, false, false, false, false, Outcome::Shown, "shown",
       {{"start", "/usr/bin/onboard"}}},
      {"started here: ended", {"onboard"}, false, false, false, true, Outcome::Hidden, "hidden", {{"stop"}}},
      {"cannot start", {"onboard"}, false, true, false, false, Outcome::Failed, "Permission denied",
       {{"start", "/usr/bin/onboard"}}},
      {"the session's own: toggled", {"onboard", "dbus-send"}, true, false, false, false, Outcome::Toggled, "shown or hidden",
       {toggle_call}},
      {"the session's own, not answering", {"onboard", "dbus-send"}, true, false, true, false, Outcome::Failed,
       "status 1", {toggle_call}},
      {"the session's own, no dbus-send", {"onboard"}, true, false, false, false, Outcome::Failed, "dbus-send", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem system;
    system.installed = c.installed;
    system.others = c.others;
    system.start_fails = c.start_fails;
    system.run_fails = c.run_fails;
    system.running = c.running;
    OnScreenKeyboard keyboard(system);
    const KeyboardAnswer answer = keyboard.toggle();
    EXPECT_EQ(answer.outcome, c.outcome);
    EXPECT_NE(answer.text.find(c.text_part), std::string::npos) << answer.text;
    EXPECT_EQ(system.calls, c.calls);
    // A moment later: a keyboard started here that has ended by itself is said once.
    const bool ended_at_once = c.outcome == Outcome::Shown;
    system.running = false;
    const std::optional<KeyboardAnswer> later = keyboard.check_started();
    EXPECT_EQ(later.has_value(), ended_at_once);
    if (later) EXPECT_EQ(later->outcome, Outcome::Failed);
    EXPECT_FALSE(keyboard.check_started());
  }
}

void write_program(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

std::optional<pid_t> wait_for_pid(const fs::path& file) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// PATH set to `dir` for the length of the scope.
struct PathIs {
  explicit PathIs(const fs::path& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", dir.c_str(), 1);
  }
  ~PathIs() { setenv("PATH", old_.c_str(), 1); }
  std::string old_;
};

// The real system with a stand-in keyboard on PATH: shown (started, running),
// hidden (ended); without one on PATH the answer says how to install it.
TEST(Keyboard, AStandInIsStartedAndEndedAndAMissingOneIsSaid) {
  testing::TempDir tmp("keyboard");
  const fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  const fs::path pid_file = tmp / "pid";
  // A name with a space and a quote: run as one word, no shell in between.
  const fs::path odd = tmp / "it's a dir";
  fs::create_directories(odd);
  // A name of its own: a keyboard (or another test's stand-in) running beside
  // the test is no business of it.
  const std::string name = "qkb-a" + std::to_string(::getpid());
  write_program(bin / name, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec /bin/sleep 60\n");
  PosixKeyboardSystem system;
  OnScreenKeyboard keyboard(system, name);
  {
    PathIs path(odd.string() + ":relative/bin:" + bin.string());
    EXPECT_EQ(system.find_program(name), (bin / name).string());
    EXPECT_EQ(system.find_program("../bin/" + name), std::nullopt);

    KeyboardAnswer answer = keyboard.toggle();
    ASSERT_EQ(answer.outcome, Outcome::Shown) << answer.text;
    const std::optional<pid_t> pid = wait_for_pid(pid_file);
    ASSERT_TRUE(pid);
    EXPECT_TRUE(alive(*pid));
    EXPECT_TRUE(system.started_running());
    EXPECT_FALSE(keyboard.check_started()) << "it runs";
    EXPECT_FALSE(system.others_running(name)) << "its own child is not the session's keyboard";

    answer = keyboard.toggle();
    EXPECT_EQ(answer.outcome, Outcome::Hidden) << answer.text;
    EXPECT_FALSE(alive(*pid));
    EXPECT_FALSE(system.started_running());

    // Ended from outside (the keyboard's own close button): the next press starts it again.
    fs::remove(pid_file);
    ASSERT_EQ(keyboard.toggle().outcome, Outcome::Shown);
    const std::optional<pid_t> again = wait_for_pid(pid_file);
    ASSERT_TRUE(again);
    ::kill(*again, SIGTERM);
    for (int i = 0; i < 200 && system.started_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(system.started_running());
    fs::remove(pid_file);
    EXPECT_EQ(keyboard.toggle().outcome, Outcome::Shown);
    ASSERT_TRUE(wait_for_pid(pid_file));
    keyboard.stop();
    EXPECT_FALSE(system.started_running());
  }
  {
    PathIs path(tmp / "empty");
    const KeyboardAnswer answer = keyboard.toggle();
    EXPECT_EQ(answer.outcome, Outcome::Missing);
    EXPECT_EQ(answer.text,
              "No on-screen keyboard is installed. Install the package onboard, for example with:\n"
              "sudo apt install onboard");
  }
}

// A keyboard the session started (a process of the keyboard's name that is not
// ours) is asked through D-Bus; a stand-in dbus-send writes down what it was asked.
TEST(Keyboard, TheSessionsOwnKeyboardIsAskedToShowOrHide) {
  testing::TempDir tmp("keyboard");
  const fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  const fs::path pid_file = tmp / "pid", asked = tmp / "asked";
  // The shell running this script keeps the script's name.
  const std::string name = "qkb-b" + std::to_string(::getpid());
  write_program(tmp / name, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\n/bin/sleep 60\n");
  write_program(bin / "dbus-send", "#!/bin/sh\necho \"$@\" > '" + asked.string() + "'\n");
  write_program(bin / name, "#!/bin/sh\nexit 0\n");
  const std::string script = (tmp / name).string();
  const pid_t session_keyboard = ::fork();
  ASSERT_GE(session_keyboard, 0);
  if (session_keyboard == 0) {
    ::setpgid(0, 0);  // a group of its own: its sleep ends with it
    ::execl(script.c_str(), script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(wait_for_pid(pid_file));
  PosixKeyboardSystem system;
  OnScreenKeyboard keyboard(system, name);
  {
    PathIs path(bin);
    EXPECT_TRUE(system.others_running(name));
    // The same program on another display is not this session's keyboard.
    const char* display = std::getenv("DISPLAY");
    const std::string kept = display ? display : "";
    setenv("DISPLAY", ":4711", 1);
    EXPECT_FALSE(system.others_running(name));
    if (display) setenv("DISPLAY", kept.c_str(), 1); else unsetenv("DISPLAY");
    const KeyboardAnswer answer = keyboard.toggle();
    EXPECT_EQ(answer.outcome, Outcome::Toggled) << answer.text;
    EXPECT_EQ(testing::read_file(asked),
              "--session --type=method_call --dest=org.onboard.Onboard /org/onboard/Onboard/Keyboard "
              "org.onboard.Onboard.Keyboard.ToggleVisible\n");
    EXPECT_FALSE(system.started_running());
  }
  ::kill(-session_keyboard, SIGKILL);
  int status = 0;
  ::waitpid(session_keyboard, &status, 0);
}

QApplication& app() {
  static int argc = 1;
  static char name[] = "keyboard_tests";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // One application object for the whole test program, whichever file makes it.
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

// Runs the event loop until `done` or five seconds have passed.
template <class F>
bool spin_until(F done) {
  for (int i = 0; i < 500 && !done(); ++i) {
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

// The checks' lines as the program writes them, a partial last line included,
// in large text with large buttons; a missing program is said.
TEST(CheckWindowTest, ShowsTheLinesOfTheChecks) {
  app();
  testing::TempDir tmp("check");
  const fs::path program = tmp / "quorin-check";
  write_program(program, "#!/bin/sh\necho 'display   OK    X11 session'\nsleep 0.2\n"
                         "echo 'camera    FAIL  no camera. Fix: plug one in'\nprintf 'Quorin cannot work'\nexit 1\n");
  CheckWindow window(QString::fromStdString(program.string()));
  window.show();
  window.run();
  ASSERT_TRUE(spin_until([&] { return !window.running() && window.text().contains("done"); }));
  const QString text = window.text();
  EXPECT_TRUE(text.contains("\ndisplay   OK    X11 session\ncamera    FAIL  no camera. Fix: plug one in\n"
                            "Quorin cannot work\n"))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith("some failed.")) << text.toStdString();
  EXPECT_EQ(window.windowTitle(), "Quorin check");
  for (QPushButton* b : {window.close_button(), window.again_button()}) {
    EXPECT_GE(b->height(), 48);
    EXPECT_GE(QFontInfo(b->font()).pixelSize(), 16);
  }
  // Most of the screen, to be read from a distance.
  EXPECT_GE(window.width(), QGuiApplication::primaryScreen()->availableGeometry().width() * 3 / 4 - 1);
  window.close_button()->click();
  EXPECT_FALSE(window.isVisible());

  CheckWindow none{QString()};
  none.run();
  EXPECT_TRUE(none.text().contains("quorin-check is not installed")) << none.text().toStdString();
}

}  // namespace
}  // namespace quorin
