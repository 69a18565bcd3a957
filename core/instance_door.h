#pragma once
// The running Quorin's door for a second start on the same display: a Unix
// socket "quorin-DISPLAY.sock" beside the instance lock (see
// single_instance.h), in $XDG_RUNTIME_DIR or in a folder only this user can
// enter. A second start knocks with one request line ("settings"); the running
// one takes it only from a peer of its own user (SO_PEERCRED), answers "ok" and
// acts on it. POSIX only: the program puts the door's descriptor into its
// event loop.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorin {

// The request of a second start: open the settings window.
inline constexpr std::string_view kSettingsRequest = "settings";

// The door's path for `display` (display_key()), next to its lock file; no value
// when no folder can be found or the path is too long for a socket.
std::optional<std::filesystem::path> instance_door_path(std::string_view display);

class InstanceDoor {
 public:
  // Listens at `path`. The caller holds the display's instance lock, so a file
  // left there by an earlier Quorin is removed first. A folder other than
  // $XDG_RUNTIME_DIR is made 0700 (and refused when it is not this user's).
  // Nothing, with `error` set, when the door cannot be opened.
  static std::unique_ptr<InstanceDoor> open(const std::filesystem::path& path, std::string& error);
  ~InstanceDoor();
  InstanceDoor(const InstanceDoor&) = delete;
  InstanceDoor& operator=(const InstanceDoor&) = delete;

  // The listening descriptor (non-blocking), to watch for readability.
  int fd() const { return fd_; }
  // Takes one waiting knock: its request when it came from this user (who is
  // then answered "ok"); nothing when none waits, the peer is someone else
  // (refused: closed unanswered) or it sent no request line within `wait`.
  std::optional<std::string> take(std::chrono::milliseconds wait = std::chrono::milliseconds(500));
  // The uid of the peer the last take() refused, -1 when it refused none (for
  // tests and the log).
  long last_refused_uid() const { return last_refused_uid_; }

 private:
  InstanceDoor(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
  long last_refused_uid_ = -1;
};

enum class KnockResult {
  Answered,  // the running Quorin took the request
  NoDoor,    // nothing listens there (an older Quorin, or one still starting)
  Refused,   // it closed without an answer
};

// Sends `request` to the door at `path` and waits up to `wait` for the answer.
KnockResult knock(const std::filesystem::path& path, std::string_view request,
                  std::chrono::milliseconds wait = std::chrono::seconds(2));

}  // namespace quorin
