// Screen measurement, desktop scale, pointer reads and moves, against a scripted
// monitor list, clock and pointer device, and with stand-in `qdbus` and
// `kdotool` programs on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "desktop/child_process.h"
#include "desktop/screen.h"
#include "testing/temp_dir.h"

namespace quorin {
namespace {

// Checks ScreenPointer and its parsing helpers by comparing the returned value, the text written
// to the message stream, the calls the fakes recorded and the fields of a shared TrackerState. A
// Rig holds that state next to the fakes, and tests overwrite its fields between calls to stand
// for what start-up or earlier moves would have left. Whatever start() should measure, such as
// monitors or a scale reply, has to be set before it is called. The FakePrograms tests use real
// child processes instead of the scripted runner, so the shell pipeline, exit statuses and timeout
// are exercised too.
struct FakeMonitors : MonitorSource {
  std::vector<MonitorRect> monitors{{0, 0, 1920, 1080}};
  bool fail = false;
  std::vector<MonitorRect> list_monitors() override {
    if (fail) throw std::runtime_error("display gone");
    return monitors;
  }
};

// Time moves only when a test assigns now, so after start() no remeasuring falls due until a test
// jumps the clock.
struct FakeClock : Clock {
  long long now = 1000;
  long long now_seconds() override { return now; }
};

struct FakeRunner : ProcessRunner {
  ProcessResult result;
  bool fail = false;
  std::vector<std::vector<std::string>> calls;
  ProcessResult run(const std::vector<std::string>& argv) override {
    // Recorded before the failure check, so a start that throws still counts as a call.
    calls.push_back(argv);
    if (fail) throw std::runtime_error("cannot start");
    return result;
  }
};

struct RecordingBackend : PointerBackend {
  // Empty by default, which stands for a failed platform read.
  std::optional<std::pair<double, double>> position;
  std::vector<std::pair<double, double>> warps;
  std::vector<std::pair<MouseButton, bool>> buttons;
  std::optional<std::pair<double, double>> query_pointer() override { return position; }
  void warp(double x, double y, int, int) override { warps.emplace_back(x, y); }
  void button(MouseButton b, bool down) override { buttons.emplace_back(b, down); }
  void scroll(int, int) override {}
};

// A ScreenPointer over fakes, its messages collected in `out`.
struct Rig {
  TrackerState state;
  FakeMonitors monitors;
  FakeClock clock;
  FakeRunner fake_runner;
  SpawnProcessRunner spawn_runner;
  RecordingBackend backend;
  std::ostringstream out;
  // Declared last because members are built in declaration order and the pointer is constructed
  // from the ones above.
  ScreenPointer pointer;

