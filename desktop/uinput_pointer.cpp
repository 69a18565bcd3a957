#include "desktop/uinput_pointer.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string_view>
#include <system_error>
#include <thread>

#include "desktop/resources.h"
#include "pointer/pointer_protocol.h"
#include "text/printable.h"

extern char** environ;

namespace quorin {

namespace {

namespace fs = std::filesystem;

// How long the helper may take to make the device and say so.
constexpr int kHelperAnswerMs = 5000;
// How long quorin waits at its end for the helper to let go of the device.
constexpr auto kHelperEndWait = std::chrono::milliseconds(1000);

// Sets the descriptor to -1, so a second call does nothing and cannot close a number that has
// since been reused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A running helper: its input pipe, and its process, reaped when the link goes.
class HelperLink final : public PointerCommandLink {
 public:
  HelperLink(pid_t pid, int input) : pid_(pid), input_(input) {}
  ~HelperLink() override {
    close_fd(input_);  // the helper releases its buttons and ends
    const auto deadline = std::chrono::steady_clock::now() + kHelperEndWait;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
      int status = 0;
      // With WNOHANG the result is 0 while the helper still runs. An error other than EINTR, such
      // as ECHILD, means there is nothing left to reap.
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) return;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(pause);
      // The wait doubles from 200 microseconds (400, 800 and so on) up to 20000, so a quick exit
      // is noticed at once and a slow one costs little polling.
      pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    ::kill(pid_, SIGKILL);
    // Reaps the killed process so that it does not stay behind as a zombie; a signal only restarts
    // the wait.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  int send(const std::string& command) override {
    const std::string line = command + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
      // A pipe may accept only part of the line, so the loop continues with the rest. Returns 0
      // once the whole line is written, otherwise an errno; a write of 0 bytes counts as EIO so
      // that the loop cannot spin.
      const ssize_t n = ::write(input_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }

