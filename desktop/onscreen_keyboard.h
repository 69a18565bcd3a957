#pragma once
// The on-screen keyboard behind the "Keyboard" entries: one press shows it, the
// next hides it. Where the desktop already runs its own keyboard (an onboard
// started by the session), that one is shown and hidden through its D-Bus
// interface; otherwise Quorin starts Debian's onboard itself, without a shell,
// and ends it again. Onboard's window never takes the keyboard focus, so its
// keys type into the window the user was typing into, whether they are hit by
// a wink or by a dwell. When no keyboard is installed the answer says so and
// how to install one. The logic talks to the system only through
// KeyboardSystem, so that tests drive it with stand-ins.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin {

// What the keyboard needs from the system.
class KeyboardSystem {
 public:
  virtual ~KeyboardSystem() = default;
  // The absolute path of `name` on PATH, if it is there and executable.
  virtual std::optional<std::string> find_program(std::string_view name) = 0;
  // Whether a process of this user named `name`, on this process's display
  // (the same DISPLAY and WAYLAND_DISPLAY), runs that was not started here.
  virtual bool others_running(std::string_view name) = 0;
  // Starts `path` with `args` (no shell), as the one keyboard started here.
  // False, with `error` set, when it cannot be started.
  virtual bool start(const std::string& path, const std::vector<std::string>& args, std::string& error) = 0;
  // Whether the keyboard started here still runs.
  virtual bool started_running() = 0;
  // Ends the keyboard started here.
  virtual void stop_started() = 0;
  // Runs a short command (no shell) and waits for it; false, with `error` set,
  // when it cannot be started or fails.
  virtual bool run(const std::vector<std::string>& argv, std::string& error) = 0;
};

struct KeyboardAnswer {
  enum class Outcome {
    Shown,    // the keyboard started here
    Hidden,   // the keyboard started here ended
    Toggled,  // the desktop's own keyboard asked to show or hide
    Missing,  // no keyboard installed: `text` says how to install one
    Failed,   // it could not be started or asked: `text` says why
  } outcome = Outcome::Failed;
  std::string text;  // one or two sentences for the user
};

// The program Quorin starts, and the Debian package it comes in.
inline constexpr std::string_view kKeyboardProgram = "onboard";

class OnScreenKeyboard {
 public:
  // `program`: the keyboard's program name (tests give their stand-in's).
  explicit OnScreenKeyboard(KeyboardSystem& system, std::string program = std::string(kKeyboardProgram))
      : system_(system), program_(std::move(program)) {}
  // Shows the keyboard when it is hidden, hides it when it is shown.
  KeyboardAnswer toggle();
  // Ends the keyboard started here, if it runs (at exit).
  void stop();
  // Asked a moment after a press that started the keyboard: a Failed answer
  // when it has ended by itself since (no desktop session's D-Bus, a broken
  // installation), nothing otherwise.
  std::optional<KeyboardAnswer> check_started();

 private:
  KeyboardSystem& system_;
  std::string program_;
  bool started_ = false;  // the last press started it here
};

// The system's own: programs found on PATH, processes from /proc, a child
// started with posix_spawn in a process group of its own and ended with
// SIGTERM (SIGKILL when it has not ended a second later).
class PosixKeyboardSystem final : public KeyboardSystem {
 public:
  ~PosixKeyboardSystem() override;
  std::optional<std::string> find_program(std::string_view name) override;
  bool others_running(std::string_view name) override;
  bool start(const std::string& path, const std::vector<std::string>& args, std::string& error) override;
  bool started_running() override;
  void stop_started() override;
  bool run(const std::vector<std::string>& argv, std::string& error) override;

 private:
  pid_t child_ = -1;
};

}  // namespace quorin
