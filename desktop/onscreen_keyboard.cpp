#include "desktop/onscreen_keyboard.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/child_process.h"

extern char** environ;

namespace quorin {

namespace fs = std::filesystem;

KeyboardAnswer OnScreenKeyboard::toggle() {
  using Outcome = KeyboardAnswer::Outcome;
  started_ = false;
  if (system_.started_running()) {
    system_.stop_started();
    return {Outcome::Hidden, "The on-screen keyboard is hidden."};
  }
  // The session's own onboard: asked to show or hide itself.
  if (system_.others_running(program_)) {
    const std::optional<std::string> dbus_send = system_.find_program("dbus-send");
    if (!dbus_send)
      return {Outcome::Failed, "The on-screen keyboard runs, but it cannot be shown or hidden: dbus-send is missing."};
    std::string error;
    if (!system_.run({*dbus_send, "--session", "--type=method_call", "--dest=org.onboard.Onboard",
                      "/org/onboard/Onboard/Keyboard", "org.onboard.Onboard.Keyboard.ToggleVisible"},
                     error))
      return {Outcome::Failed, "The on-screen keyboard could not be shown or hidden: " + error + "."};
    return {Outcome::Toggled, "The on-screen keyboard is shown or hidden."};
  }
  const std::optional<std::string> program = system_.find_program(program_);
  if (!program)
    return {Outcome::Missing,
            "No on-screen keyboard is installed. Install the package onboard, for example with:\n"
            "sudo apt install onboard"};
  std::string error;
  if (!system_.start(*program, {}, error))
    return {Outcome::Failed, "The on-screen keyboard could not be started: " + error + "."};
  started_ = true;
  return {Outcome::Shown, "The on-screen keyboard is shown."};
}

void OnScreenKeyboard::stop() {
  started_ = false;
  if (system_.started_running()) system_.stop_started();
}

std::optional<KeyboardAnswer> OnScreenKeyboard::check_started() {
  if (!started_ || system_.started_running()) return std::nullopt;
  started_ = false;
  return KeyboardAnswer{KeyboardAnswer::Outcome::Failed,
                        "The on-screen keyboard ended right after it started. Start it once from a terminal "
                        "(onboard) to see why."};
}

PosixKeyboardSystem::~PosixKeyboardSystem() { stop_started(); }

std::optional<std::string> PosixKeyboardSystem::find_program(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // Only absolute folders: an empty or relative entry would mean the
    // working folder, which is no place to start programs from.
    if (!dir.empty() && dir.front() == '/') {
      const std::string candidate = std::string(dir) + "/" + std::string(name);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

namespace {

// The value of `key` in a process's environment (/proc/PID/environ), "" when unset.
std::string environment_value(const fs::path& proc_dir, std::string_view key) {
  std::ifstream in(proc_dir / "environ", std::ios::binary);
  const std::string prefix = std::string(key) + "=";
  std::string entry;
  // Bounded: environments are small, and this is outside input.
  for (int i = 0; i < 4096 && std::getline(in, entry, '\0'); ++i)
    if (entry.compare(0, prefix.size(), prefix) == 0) return entry.substr(prefix.size());
  return {};
}

std::string own_environment_value(const char* key) {
  const char* v = std::getenv(key);
  return v ? v : "";
}

}  // namespace

bool PosixKeyboardSystem::others_running(std::string_view name) {
  const uid_t me = ::getuid();
  // Only a keyboard on this display counts: the same user may be logged in
  // elsewhere too.
  const std::string display = own_environment_value("DISPLAY");
  const std::string wayland = own_environment_value("WAYLAND_DISPLAY");
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(pid_text.c_str(), nullptr, 10);
    if (pid == child_) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != me) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    // The kernel keeps 15 characters of the name.
    if (!std::getline(comm, line) || line != name.substr(0, 15)) continue;
    if (environment_value(entry.path(), "DISPLAY") == display &&
        environment_value(entry.path(), "WAYLAND_DISPLAY") == wayland)
      return true;
  }
  return false;
}

bool PosixKeyboardSystem::start(const std::string& path, const std::vector<std::string>& args, std::string& error) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  // The keyboard's own output and complaints stay out of Quorin's.
  pid_t pid = -1;
  const int rc = spawn_in_own_group(argv, /*search_path=*/false, /*stdout_fd=*/-1, pid);
  if (rc != 0) {
    error = path + ": " + std::strerror(rc);
    return false;
  }
  child_ = pid;
  return true;
}

bool PosixKeyboardSystem::started_running() {
  if (child_ <= 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(child_, &status, WNOHANG);
  if (r == 0) return true;
  if (r < 0 && errno == EINTR) return true;
  child_ = -1;  // ended (and reaped), or not ours any more
  return false;
}

void PosixKeyboardSystem::stop_started() {
  if (child_ <= 0) return;
  ::kill(-child_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    const pid_t r = ::waitpid(child_, &status, WNOHANG);
    if (r == child_ || (r < 0 && errno != EINTR)) {
      child_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-child_, SIGKILL);
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
}

bool PosixKeyboardSystem::run(const std::vector<std::string>& argv, std::string& error) {
  try {
    const ProcessResult r = SpawnProcessRunner(std::chrono::seconds(3)).run(argv);
    if (r.exit_status == 0) return true;
    error = argv.front() + " ended with status " + std::to_string(r.exit_status);
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

}  // namespace quorin
