// The real program, started as a user would start it, for the exits that come
// before anything is opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/weston.h"

namespace {

namespace fs = std::filesystem;
using quorin::testing::ProgramResult;

// Runs the built binary as a child process through `run()` and checks its exit status, both output
// streams and what it left in its home directory. `SetUp()` makes an empty home and `run()` points
// HOME at it, so `is_empty(home_)` after a run shows that nothing was stored there. googletest
// builds a new fixture for each test, but the cases looped over inside one test share a home, so a
// file left by one case also fails those after it.
class Process : public ::testing::Test {
 protected:
  // The program with these words, in a clean environment with a fresh HOME: `env`
  // replaces the usual variables (the offscreen Qt platform); `stdout_file`
  // replaces the captured standard output.
  ProgramResult run(const std::vector<std::string>& words, std::map<std::string, std::string> env = {},
                    const std::string& stdout_file = "") {
    std::vector<std::string> argv{QUORIN_BINARY};
    argv.insert(argv.end(), words.begin(), words.end());
    // A caller's map replaces the default whole, so the no-display cases run without the offscreen
    // platform. An empty map means the default; this test must come before HOME is added, or it
    // would never hold.
    if (env.empty()) env = {{"QT_QPA_PLATFORM", "offscreen"}};
    env["HOME"] = home_.string();
    // A leak report would add text to standard error and change the exit status, both of which the
    // tests compare.
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    return quorin::testing::run_program(argv, {.set = env, .clean = true}, {.file = stdout_file});
  }

  // Must stay declared before `home_`, whose initializer uses it.
  quorin::testing::TempDir tmp_{"proc"};
  fs::path home_ = tmp_ / "home";

  // `fs::is_empty` throws on a path that does not exist, so the directory has to be there even
  // when the program writes nothing.
  void SetUp() override { fs::create_directories(home_); }
};

TEST_F(Process, HelpListsEveryOptionInOrderAndExitsZero) {
  const std::pair<const char*, const char*> rows[] = {
      {"view", "Show webcam image"},
      {"plot", "Plot the face landmarks"},
      {"mouseDetectionMode", "Mouse detection mode (1-4)"},
      {"startIsNeutral", "Start position is neutral"},
      {"enableLeftEye", "Enable left eye blink"},
      {"enableRightEye", "Enable right eye blink"},
      {"leftEyeBlinkFunction",
       "Left eye function (clickLeft/clickCenter/clickRight/drag/doubleClick/scrollV/scrollH)"},
      {"blinkToClick", "Blink to click sensitivity"},
      {"enableKiss", "Enable kiss detection"},
      {"mouthScroll", "Enable mouth scrolling"},
      {"webcamid", "Webcam ID"},
      {"webcamx", "Webcam width"},
      {"webcamy", "Webcam height"},
      {"webcamToRGB", "Convert to RGB"},
      {"fps", "Frames per second"},
      {"autoBrightness", "Auto brightness adjust"},
      {"mouseSpeedX", "Mouse X speed"},
      {"mouseSpeedY", "Mouse Y speed"},
      {"minimalMouseMoveX", "Min mouse X movement"},
      {"minimalMouseMoveY", "Min mouse Y movement"},
      {"slowMouseMoveX", "Slow mouse X threshold"},
      {"slowMouseMoveY", "Slow mouse Y threshold"},
      {"gestureMode",
       "Gesture recognition: adaptive (the default; your own eyes and mouth, by duration) or classic (fixed rules)"},
      {"dwellClick", "Dwell time before a click, ms (0 = off)"},
  };
  ProgramResult r = run({"--help"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::size_t options = r.out.find("\noptions:\n");
  ASSERT_NE(options, std::string::npos) << r.out;
  std::size_t at = options;
  for (const auto& [name, help] : rows) {
    std::string option = "\n  --" + std::string(name) + " ";
    std::size_t found = r.out.find(option, at);
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order\n" << r.out;
    // The option's own entry: up to and including the line break before the next.
    std::size_t end = r.out.find("\n  --", found + 1);
    std::string entry = r.out.substr(found, end == std::string::npos ? end : end - found + 1);
    EXPECT_NE(entry.find(std::string(help) + "\n"), std::string::npos) << entry;
    at = found + 1;
  }
  EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(Process, VersionIsPrintedBeforeAnythingIsOpened) {
  ProgramResult r = run({"--fps", "20", "--version"}, {{"PATH", "/usr/bin:/bin"}});  // no display either
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("quorin ", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(Process, ErrorsExitTwoAndWriteNothing) {
  struct Case {
    std::vector<std::string> words;
    std::string error_part;
  };
  const Case cases[] = {
      {{"--bogus"}, "unrecognized arguments: --bogus"},
      {{"--enableKiss", "false", "--fps"}, "expected one argument"},
      {{"--enableKiss", "false", "--fps", "25.0"}, "--fps: invalid value '25.0'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ProgramResult r = run(c.words);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.error_part), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_empty(home_));
  }
}

// Help that cannot be written (a full disk) is a failure.
TEST_F(Process, HelpThatCannotBeWrittenFails) {
  ProgramResult r = run({"--help"}, {}, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quorin: error: cannot write standard output\n");
}

// Without any display nothing can work: one line naming what was tried, status
// 1, and nothing stored.
TEST_F(Process, NoDisplayEndsStartUpWithOneLine) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string said;
  };
  // The second case names displays that do not exist; the runtime directory is the test's own, so
  // it holds no such Wayland socket.
  const Case cases[] = {
      {{{"PATH", "/usr/bin:/bin"}}, "DISPLAY is not set, and WAYLAND_DISPLAY is not set"},
      {{{"DISPLAY", ":4711"}, {"XDG_RUNTIME_DIR", tmp_.path().string()}, {"WAYLAND_DISPLAY", "wayland-4711"}},
       "cannot open X display :4711, and cannot connect to Wayland display wayland-4711"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    // The option is valid, so start-up gets past the argument errors to the display check.
    ProgramResult r = run({"--fps", "20"}, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorin: error: no display to show on: " + c.said +
                         "; start Quorin inside the desktop session\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_empty(home_));
  }
}

}  // namespace