 private:
  pid_t pid_;
  int input_;
};

std::string errno_text(int err) { return std::strerror(err); }

// Why the helper refused the user who started quorin; empty for another code.
std::string seat_refusal_text(int code) {
  const std::string only = "Quorin can move the pointer only for the user at the computer's own screen";
  // Refusal codes arrive in the same "error N" form as errno values, so start_helper() tries this
  // lookup first and reads the number as an errno only when the text is empty.
  switch (code) {
    case kRefusedOtherUser:
      return only + ", and this account is not the one logged in there now (start Quorin in the desktop session "
                    "at the screen, not from another account or a network login)";
    case kRefusedRemoteSession:
      return only + ", and the session active there is a remote login";
    case kRefusedNoLoginState:
      return only + ", and it cannot tell who that is: this system does not run systemd-logind";
    case kRefusedBadLoginState:
      return only + ", and it cannot tell who that is: the login state of systemd-logind cannot be read";
    default:
      return "";
  }
}

}  // namespace

const std::vector<std::string>& udev_rule_dirs() {
  static const std::vector<std::string> dirs{"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                             "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
  return dirs;
}

std::string pointer_helper_path() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "quorin-pointer";
  // Two levels up from the executable: /opt/quorin/bin/quorin gives
  // /opt/quorin/libexec/quorin/quorin-pointer.
  return (exe.parent_path().parent_path() / "libexec" / "quorin" / "quorin-pointer").lexically_normal().string();
}

UinputAccess probe_uinput_access(int error, const std::string& helper) {
  std::error_code ec;
  UinputAccess access;
  access.error = error;
  access.helper = helper;
  // The error_code overload does not throw: a path that cannot be examined counts as absent, here
  // and in the checks below.
  access.device_exists = fs::exists("/dev/uinput", ec);
  for (const std::string& dir : udev_rule_dirs())
    if (fs::exists(fs::path(dir) / kUinputRuleName, ec)) access.rule_installed = true;
  struct stat st {};
  // Privileged means two things together: the set-group-ID bit is on and the file belongs to the
  // kUinputGroup group. If that group does not exist, getgrnam() gives null and the answer is
  // false.
  if (::stat(helper.c_str(), &st) == 0 && (st.st_mode & S_ISGID)) {
    const group* g = ::getgrnam(kUinputGroup);
    access.helper_privileged = g && g->gr_gid == st.st_gid;
  }
  if (const std::string dir = data_dir(); !dir.empty()) {
    const fs::path shipped = fs::path(dir) / kUinputRuleName;
    if (fs::exists(shipped, ec)) access.rule_file = shipped.string();
  }
  return access;
}

std::string uinput_fix(const UinputAccess& access) {
  const std::string trigger = "sudo udevadm trigger --action=change --sysname-match=uinput";
  std::string text = "cannot create a virtual pointer through /dev/uinput (" + errno_text(access.error) + ")";
  const bool installed = access.rule_installed && access.helper_privileged;
  const std::string group = kUinputGroup;
  const std::string helper = printable(access.helper);
  const std::string rule = access.rule_file.empty() ? std::string("pointer/") + kUinputRuleName
                                                    : "\"" + printable(access.rule_file) + "\"";
  const std::string commands = "sudo groupadd -f --system " + group + " && sudo cp " + rule +
                               " /etc/udev/rules.d/ && sudo chown root:" + group + " \"" + helper +
                               "\" && sudo chmod 2755 \"" + helper +
                               "\" && sudo udevadm control --reload-rules && sudo modprobe uinput && " + trigger + "'";
  const std::string where = access.rule_file.empty() ? "in Quorin's source folder run '" : "run '";
  switch (access.error) {
    case ENODEV:  // the node is there, its driver is not
    case ENOENT:  // no node: the module was never loaded
      if (installed) return text + "; the uinput module is not loaded: run 'sudo modprobe uinput'";
      return text + "; the uinput module is not loaded, and Quorin's pointer helper (and no user) needs access to "
                    "/dev/uinput: " + where + commands;
    case EACCES:
    case EPERM:
      if (installed)
        return text + "; the udev rule " + kUinputRuleName + " is installed but not yet applied to /dev/uinput: run '" +
               trigger + "'";
      return text + "; give Quorin's pointer helper (and no user) access to /dev/uinput through the group " + group +
             " (Quorin's package does this): " + where + commands;
    default:
      return text;
  }
}

int uinput_abs_value(double pos, int extent) {
  if (extent < 1) extent = 1;
  // Aims at the middle of the pixel, hence the 0.5: position 960 of 1920 gives 960.5 * 65536 /
  // 1920, about 32785, and position 0 about 17 rather than the very edge. The extent was raised to
  // at least 1, so there is no division by zero.
  const double v = (pos + 0.5) * (kUinputAbsMax + 1.0) / extent;
  return to_pixel(v, 0, kUinputAbsMax);
}

UinputPointerBackend::UinputPointerBackend(std::unique_ptr<PointerCommandLink> link, std::ostream& out)
    : link_(std::move(link)), out_(out) {}

std::unique_ptr<UinputPointerBackend> UinputPointerBackend::create(std::ostream& out, std::string& why) {
  return start_helper({pointer_helper_path()}, out, why);
}

std::unique_ptr<UinputPointerBackend> UinputPointerBackend::start_helper(const std::vector<std::string>& argv,
                                                                         std::ostream& out, std::string& why) {
  const std::string& helper = argv.at(0);
  int input[2], answer[2];
  if (::pipe2(input, O_CLOEXEC) != 0) {
    why = "cannot create a pipe for the pointer helper (" + errno_text(errno) + ")";
    return nullptr;
  }
  if (::pipe2(answer, O_CLOEXEC) != 0) {
    why = "cannot create a pipe for the pointer helper (" + errno_text(errno) + ")";
    ::close(input[0]);
    ::close(input[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, answer[1], STDOUT_FILENO);
  posix_spawnattr_t attrs;
  posix_spawnattr_init(&attrs);
  // A process group of its own: a Ctrl-C at the terminal reaches quorin, which
  // ends the helper in its own order. Default signals, none blocked.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attrs, 0);
  posix_spawnattr_setsigmask(&attrs, &none);
  posix_spawnattr_setsigdefault(&attrs, &defaults);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, helper.c_str(), &actions, &attrs, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attrs);
  ::close(input[0]);
  ::close(answer[1]);
  if (rc != 0) {
    ::close(input[1]);
    ::close(answer[0]);
    why = "cannot start the pointer helper " + printable(helper) + " (" + errno_text(rc) + ")";
    return nullptr;
  }
  auto link = std::make_unique<HelperLink>(pid, input[1]);

  // Its first line: "ready", or "error N" with the errno of its attempt or the
  // code of its refusal.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelperAnswerMs);
  bool timed_out = false;
  while (line.find('\n') == std::string::npos && line.size() < 64) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{answer[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buf[64];
    const ssize_t n = ::read(answer[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(answer[0]);
  line = line.substr(0, line.find('\n'));
  if (line == "ready") return std::make_unique<UinputPointerBackend>(std::move(link), out);
  link.reset();  // ends and reaps it
  if (line.starts_with("error ")) {
    int err = 0;
    try {
      err = std::stoi(line.substr(6));
    } catch (const std::exception&) {
    }
    if (const std::string refused = seat_refusal_text(err); !refused.empty()) {
      why = refused;
      return nullptr;
    }
    if (err > 0) {
      why = uinput_fix(probe_uinput_access(err, helper));
      return nullptr;
    }
  }
  why = timed_out ? "the pointer helper " + printable(helper) + " did not answer within " +
                        std::to_string(kHelperAnswerMs / 1000) + " seconds"
                  : "the pointer helper " + printable(helper) + " ended without making the virtual pointer";
  return nullptr;
}

void UinputPointerBackend::send(const std::string& command) {
  std::lock_guard lock(mutex_);
  if (!link_) return;
  const int err = link_->send(command);
  last_failed_ = err != 0;
  if (err != 0 && !failure_reported_) {
    failure_reported_ = true;
    out_ << "Pointer injection through /dev/uinput failed (" << std::strerror(err)
         << "); pointer moves and clicks may be lost" << std::endl;
  }
}

bool UinputPointerBackend::delivered() const {
  std::lock_guard lock(mutex_);
  return link_ && !last_failed_;
}

void UinputPointerBackend::close() {
  std::lock_guard lock(mutex_);
  // The helper's end is awaited with the lock held, so a send() from another thread waits for it
  // and then finds no link. A second call does nothing.
  link_.reset();
}

void UinputPointerBackend::warp(double x, double y, int screen_width, int screen_height) {
  send(move_command(uinput_abs_value(x, screen_width), uinput_abs_value(y, screen_height)));
}

void UinputPointerBackend::step(int dx, int dy) {
  if (dx != 0 || dy != 0) send(step_command(std::clamp(dx, -kMaxStep, kMaxStep), std::clamp(dy, -kMaxStep, kMaxStep)));
}

void UinputPointerBackend::button(MouseButton button, bool down) {
  send(button_command(button == MouseButton::Left ? PointerButton::Left : PointerButton::Right, down));
}

void UinputPointerBackend::scroll(int horizontal, int vertical) {
  if (horizontal != 0 || vertical != 0) send(wheel_command(horizontal, vertical));
}

}  // namespace quorin
