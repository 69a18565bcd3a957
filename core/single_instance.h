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

// The display this process shows on, as named by its environment: DISPLAY
// without its screen number (":0" for ":0.0"), else WAYLAND_DISPLAY, else "".
std::string display_key();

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
