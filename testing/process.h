#pragma once
// Programs started by tests, each with its own environment and output files.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorin::testing {

// The environment of a started program: this process's own (or, when `clean`,
// none) with `set` added or replacing entries and the names in `unset` removed.
struct Environment {
  std::map<std::string, std::string> set{};
  std::vector<std::string> unset{};
  bool clean = false;
};

struct ProgramResult {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out, err;
};

// Where run_program sends standard output: captured into ProgramResult::out
// (the default), into a file (/dev/full, say), or into a pipe whose reading end
// is closed already (a reader that went away).
struct StandardOutput {
  std::string file{};  // captured when empty
  bool closed_pipe = false;
};

// Runs argv[0] (a path, or a name looked up on PATH) to its end with standard
// input from /dev/null and returns what it wrote on standard output (unless
// `out` sends it elsewhere) and standard error. `status` stays -1 when it cannot
// be started.
ProgramResult run_program(const std::vector<std::string>& argv, const Environment& env = {},
                          const StandardOutput& out = {});

// `argv` run as user and group `uid` with no supplementary groups (through
// setpriv; only root may do that).
std::vector<std::string> as_user(uid_t uid, const std::vector<std::string>& argv);
// Whether user `uid` may run `program` and read each of `files` where they are
// (a build tree below a private home folder is out of another user's reach).
bool user_reaches(uid_t uid, const std::string& program, const std::vector<std::string>& files = {});

// A program running beside the test; stopped (SIGTERM, then SIGKILL) when the
// object goes.
class Child {
 public:
  Child() = default;
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts argv[0] (looked up on PATH) with standard input from /dev/null,
  // standard output to `out_file` (/dev/null when empty) and standard error to
  // `err_file` (inherited when empty; shared with standard output when it names
  // the same file). Descriptors opened without close-on-exec are passed on.
  bool start(const std::vector<std::string>& argv, const Environment& env = {},
             const std::string& out_file = "", const std::string& err_file = "");
  // The process id while it runs, else -1.
  pid_t pid() const { return pid_; }
  // Whether it still runs (reaps it once it has ended).
  bool running();
  // The exit status (128 + signal number when killed) once it has ended within
  // `timeout`, else nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL when it has not ended within two seconds.
  void stop();
  // SIGKILL at once.
  void kill_now();

 private:
  pid_t pid_ = -1;
};

// Standard output of `command` run by the shell (standard error as it is).
std::string shell_output(const std::string& command);

}  // namespace quorin::testing
