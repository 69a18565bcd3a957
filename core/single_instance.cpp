#include "core/single_instance.h"

#include "core/instance_door.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <system_error>
#include <thread>

namespace quorin {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string errno_text(int err) { return std::system_category().message(err); }

// The process id written in the lock file, or 0.
long read_pid(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(buf, &end, 10);
  return pid > 0 && end != buf && (*end == '\n' || *end == '\0') ? pid : 0;
}

}  // namespace

std::string display_key() {
  std::string d = env("DISPLAY");
  if (!d.empty()) {
    // ":0.0" and ":0" are the same display; the screen number follows the last ':'.
    const std::size_t colon = d.rfind(':');
    const std::size_t dot = d.rfind('.');
    if (colon != std::string::npos && dot != std::string::npos && dot > colon) d.erase(dot);
    return d;
  }
  return env("WAYLAND_DISPLAY");
}

std::optional<fs::path> instance_lock_path(std::string_view display) {
  std::string name = "quorin-";
  for (char c : display.empty() ? std::string_view("none") : display) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    name += plain ? c : '_';
  }
  name += ".lock";
  std::error_code ec;
  const fs::path runtime = env("XDG_RUNTIME_DIR");
  if (runtime.is_absolute() && fs::is_directory(runtime, ec)) return runtime / name;
  fs::path cache = env("XDG_CACHE_HOME");
  if (!cache.is_absolute()) {
    const std::string home = env("HOME");
    if (home.empty()) return std::nullopt;
    cache = fs::path(home) / ".cache";
  }
  return cache / "quorin" / name;
}

InstanceClaim claim_instance(const fs::path& lock_file) {
  InstanceClaim claim;
  std::error_code ec;
  if (lock_file.has_parent_path()) {
    fs::create_directories(lock_file.parent_path(), ec);
    if (ec) {
      claim.error = "cannot create " + lock_file.parent_path().string() + ": " + ec.message();
      return claim;
    }
  }
  // Kept open, and so locked, until the process ends; not passed to children.
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    claim.error = "cannot open " + lock_file.string() + ": " + errno_text(errno);
    return claim;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK) {
      claim.error = "cannot lock " + lock_file.string() + ": " + errno_text(err);
      ::close(fd);
      return claim;
    }
    claim.outcome = InstanceClaim::Outcome::Running;
    // The holder writes its id right after taking the lock.
    for (int attempt = 0; attempt < 20 && !claim.other_pid; ++attempt) {
      claim.other_pid = read_pid(fd);
      if (!claim.other_pid) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::close(fd);
    return claim;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock holds all the same; only the id shown to a second start is missing.
  }
  claim.outcome = InstanceClaim::Outcome::First;
  return claim;  // `fd` stays open on purpose
}

std::string already_running_text(long pid) {
  return "Quorin is already running (process " + (pid > 0 ? std::to_string(pid) : std::string("unknown")) + ")";
}

std::optional<int> claim_display(std::ostream& out) {
  const std::optional<fs::path> lock_file = instance_lock_path(display_key());
  if (!lock_file) {
    out << "Cannot check for another running Quorin: neither XDG_RUNTIME_DIR nor HOME is set" << std::endl;
    return std::nullopt;
  }
  const InstanceClaim claim = claim_instance(*lock_file);
  switch (claim.outcome) {
    case InstanceClaim::Outcome::First: return std::nullopt;
    case InstanceClaim::Outcome::Running: {
      // The running one opens its settings window: what a second start from
      // the applications menu is for.
      const std::optional<fs::path> door = instance_door_path(display_key());
      const bool answered = door && knock(*door, kSettingsRequest) == KnockResult::Answered;
      out << already_running_text(claim.other_pid) << (answered ? ": its settings window opens" : "")
          << std::endl;
      return 0;
    }
    case InstanceClaim::Outcome::Unavailable: break;
  }
  out << "Cannot check for another running Quorin: " << claim.error << std::endl;
  return std::nullopt;
}

}  // namespace quorin
