// The whole program on a private X server with a tray host and no camera: the
// loading and ready messages, the centred pointer, and the exit through the
// tray icon's two questions.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "desktop/tests/xvfb.h"
#include "desktop/x11_pointer.h"

extern char** environ;

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process with extra environment, standard output to a file.
struct Child {
  pid_t pid = -1;
  ~Child() { kill_now(); }
  bool start(std::vector<std::string> args, const std::map<std::string, std::string>& env,
             const std::string& out_file, const std::vector<std::string>& unset = {},
             const std::string& err_file = "") {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string key = entry.substr(0, entry.find('='));
      if (!env.count(key) && std::find(unset.begin(), unset.end(), key) == unset.end()) env_strings.push_back(entry);
    }
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!err_file.empty())
      posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid = -1;
    return rc == 0;
  }
  bool alive() { return pid > 0 && waitpid(pid, &status, WNOHANG) == 0; }
  // The exit status once the child has ended within `timeout`, else nullopt.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  void kill_now() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
  }
  int status = 0;
};

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Polls `probe` until it gives a non-empty string or `timeout` passes.
std::string wait_for(const std::function<std::string()>& probe, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (std::string r = probe(); !r.empty()) return r;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  return {};
}

std::string first_window(const std::string& xdotool_search) {
  std::istringstream lines(run("xdotool search " + xdotool_search + " 2>/dev/null"));
  std::string id;
  std::getline(lines, id);
  return id;
}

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

TEST(EndToEnd, StartsWithoutCameraShowsReadyAndExitsThroughTheTray) {
  init_x_threads();
  test::Xvfb xvfb;
  std::string error;
  if (!xvfb.start(error)) GTEST_SKIP() << error;
  if (run("command -v trayer xdotool xwininfo").empty()) GTEST_SKIP() << "trayer, xdotool or xwininfo is missing";

  const fs::path dir = fs::temp_directory_path() / ("quorin-e2e-" + std::to_string(getpid()));
  fs::create_directories(dir / "home");
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};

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
  const fs::path out = dir / "quorin.out";
  ASSERT_TRUE(quorin.start({QUORIN_BINARY},
                           {{"HOME", (dir / "home").string()},
                            {"QT_QPA_PLATFORM", "xcb"},
                            {"DISPLAY", xvfb.display()},
                            {"ASAN_OPTIONS", "detect_leaks=0"}},
                           out.string(), {"XDG_SESSION_TYPE", "XDG_SESSION_DESKTOP"}));

  // "Loading Quorin" (280x34, centred), then "Ready" below the middle.
  const std::string loading = "280x34+820+523", ready = "100x34+910+614";
  const bool shown = !wait_for(
                          [&] {
                            watcher.pump();
                            return watcher.index_of(ready) >= 0 ? "ready" : "";
                          },
                          60s)
                          .empty();
  ASSERT_TRUE(shown) << "windows seen: " << ::testing::PrintToString(watcher.created) << "\n" << read_file(out);
  EXPECT_GE(watcher.index_of(loading), 0) << ::testing::PrintToString(watcher.created);
  EXPECT_LT(watcher.index_of(loading), watcher.index_of(ready));
  const std::string tree = run("xwininfo -root -tree");
  const auto line = tree.find("\"Ready\"");
  ASSERT_NE(line, std::string::npos) << tree;
  EXPECT_NE(tree.substr(line, tree.find('\n', line) - line).find("100x34+910+614"), std::string::npos) << tree;

  Window root, child;
  int x = 0, y = 0, wx, wy;
  unsigned mask;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
  EXPECT_EQ(x, 960);
  EXPECT_EQ(y, 540);

  const std::string icon = wait_for([] { return first_window("--classname '^quorin$'"); }, 20s);
  ASSERT_FALSE(icon.empty()) << "no tray icon";
  auto click_icon = [&] { run("xdotool mousemove --window " + icon + " 5 5 click 1"); };
  auto answer = [&](const std::string& title, const std::string& key) {
    const std::string box = wait_for([&] { return first_window("--name '^" + title + "$'"); }, 20s);
    ASSERT_FALSE(box.empty()) << "no box titled " << title;
    run("xdotool windowfocus --sync " + box + " key " + key);
  };

  click_icon();
  answer("Confirm Exit", "Return");  // the default answer is no
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(quorin.alive()) << "a no answer ended the program";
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
    if (run("command -v trayer xdotool").empty()) GTEST_SKIP() << "trayer or xdotool is missing";
    dir_ = fs::temp_directory_path() / ("quorin-e2e-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "home");
    ASSERT_TRUE(tray_.start({"trayer"}, {{"DISPLAY", xvfb_.display()}}, (dir_ / "trayer.out").string()));
  }
  void TearDown() override {
    quorin_.kill_now();
    tray_.kill_now();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  bool start(Child& child, const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), QUORIN_BINARY);
    return child.start(args,
                       {{"HOME", (dir_ / "home").string()},
                        {"QT_QPA_PLATFORM", "xcb"},
                        {"DISPLAY", xvfb_.display()},
                        {"ASAN_OPTIONS", "detect_leaks=0"}},
                       (dir_ / (name + ".out")).string(), {"XDG_SESSION_TYPE", "XDG_SESSION_DESKTOP", "XDG_RUNTIME_DIR"},
                       (dir_ / (name + ".err")).string());
  }
  // The tray icon's window, once Quorin has put it up.
  std::string wait_for_icon() {
    return wait_for([] { return first_window("--classname '^quorin$'"); }, 60s);
  }
  std::string out(const std::string& name) { return read_file(dir_ / (name + ".out")); }
  std::string err(const std::string& name) { return read_file(dir_ / (name + ".err")); }

  test::Xvfb xvfb_;
  fs::path dir_;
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

// A second Quorin on the same display says so and ends with status 0, changing
// nothing, not even the settings; the first runs on and still ends through the
// tray.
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
  EXPECT_EQ(out("second"), "Quorin is already running (process " + std::to_string(quorin_.pid) + ")\n");
  EXPECT_EQ(read_file(settings), stored);
  EXPECT_TRUE(quorin_.alive());

  auto answer = [&](const std::string& title) {
    const std::string box = wait_for([&] { return first_window("--name '^" + title + "$'"); }, 20s);
    ASSERT_FALSE(box.empty()) << "no box titled " << title;
    run("xdotool windowfocus --sync " + box + " key y");
  };
  run("xdotool mousemove --window " + icon + " 5 5 click 1");
  answer("Confirm Exit");
  answer("Final Confirmation");
  EXPECT_EQ(quorin_.wait_exit(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace quorin
