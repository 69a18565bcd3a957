// The real program, started as a user would start it, for the exits that come
// before anything is opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorin-proc-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    tmp_ = pattern;
    home_ = tmp_ / "home";
    fs::create_directories(home_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  // `env` replaces the usual environment (HOME, the offscreen Qt platform);
  // `stdout_path` replaces the captured standard output.
  Result run(const std::vector<std::string>& words, std::vector<std::string> env_s = {},
             const std::string& stdout_path = "") {
    std::vector<std::string> argv_s{QUORIN_BINARY};
    argv_s.insert(argv_s.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& w : argv_s) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (env_s.empty()) env_s = {"QT_QPA_PLATFORM=offscreen"};
    env_s.push_back("HOME=" + home_.string());
    env_s.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> env;
    for (std::string& e : env_s) env.push_back(e.data());
    env.push_back(nullptr);
    const fs::path out = tmp_ / "out", err = tmp_ / "err";

    pid_t pid = ::fork();
    if (pid == 0) {
      int o = ::open(stdout_path.empty() ? out.c_str() : stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
      ::execve(argv[0], argv.data(), env.data());
      ::_exit(127);
    }
    Result r;
    int wstatus = 0;
    if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid) return r;
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  fs::path tmp_, home_;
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
  };
  Result r = run({"--help"});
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
    Result r = run(c.words);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.error_part), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_empty(home_));
  }
}

// Help that cannot be written (a full disk) is a failure.
TEST_F(Process, HelpThatCannotBeWrittenFails) {
  Result r = run({"--help"}, {}, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quorin: error: cannot write standard output\n");
}

// Without any display nothing can work: one line naming what was tried, status
// 1, and nothing stored.
TEST_F(Process, NoDisplayEndsStartUpWithOneLine) {
  struct Case {
    std::vector<std::string> env;
    std::string said;
  };
  const Case cases[] = {
      {{"PATH=/usr/bin:/bin"}, "DISPLAY is not set, and WAYLAND_DISPLAY is not set"},
      {{"DISPLAY=:4711", "XDG_RUNTIME_DIR=" + tmp_.string(), "WAYLAND_DISPLAY=wayland-4711"},
       "cannot open X display :4711, and cannot connect to Wayland display wayland-4711"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    Result r = run({"--fps", "20"}, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorin: error: no display to show on: " + c.said +
                         "; start Quorin inside the desktop session\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_empty(home_));
  }
}

}  // namespace
