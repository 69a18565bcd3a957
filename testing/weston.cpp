#include "testing/weston.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

namespace quorin::testing {

namespace fs = std::filesystem;

bool Weston::start(std::string& error, bool xwayland, int width, int height) {
  if (::access("/usr/bin/weston", X_OK) != 0) {
    error = "weston is not installed";
    return false;
  }
  if (xwayland && ::access("/usr/bin/Xwayland", X_OK) != 0) {
    error = "Xwayland is not installed";
    return false;
  }
  runtime_.emplace("weston");
  ::chmod(runtime_->path().c_str(), 0700);
  // XWayland's sockets live there; a fresh machine may not have the folder yet.
  if (xwayland && !fs::exists("/tmp/.X11-unix")) {
    ::mkdir("/tmp/.X11-unix", 01777);
    ::chmod("/tmp/.X11-unix", 01777);
  }
  socket_ = "quorin-test-" + std::to_string(::getpid());
  std::vector<std::string> argv{"weston",
                                "--backend=headless-backend.so",
                                "--use-pixman",
                                "--debug",  // lets weston-screenshooter read the output
                                "--idle-time=0",
                                "--no-config",
                                "--socket=" + socket_,
                                "--width=" + std::to_string(width),
                                "--height=" + std::to_string(height)};
  if (xwayland) argv.push_back("--xwayland");
  const std::string log_file = (runtime_->path() / "weston.log").string();
  if (!server_.start(argv, {.set = {{"XDG_RUNTIME_DIR", runtime_->path().string()}}, .unset = {"DISPLAY",
                                                                                                  "WAYLAND_DISPLAY"}},
                     log_file, log_file)) {
    error = "cannot start weston";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::regex listening("xserver listening on display (:[0-9]+)");
  while (std::chrono::steady_clock::now() < deadline) {
    if (!server_.running()) break;
    const std::string text = log();
    std::smatch m;
    const bool wayland_up = fs::exists(runtime_->path() / socket_);
    if (wayland_up && !xwayland) return true;
    if (wayland_up && std::regex_search(text, m, listening)) {
      display_ = m[1];
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error = "weston did not come up: " + log();
  stop();
  return false;
}

void Weston::stop() {
  server_.stop();
  display_.clear();
}

std::map<std::string, std::string> Weston::session_environment() const {
  std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", runtime_ ? runtime_->path().string() : ""},
                                         {"WAYLAND_DISPLAY", socket_},
                                         {"XDG_SESSION_TYPE", "wayland"}};
  if (!display_.empty()) env["DISPLAY"] = display_;
  return env;
}

void Weston::enter_session() const {
  for (const auto& [k, v] : session_environment()) ::setenv(k.c_str(), v.c_str(), 1);
}

std::optional<std::string> Weston::screenshot(const std::string& folder) const {
  // weston-screenshooter writes wayland-screenshot-<time>.png into its working folder.
  const TempDir shot_dir("shot");
  std::string command = "cd '" + shot_dir.path().string() + "' &&";
  for (const auto& [k, v] : session_environment()) command += " " + k + "='" + v + "'";
  command += " weston-screenshooter >/dev/null 2>&1; ls";
  const std::string name = shell_output(command);
  const std::string file = name.substr(0, name.find('\n'));
  if (file.empty() || file.find(".png") == std::string::npos) return std::nullopt;
  fs::create_directories(folder);
  const fs::path target = fs::path(folder) / file;
  std::error_code ec;
  fs::copy_file(shot_dir.path() / file, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::nullopt;
  return target.string();
}

std::string Weston::log() const { return runtime_ ? read_file(runtime_->path() / "weston.log") : std::string(); }

}  // namespace quorin::testing
