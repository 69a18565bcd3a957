#include "core/instance_door.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/single_instance.h"

namespace quorin {

namespace fs = std::filesystem;

namespace {

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  const std::string p = path.string();
  if (p.empty() || p.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

std::string errno_text(int err) { return std::system_category().message(err); }

// Waits until `fd` is readable or `ms` have passed.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// One line of at most `limit` bytes, without its '\n'; nothing when none came.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds wait, std::size_t limit = 64) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (line.size() < limit) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !readable(fd, static_cast<int>(left))) return std::nullopt;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<fs::path> instance_door_path(std::string_view display) {
  std::optional<fs::path> lock = instance_lock_path(display);
  if (!lock) return std::nullopt;
  fs::path door = *lock;
  door.replace_extension(".sock");
  sockaddr_un addr{};
  if (!fill_address(door, addr)) return std::nullopt;
  return door;
}

std::unique_ptr<InstanceDoor> InstanceDoor::open(const fs::path& path, std::string& error) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) {
    error = "the path " + path.string() + " is too long for a socket";
    return nullptr;
  }
  // The folder: $XDG_RUNTIME_DIR is this user's alone; any other must be made so.
  const fs::path folder = path.parent_path();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || fs::path(runtime) != folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
      error = folder.string() + " is not a folder of this user";
      return nullptr;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
      error = "cannot make " + folder.string() + " private: " + errno_text(errno);
      return nullptr;
    }
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "cannot make a socket: " + errno_text(errno);
    return nullptr;
  }
  // Whoever holds the display's lock owns its door: what is there is left over.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 4) != 0) {
    error = "cannot listen at " + path.string() + ": " + errno_text(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<InstanceDoor>(new InstanceDoor(fd, path));
}

InstanceDoor::~InstanceDoor() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::optional<std::string> InstanceDoor::take(std::chrono::milliseconds wait) {
  last_refused_uid_ = -1;
  const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return std::nullopt;
  std::optional<std::string> request;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    last_refused_uid_ = -2;
  } else if (cred.uid != ::getuid()) {
    last_refused_uid_ = static_cast<long>(cred.uid);
  } else {
    request = read_line(peer, wait);
    if (request) write_all(peer, "ok\n");
  }
  ::close(peer);
  return request;
}

KnockResult knock(const fs::path& path, std::string_view request, std::chrono::milliseconds wait) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return KnockResult::NoDoor;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return KnockResult::NoDoor;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return KnockResult::NoDoor;
  }
  // Only this user's Quorin is told anything.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred || cred.uid != ::getuid()) {
    ::close(fd);
    return KnockResult::Refused;
  }
  write_all(fd, std::string(request) + "\n");
  const std::optional<std::string> answer = read_line(fd, wait);
  ::close(fd);
  return answer == "ok" ? KnockResult::Answered : KnockResult::Refused;
}

}  // namespace quorin
