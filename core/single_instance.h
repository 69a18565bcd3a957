#pragma once
// One Quorin per user and display: a lock on a file in the user's runtime folder
// ($XDG_RUNTIME_DIR, else the cache folder), held for the life of the process.
// The kernel lets go of it when the process ends in any way, so a crash never
// blocks the next start.
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace quorin {

// The display this process shows on, as named by its environment, one name
// for each server however it is spelt: x_display_key(DISPLAY), else
// wayland_display_key(WAYLAND_DISPLAY, XDG_RUNTIME_DIR), else "". Also the name
// of a per-display socket or lock.
std::string display_key();

// An X display name ([PROTOCOL/][HOST]:NUMBER[.SCREEN], or the path of the
// server's socket) as one key per server: the screen dropped, the number
// without leading zeros, the local socket as ":N" (":91", "unix:91",
// "unix/:91", "local/:91", "/tmp/.X11-unix/X91"), a host over TCP as
// "host:N" in lower case ("tcp/Host:91" and "host:91.0" are "host:91"). A
// name that is none of these is kept as it is.
std::string x_display_key(std::string_view display);
// A Wayland display: its socket's name, also when given as the socket's
// path in `runtime_dir`.
std::string wayland_display_key(std::string_view display, std::string_view runtime_dir);

// The lock file for `display`: "quorin-DISPLAY.lock" (characters other than
// letters, digits, '.', '_' and '-' written as '_') in $XDG_RUNTIME_DIR when that
// is an absolute path to a folder, else in the "quorin" folder of the cache
// folder ($XDG_CACHE_HOME, else ~/.cache). No value when neither can be found.
std::optional<std::filesystem::path> instance_lock_path(std::string_view display);

struct InstanceClaim {
  enum class Outcome {
    First,        // this process holds the lock now
    Running,      // another process holds it
    Unavailable,  // the lock file could not be made or locked; `error` says why
  } outcome = Outcome::Unavailable;
  long other_pid = 0;  // Running: the holder's process id, 0 when it could not be read
  std::string error;
};

// Takes the lock in `lock_file` without waiting, and writes this process's id
// into the file. The lock stays held until the process ends.
InstanceClaim claim_instance(const std::filesystem::path& lock_file);

// "Quorin is already running (process N)".
std::string already_running_text(long pid);

// Start-up's check: claims this user's display for this process. When another
// Quorin holds it, asks that one through its door (instance_door.h) to open its
// settings window, writes already_running_text() on `out`, followed by ": its
// settings window opens" when it answered, and returns 0, the status to end with. When the lock cannot be taken at all, one line on `out`
// says so and start-up goes on.
std::optional<int> claim_display(std::ostream& out);

}  // namespace quorin
