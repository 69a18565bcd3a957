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
  // pread is given one byte less than the buffer, so the text stays null-terminated for strtol.
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(buf, &end, 10);
  // Digits must be followed by a newline or the end of the text: "123\n" gives 123, while "12x"
  // and "-5" give 0.
  return pid > 0 && end != buf && (*end == '\n' || *end == '\0') ? pid : 0;
}

}  // namespace

std::string x_display_key(std::string_view display) {
  std::string_view d = display;
  // The socket's path: /tmp/.X11-unix/XN is display :N.
  constexpr std::string_view kSocketDir = "/tmp/.X11-unix/X";
  std::string_view protocol;
  if (!d.starts_with('/'))
    if (const std::size_t slash = d.find('/'); slash != std::string_view::npos) {
      protocol = d.substr(0, slash);
      d.remove_prefix(slash + 1);
    }
  std::string_view host, number;
  if (d.starts_with(kSocketDir)) {
    number = d.substr(kSocketDir.size());
  } else {
    const std::size_t colon = d.rfind(':');
    if (colon == std::string_view::npos) return std::string(display);
    host = d.substr(0, colon);
    number = d.substr(colon + 1);
  }
  if (const std::size_t dot = number.find('.'); dot != std::string_view::npos) number = number.substr(0, dot);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
    return std::string(display);
  while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
  std::string h(host);
  for (char& c : h)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool local = protocol == "unix" || protocol == "local" || h == "unix" || (h.empty() && protocol != "tcp" &&
                                                                                protocol != "inet" && protocol != "inet6");
  if (local) return ":" + std::string(number);
  return h + ":" + std::string(number);
}

std::string wayland_display_key(std::string_view display, std::string_view runtime_dir) {
  if (display.starts_with('/') && !runtime_dir.empty()) {
    const fs::path socket = fs::path(display).lexically_normal();
    fs::path dir = fs::path(runtime_dir).lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();
    if (socket.parent_path() == dir) return socket.filename().string();
  }
  return std::string(display);
}

std::string display_key() {
  if (const std::string d = env("DISPLAY"); !d.empty()) return x_display_key(d);
  return wayland_display_key(env("WAYLAND_DISPLAY"), env("XDG_RUNTIME_DIR"));
}

std::optional<fs::path> instance_lock_path(std::string_view display) {
  std::string name = "quorin-";
  for (char c : display.empty() ? std::string_view("none") : display) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    // A '/' becomes '_' too, so the display cannot add folders to the path; ":0" gives
    // "quorin-_0.lock".
    name += plain ? c : '_';
  }
  name += ".lock";
  std::error_code ec;
  const fs::path runtime = env("XDG_RUNTIME_DIR");
  // With `ec` a failed check returns false instead of throwing, and the cache folder is used.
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
    // Saved at once, because later calls may overwrite errno.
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
      // Twenty tries 25 ms apart limit the wait to about half a second, after which the id stays 0
      // and is shown as "unknown".
      if (!claim.other_pid) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::close(fd);
    return claim;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating first drops an earlier holder's id, so a reader that comes between the two calls
  // finds an empty file and tries again.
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