  explicit Rig(const std::string& system, bool real_processes = false)
      : pointer(state, monitors, clock, real_processes ? static_cast<ProcessRunner&>(spawn_runner) : fake_runner,
                backend, out) {
    pointer.graphics_system = system;
  }
  // Start-up: measure, then the caches in the middle of that size.
  void start() {
    const auto [w, h] = pointer.get_screen_size();
    state.screen_width = w;
    state.screen_height = h;
    pointer.init_pointer_cache();
  }
};

TEST(DisplaySystem, KdeHandlingOnlyOnWaylandSessions) {
  struct Case {
    const char *type, *desktop, *expected;
  } cases[] = {
      {"wayland", "KDE", "waylandKDE"}, {"wayland", nullptr, "wayland"}, {"wayland", "GNOME", "wayland"},
      {"x11", "KDE", "x11"},            {nullptr, "KDE", "x11"},         {"x11", "GNOME", "x11"},
      {nullptr, nullptr, "x11"},        {"Wayland", "KDE", "x11"},       {"wayland", "kde", "wayland"},
      {"", "", "x11"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detect_graphics_system(c.type, c.desktop), c.expected)
        << (c.type ? c.type : "(unset)") << " / " << (c.desktop ? c.desktop : "(unset)");
}

TEST(ScreenSize, BoundingBoxScaleAndFailures) {
  struct Case {
    const char* name;
    std::vector<MonitorRect> monitors;
    std::string scale_output;  // what the KWin query prints ("" = nothing)
    std::pair<int, int> expected;
    std::string message;
    int monitors_after;
  } cases[] = {
      {"two side by side", {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, "1\n", {3840, 1080}, "", 2},
      {"scale 1.25", {{0, 0, 2560, 1440}}, "1.25\n", {2048, 1152}, "", 1},
      {"scale 1.5 truncates", {{0, 0, 1366, 768}}, "1.5", {910, 512}, "", 1},
      {"negative coordinates", {{-1280, -200, 1280, 1024}, {0, 0, 1920, 1080}}, "1", {3200, 1280}, "", 2},
      {"no scale printed", {{0, 0, 2560, 1440}}, "  \n", {2560, 1440}, "", 1},
      {"scale 0", {{0, 0, 2560, 1440}}, "0", {1920, 1080}, "Error obtaining screen resolution: float division by zero\n", 1},
      {"comma scale",
       {{0, 0, 2560, 1440}},
       "1,25",
       {2560, 1440},
       "Error getting screen scale: could not convert string to float: '1,25'\n",
       1},
      {"empty list", {}, "1", {1920, 1080}, "Error obtaining screen resolution: no monitor found\n", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig("waylandKDE");
    rig.pointer.number_monitors = 7;
    rig.monitors.monitors = c.monitors;
    rig.fake_runner.result = {0, c.scale_output};
    EXPECT_EQ(rig.pointer.get_screen_size(), c.expected);
    EXPECT_EQ(rig.out.str(), c.message);
    EXPECT_EQ(rig.pointer.number_monitors, c.monitors_after);
  }
}

TEST(ScreenSize, ScaleQueryRunsOnlyUnderKdeAndHonoursExitStatus) {
  for (const char* system : {"wayland", "x11"}) {
    Rig rig(system);
    rig.monitors.monitors = {{0, 0, 2560, 1440}};
    rig.fake_runner.result = {0, "2"};
    EXPECT_EQ(rig.pointer.get_screen_size(), (std::pair{2560, 1440}));
    EXPECT_TRUE(rig.fake_runner.calls.empty()) << system;
  }
  Rig rig("waylandKDE");
  rig.fake_runner.result = {1, "2"};  // a failed pipeline: scale 1, silently
  EXPECT_DOUBLE_EQ(rig.pointer.get_screen_scale(), 1.0);
  EXPECT_EQ(rig.out.str(), "");
  ASSERT_EQ(rig.fake_runner.calls.size(), 1u);
  EXPECT_EQ(rig.fake_runner.calls[0], (std::vector<std::string>{"sh", "-c", kKwinScaleCommand}));

  rig.fake_runner.fail = true;
  EXPECT_DOUBLE_EQ(rig.pointer.get_screen_scale(), 1.0);
  EXPECT_EQ(rig.out.str(), "Error getting screen scale: cannot start\n");

  Rig broken("x11");
  broken.monitors.fail = true;
  broken.pointer.number_monitors = 3;
  EXPECT_EQ(broken.pointer.get_screen_size(), (std::pair{1920, 1080}));
  EXPECT_EQ(broken.out.str(), "Error obtaining screen resolution: display gone\n");
  EXPECT_EQ(broken.pointer.number_monitors, 3);
}

TEST(ScreenSize, NonsenseScalesFallBackInsteadOfOverflowing) {
  // Each of these parses as a float, so the size calculation has to reject the result. For example
  // 1920 / 1e-300 is far beyond int, where the conversion would be undefined, and 1920 / 1e300
  // would truncate to a width of 0.
  for (const char* scale : {"-1", "nan", "inf", "1e-300", "1e300"}) {
    Rig rig("waylandKDE");
    rig.fake_runner.result = {0, scale};
    EXPECT_EQ(rig.pointer.get_screen_size(), (std::pair{1920, 1080})) << scale;
    // The default monitor is itself 1920 by 1080, so the size alone cannot tell the fallback from
    // a scale of 1; the message does.
    EXPECT_TRUE(rig.out.str().starts_with("Error obtaining screen resolution: ")) << rig.out.str();
  }
}

TEST(Parsing, ScaleIsLocaleIndependent) {
  EXPECT_DOUBLE_EQ(parse_scale(" 1.25\n"), 1.25);
  EXPECT_DOUBLE_EQ(parse_scale("+2"), 2.0);
  // The empty string throws here, while blank query output silently means scale 1, so the caller
  // has to treat blank output apart from this parser.
  for (const char* bad : {"1,25", "", "abc", "1.2.3", "--1", "+-1", "1.5x"})
    EXPECT_THROW(parse_scale(bad), std::invalid_argument) << bad;
}

TEST(Parsing, MouseLocationLines) {
  const MouseLocation a = parse_mouse_location("X=100\nY=200\nSCREEN=0\nWINDOW=42\n");
  EXPECT_EQ(a.x, 100);
  EXPECT_EQ(a.y, 200);
  // The value ends at the next equals sign and is trimmed, so "X= 7 =junk" gives 7. "XY=5" is
  // ignored because the key must be followed directly by the equals sign.
  const MouseLocation b = parse_mouse_location("X= 7 =junk\r\nY=1\nY=-3\n X=9\nXY=5");
  EXPECT_EQ(b.x, 7);  // " X=9" does not begin with "X="
  EXPECT_EQ(b.y, -3);  // a later line overrides
  // An absent key leaves its field empty, whereas a key with an empty, fractional, non-numeric or
  // overflowing value throws.
  EXPECT_FALSE(parse_mouse_location("Y=4").x.has_value());
  for (const char* bad : {"X=1.5", "X=", "X=abc\nY=2", "Y=99999999999999999999"})
    EXPECT_THROW(parse_mouse_location(bad), std::invalid_argument) << bad;
}

TEST(PointerRead, RemeasuresOnlyAfterMoreThanThreeWholeSeconds) {
  Rig rig("wayland");
  rig.start();
  rig.state.screen_width = 1366;  // the toolkit's size differs from the measured one
  rig.state.screen_height = 768;
  rig.pointer.caches.cached_mouse_position = {683.5, 384.0};
  rig.monitors.monitors = {{0, 0, 2560, 1440}};

  rig.clock.now = 1003;
  EXPECT_EQ(rig.pointer.get_mouse_position(), (std::pair{683.5, 384.0}));
  EXPECT_TRUE(rig.backend.warps.empty());
  EXPECT_EQ(rig.state.screen_width, 1366);

  rig.clock.now = 1004;
  EXPECT_EQ(rig.pointer.get_mouse_position(), (std::pair{1280.0, 720.0}));
  EXPECT_EQ(rig.state.screen_width, 2560);
  EXPECT_EQ(rig.state.screen_height, 1440);
  ASSERT_EQ(rig.backend.warps.size(), 1u);
  EXPECT_EQ(rig.backend.warps[0], (std::pair{1280.0, 720.0}));
  EXPECT_EQ(rig.pointer.caches.last_known_x, 960.0);  // last known position stays
  EXPECT_EQ(rig.pointer.caches.last_mouse_update_time, 1004);

  // The same size again: no warp, the cache stays where moves put it.
  rig.pointer.caches.cached_mouse_position = {5.0, 6.0};
  rig.clock.now = 2000;
  EXPECT_EQ(rig.pointer.get_mouse_position(), (std::pair{5.0, 6.0}));
  EXPECT_EQ(rig.backend.warps.size(), 1u);
}

TEST(PointerMove, ClampsToTheScreen) {
  struct Case {
    std::pair<double, double> from;
    int dx, dy;
    std::pair<double, double> to;
  } cases[] = {
      {{20, 500}, -50, 0, {0, 500}},
      {{1910, 500}, 50, 0, {1919, 500}},
      {{683.5, 384.0}, 2, -1, {685.5, 383.0}},
      {{100, 5}, 0, -10, {100, 0}},
      {{100, 1075}, 0, 10, {100, 1079}},
  };
  for (const Case& c : cases) {
    Rig rig("wayland");
    rig.start();
    rig.pointer.caches.cached_mouse_position = c.from;
    rig.pointer.set_mouse_position(c.dx, c.dy);
    ASSERT_EQ(rig.backend.warps.size(), 1u);
    EXPECT_EQ(rig.backend.warps[0], c.to);
    EXPECT_EQ(rig.pointer.caches.cached_mouse_position, c.to);
    EXPECT_EQ(rig.pointer.caches.last_known_x, 960.0);
  }
}

// A pointer that moves by steps (the Wayland helper's relative pointer) and
// that another device moves as well: each head step goes on from where the
// pointer truly is, so it never jumps back, also from a cache pinned at an edge.
struct SteppingBackend : RecordingBackend {
  double true_x = 960, true_y = 540;
  bool moves_relatively() const override { return true; }
  void step(int dx, int dy) override {
    true_x = std::clamp(true_x + dx, 0.0, 1919.0);
    true_y = std::clamp(true_y + dy, 0.0, 1079.0);
  }
};

TEST(PointerMove, StepsFromWhereThePointerIsWhenTheDesktopCannotSay) {
  TrackerState state;
  FakeMonitors monitors;
  FakeClock clock;
  FakeRunner runner;
  SteppingBackend backend;
  std::ostringstream out;
  ScreenPointer pointer(state, monitors, clock, runner, backend, out);
  pointer.graphics_system = "wayland";
  state.screen_width = 1920;
  state.screen_height = 1080;
  pointer.init_pointer_cache();
  pointer.set_mouse_position(10, -5);
  EXPECT_EQ(std::pair(backend.true_x, backend.true_y), std::pair(970.0, 535.0));
  EXPECT_EQ(pointer.get_mouse_position(), std::pair(970.0, 535.0));
  // A hand on the touchpad takes the pointer to (100, 100); the next head step
  // goes on from there.
  backend.true_x = backend.true_y = 100;
  pointer.set_mouse_position(3, 4);
  EXPECT_EQ(std::pair(backend.true_x, backend.true_y), std::pair(103.0, 104.0));
  // The cache, at the left edge, cannot go further; the pointer still can.
  pointer.caches.cached_mouse_position = {0, 500};
  backend.true_x = 500;
  pointer.set_mouse_position(-20, 0);
  EXPECT_EQ(backend.true_x, 480.0);
  EXPECT_EQ(pointer.get_mouse_position(), std::pair(0.0, 500.0));
  EXPECT_TRUE(backend.warps.empty());
  // The start-up centring stays an absolute warp.
  pointer.warp(960, 540);
  EXPECT_EQ(backend.warps.size(), 1u);
}

TEST(PointerRead, X11ReadsThePlatformPointer) {
  Rig rig("x11");
  rig.start();
  rig.backend.position = std::pair{300.0, 400.0};
  rig.pointer.set_mouse_position(5, -5);
  EXPECT_EQ(rig.backend.warps.back(), (std::pair{305.0, 395.0}));
  EXPECT_EQ(rig.pointer.caches.last_known_x, 300.0);
  EXPECT_EQ(rig.pointer.caches.last_known_y, 400.0);
  rig.backend.position.reset();  // a failed read keeps the cache
  EXPECT_EQ(rig.pointer.get_mouse_position(), (std::pair{305.0, 395.0}));
}

TEST(PointerButtons, HeldButtonsAreReleasedOnce) {
  Rig rig("x11");
  rig.pointer.press(MouseButton::Left);
  rig.pointer.press(MouseButton::Right);
  rig.pointer.release(MouseButton::Right);
  rig.pointer.release_held_buttons();
  // The first call released Left, since Right was already up; the second must send nothing.
  rig.pointer.release_held_buttons();
  const std::vector<std::pair<MouseButton, bool>> expected = {
      {MouseButton::Left, true}, {MouseButton::Right, true}, {MouseButton::Right, false}, {MouseButton::Left, false}};
  EXPECT_EQ(rig.backend.buttons, expected);
}

// Stand-in programs written into a private directory put first on PATH.
class FakePrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The system directories stay on PATH because the scripts and the pipeline need sh and the
    // standard tools.
    setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
  void program(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing before it is run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
  }
  // Must precede dir_, whose initialiser reads it.
  testing::TempDir tmp_{"fake"};
  std::filesystem::path dir_ = tmp_.path();
  std::string old_path_;
};

// The pipeline takes the first line that begins with Scale:, so OldScale: 3 and the later Scale: 2
// are passed over and 2560 / 1.25 gives 2048. A qdbus that prints nothing or fails means scale 1
// without a message.
TEST_F(FakePrograms, KwinScaleThroughTheShellPipeline) {
  struct Case {
    const char* body;
    std::pair<int, int> size;
    const char* message;
  } cases[] = {
      // The query must ask KWin itself; anything else prints a wrong scale.
      {"[ \"$*\" = 'org.kde.KWin /KWin org.kde.KWin.supportInformation' ] || { echo 'Scale: 9'; exit 0; }\n"
       "printf 'KWin Support Information\\nOldScale: 3\\nScale: 1.25\\nScale: 2\\n'",
       {2048, 1152},
       ""},
      {"printf 'Scale: 1,25\\n'", {2560, 1440}, "Error getting screen scale: could not convert string to float: '1,25'\n"},
      {"printf 'Scale: 0\\n'", {1920, 1080}, "Error obtaining screen resolution: float division by zero\n"},
      {"exit 0", {2560, 1440}, ""},
      {"echo 'cannot connect' >&2; exit 1", {2560, 1440}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    program("qdbus", c.body);
    Rig rig("waylandKDE", /*real_processes=*/true);
    rig.monitors.monitors = {{0, 0, 2560, 1440}};
    EXPECT_EQ(rig.pointer.get_screen_size(), c.size);
    EXPECT_EQ(rig.out.str(), c.message);
  }
}

TEST_F(FakePrograms, KdotoolPointerReads) {
  struct Case {
    const char* body;
    std::pair<double, double> expected;
    bool message;
  } cases[] = {
      {"[ \"$*\" = 'getmouselocation --shell' ] || exit 3\nprintf 'X=100\\nY=200\\nSCREEN=0\\n'", {100, 200}, false},
      // Only X: the cache goes back to the last known position, dropping moves.
      {"printf 'X=100\\n'", {1920, 540}, false},
      {"exit 1", {1920, 540}, false},
      {"printf 'X=12.5\\nY=3\\n'", {7, 8}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    program("kdotool", c.body);
    program("qdbus", "printf 'Scale: 1\\n'");
    Rig rig("waylandKDE", /*real_processes=*/true);
    rig.fake_runner.result = {0, "1"};
    rig.monitors.monitors = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    rig.start();
    rig.state.screen_width = 1920;
    rig.state.screen_height = 1080;
    rig.out.str("");
    rig.pointer.caches.cached_mouse_position = {7, 8};
    EXPECT_EQ(rig.pointer.get_mouse_position(), c.expected);
    EXPECT_EQ(rig.out.str().starts_with("Error obtaining mouse position with kdotool: not a whole number"),
              c.message)
        << rig.out.str();
  }
}

TEST_F(FakePrograms, MissingKdotoolIsSaidOnceWithWhatToInstall) {
  Rig rig("waylandKDE", /*real_processes=*/true);
  rig.pointer.number_monitors = 2;
  rig.pointer.caches.last_mouse_update_time = rig.clock.now;
  rig.pointer.caches.cached_mouse_position = {7, 8};
  for (int frame = 0; frame < 50; ++frame) {
    EXPECT_EQ(rig.pointer.get_mouse_position(), (std::pair{7.0, 8.0}));
    rig.pointer.set_mouse_position(1, 0);
    rig.pointer.caches.cached_mouse_position = {7, 8};
  }
  EXPECT_EQ(rig.out.str(),
            "Error obtaining mouse position with kdotool: cannot start kdotool: No such file or directory; with "
            "several monitors Quorin reads the pointer through kdotool: install it "
            "(https://github.com/jinliu/kdotool) and start Quorin again\n");
}

TEST_F(FakePrograms, KdotoolFailingTheSameWayIsSaidOnceUntilItAnswers) {
  program("kdotool", "printf 'X=1.5\\nY=2\\n'");
  Rig rig("waylandKDE", /*real_processes=*/true);
  rig.pointer.number_monitors = 2;
  rig.pointer.caches.last_mouse_update_time = rig.clock.now;
  for (int i = 0; i < 5; ++i) rig.pointer.get_mouse_position();
  program("kdotool", "printf 'X=10\\nY=20\\n'");
  EXPECT_EQ(rig.pointer.get_mouse_position(), (std::pair{10.0, 20.0}));
  program("kdotool", "printf 'X=1.5\\nY=2\\n'");
  rig.pointer.get_mouse_position();
  const std::string line = "Error obtaining mouse position with kdotool: not a whole number: '1.5'\n";
  EXPECT_EQ(rig.out.str(), line + line);
}

// The whole desktop table, with stand-ins for qdbus and kdotool that log how
// they were called: KWin is asked (scale, pointer) on KDE's Wayland session only.
TEST_F(FakePrograms, SessionAndDesktopTableWithLoggingStandIns) {
  const std::string log = (dir_ / "calls.log").string();
  program("qdbus", "echo \"qdbus $*\" >> '" + log + "'; printf 'KWin Support Information\\nScale: 2\\n'");
  program("kdotool", "echo \"kdotool $*\" >> '" + log + "'; printf 'X=2500\\nY=300\\n'");
  struct Case {
    const char *type, *desktop;
    int monitors;
    std::pair<int, int> size;
    std::pair<double, double> pointer;  // after a move of (+10, 0) from the middle
    int qdbus_calls, kdotool_calls;
  } cases[] = {
      // KDE on Wayland, two monitors: scale 2 from KWin, the pointer from kdotool.
      {"wayland", "KDE", 2, {1920, 540}, {2500, 300}, 1, 2},
      // One monitor: the cache is right, kdotool is never started.
      {"wayland", "KDE", 1, {960, 540}, {490, 270}, 1, 0},
      // KDE on X11: plain X11, nothing asked, no division; X reads the pointer.
      {"x11", "KDE", 2, {3840, 1080}, {1234, 567}, 0, 0},
      {"wayland", "GNOME", 2, {3840, 1080}, {1930, 540}, 0, 0},
      {nullptr, "KDE", 2, {3840, 1080}, {1234, 567}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type ? c.type : "(unset)") + " / " + c.desktop + " / " + std::to_string(c.monitors));
    std::filesystem::remove(log);
    Rig rig(detect_graphics_system(c.type, c.desktop), /*real_processes=*/true);
    rig.monitors.monitors = {{0, 0, 1920, 1080}};
    if (c.monitors == 2) rig.monitors.monitors.push_back({1920, 0, 1920, 1080});
    rig.backend.position = {{1234, 567}};
    rig.start();
    rig.pointer.set_mouse_position(10, 0);
    EXPECT_EQ(std::pair(rig.state.screen_width.load(), rig.state.screen_height.load()), c.size);
    EXPECT_EQ(rig.pointer.get_mouse_position(), c.pointer);
    std::ifstream in(log);
    int qdbus = 0, kdotool = 0;
    for (std::string line; std::getline(in, line);) {
      if (line == "qdbus org.kde.KWin /KWin org.kde.KWin.supportInformation") ++qdbus;
      else if (line == "kdotool getmouselocation --shell") ++kdotool;
      else ADD_FAILURE() << "unexpected call: " << line;
    }
    EXPECT_EQ(qdbus, c.qdbus_calls);
    EXPECT_EQ(kdotool, c.kdotool_calls);
    EXPECT_EQ(rig.out.str(), "");
  }
}

TEST_F(FakePrograms, HungHelpersAreKilledAfterTheTimeout) {
  // The helper keeps its output open through a grandchild, then hangs.
  program("kdotool", "printf 'X=1\\nY=2\\n'; sleep 30 & sleep 30");
  SpawnProcessRunner runner(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(runner.run({"kdotool", "getmouselocation", "--shell"}), std::runtime_error);
  // The bound is far below the 30-second sleeps, so run() cannot be waiting for the grandchild to
  // close the pipe.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // End of output is not the end of the process, so the timeout must also cover the wait for exit.
  program("kdotool", "printf 'X=1\\n'; exec >&-; sleep 30");  // closes its output, then hangs
  EXPECT_THROW(runner.run({"kdotool"}), std::runtime_error);
  // The same runner still works after two timeouts, and a non-zero exit is returned with its
  // output rather than thrown.
  program("kdotool", "printf 'X=1\\n'; exit 4");
  const ProcessResult r = runner.run({"kdotool"});
  EXPECT_EQ(r.exit_status, 4);
  EXPECT_EQ(r.output, "X=1\n");
}

TEST(PointerRead, KdeWithOneMonitorNeverStartsKdotool) {
  Rig rig("waylandKDE");
  rig.fake_runner.result = {0, "1"};
  rig.start();
  // Forgets the scale query made by start(), so any call left at the end comes from the move or
  // the read.
  rig.fake_runner.calls.clear();
  // The middle, 960, 540, moved by 3, 4 gives 963, 544, worked out from the cache alone.
  rig.pointer.set_mouse_position(3, 4);
  EXPECT_EQ(rig.pointer.get_mouse_position(), (std::pair{963.0, 544.0}));
  EXPECT_TRUE(rig.fake_runner.calls.empty());
}

}  // namespace
}  // namespace quorin
