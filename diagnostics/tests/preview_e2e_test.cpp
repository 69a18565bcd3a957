// The preview window of a real run: quorin-replay with view 2 on a face video
// under a private X server. The window "Quorin" appears with the canvas size,
// and "q" typed into it ends the frame stream early.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process; killed when the object goes.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Starts argv[0] (looked up in PATH) with `extra_env` added to (or replacing
  // entries of) this process's environment, standard output and error to `out_file` (or /dev/null), and
  // `pass_fd` (if not -1) passed on as the same descriptor number.
  bool start(std::vector<std::string> argv, const std::vector<std::string>& extra_env,
             const std::string& out_file, int pass_fd = -1) {
    // A variable given in `extra_env` replaces the inherited one (getenv finds
    // the first entry, so a duplicate would be ignored).
    const auto overridden = [&](const std::string& entry) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      for (const std::string& x : extra_env)
        if (x.compare(0, name.size(), name) == 0) return true;
      return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (!overridden(*e)) env.emplace_back(*e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = out_file.empty() ? "/dev/null" : out_file;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    (void)pass_fd;  // inherited: opened without close-on-exec
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A private X server on a display number it picks itself.
class Xvfb {
 public:
  std::optional<std::string> start() {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const std::string fd = std::to_string(fds[1]);
    const bool started = server_.start({"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24",
                                        "-nolisten", "tcp"},
                                       {}, "", fds[1]);
    close(fds[1]);
    std::string number;
    if (started) {
      char c = 0;
      while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    }
    close(fds[0]);
    if (number.empty()) return std::nullopt;
    display_ = ":" + number;
    return display_;
  }
  const std::string& display() const { return display_; }

 private:
  Child server_;
  std::string display_;
};

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  return out;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string wait_for(const std::function<std::string()>& probe, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (std::string r = probe(); !r.empty()) return r;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  return {};
}

TEST(PreviewEndToEnd, WindowShowsTheRunAndQEndsTheStream) {
  const fs::path replay = fs::path(QUORIN_BIN_DIR) / "quorin-replay";
  const fs::path video = fs::path(QUORIN_SHARED_DIR) / "testdata/videos/webcam_man_expressions.mp4";
  if (!fs::exists(replay)) GTEST_SKIP() << "quorin-replay is not built: " << replay;
  if (!fs::exists(video)) GTEST_SKIP() << "shared test video missing: " << video;
  for (const char* tool : {"Xvfb", "xdotool", "xwininfo"}) {
    if (run(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " is missing";
  }

  Xvfb xvfb;
  if (!xvfb.start()) GTEST_SKIP() << "Xvfb did not start";
  const std::string x = "DISPLAY=" + xvfb.display() + " ";

  const fs::path dir = fs::temp_directory_path() / ("quorin-preview-e2e-" + std::to_string(getpid()));
  fs::create_directories(dir / "home");
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};
  const fs::path out = dir / "replay.out";

  Child quorin;
  ASSERT_TRUE(quorin.start({replay.string(), video.string(), "--view", "2", "--webcamx", "640",
                            "--webcamy", "480", "--realtime", "--dry-run"},
                           {"DISPLAY=" + xvfb.display(), "QT_QPA_PLATFORM=xcb",
                            "HOME=" + (dir / "home").string(), "ASAN_OPTIONS=detect_leaks=0"},
                           out.string()));

  // The window appears after the warm-up frames, sized to the canvas.
  const auto summary_frames = [&] {
    const std::string text = read_text(out);
    const std::string key = "summary: frames=";
    const auto at = text.find(key);
    if (at == std::string::npos) return std::string();
    const auto start = at + key.size();
    return text.substr(start, text.find(' ', start) - start);
  };
  bool ended = false;
  const std::string id = wait_for(
      [&] {
        std::istringstream ids(run(x + "xdotool search --name '^Quorin$' 2>/dev/null"));
        std::string first;
        std::getline(ids, first);
        if (first.empty() && (!summary_frames().empty() || !quorin.running())) {
          ended = true;
          return std::string("none");
        }
        return first;
      },
      200s);
  if (ended) {
    ASSERT_FALSE(summary_frames().empty()) << "quorin-replay failed\n" << read_text(out);
    FAIL() << "quorin-replay played the whole video without a preview window (frames="
           << summary_frames() << ")\n" << read_text(out);
  }
  ASSERT_FALSE(id.empty()) << "no window \"Quorin\"\n" << read_text(out);
  const std::string info = wait_for(
      [&] {
        const std::string i = run(x + "xwininfo -id " + id);
        return i.find("Map State: IsViewable") != std::string::npos ? i : std::string();
      },
      30s);
  EXPECT_NE(info.find("Width: 640\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 480\n"), std::string::npos) << info;

  // "q" into the window ends the stream long before the video's 765 frames.
  run(x + "xdotool windowfocus --sync " + id + " key q");
  const std::string summary = wait_for(summary_frames, 60s);
  ASSERT_FALSE(summary.empty()) << "the stream did not end\n" << read_text(out);
  EXPECT_LT(std::stoi(summary), 765) << read_text(out);
}

}  // namespace
