#include "testing/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "testing/temp_dir.h"

extern char** environ;

namespace quorin::testing {

namespace {

using namespace std::chrono_literals;

std::vector<std::string> environment_of(const Environment& env) {
  std::vector<std::string> out;
  if (!env.clean) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      // An entry without '=' counts as a name as a whole, since substr then takes the full string.
      const std::string name = entry.substr(0, entry.find('='));
      // A variable that is set replaces the inherited one: getenv finds the first
      // entry, so a duplicate would be ignored.
      if (env.set.count(name) || std::find(env.unset.begin(), env.unset.end(), name) != env.unset.end())
        continue;
      out.push_back(entry);
    }
  }
  for (const auto& [name, value] : env.set) out.push_back(name + "=" + value);
  return out;
}

// Spawns with the given file actions; -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& argv, const Environment& env, posix_spawn_file_actions_t* actions) {
  // The pointer arrays point into these copies, so the strings must stay unchanged until the spawn
  // call returns.
  std::vector<std::string> args = argv, env_strings = environment_of(env);
  std::vector<char*> arg_ptrs, env_ptrs;
  for (std::string& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  for (std::string& e : env_strings) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  pid_t pid = -1;
  if (args.empty() || posix_spawnp(&pid, arg_ptrs[0], actions, nullptr, arg_ptrs.data(), env_ptrs.data()) != 0)
    return -1;
  return pid;
}

// Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
int status_of(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

}  // namespace

ProgramResult run_program(const std::vector<std::string>& argv, const Environment& env,
                          const StandardOutput& out) {
  // Output goes to files because nobody reads while waitpid blocks, and a full pipe would stall
  // the program. The directory must outlive the reads below.
  const TempDir dir("run");
  const std::filesystem::path out_path = out.file.empty() ? dir / "out" : std::filesystem::path(out.file);
  const std::filesystem::path err_path = dir / "err";
  int pipe_fds[2] = {-1, -1};
  if (out.closed_pipe && ::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out.closed_pipe) {
    ::close(pipe_fds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = spawn(argv, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (out.closed_pipe) ::close(pipe_fds[1]);
  ProgramResult r;
  if (pid < 0) return r;
  int wstatus = 0;
  // Death by a signal leaves status at -1 here, unlike Child::wait_exit.
  if (::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (out.file.empty() && !out.closed_pipe) r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

std::vector<std::string> as_user(uid_t uid, const std::vector<std::string>& argv) {
  // The "--" ends setpriv's own options, so dashes in argv reach the program.
  std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                  "--regid=" + std::to_string(uid), "--clear-groups", "--"};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

bool user_reaches(uid_t uid, const std::string& program, const std::vector<std::string>& files) {
  if (run_program(as_user(uid, {"/usr/bin/test", "-x", program})).status != 0) return false;
  for (const std::string& f : files)
    if (run_program(as_user(uid, {"/usr/bin/test", "-r", f})).status != 0) return false;
  return true;
}

bool Child::start(const std::vector<std::string>& argv, const Environment& env, const std::string& out_file,
                  const std::string& err_file) {
  // One object holds one process; without this the earlier id would be overwritten and its process
  // never reaped.
  stop();
  const std::string out = out_file.empty() ? "/dev/null" : out_file;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Duplicating descriptor 1 shares one file offset, so neither stream overwrites the other.
  // Actions run in order, so this must follow the opening of 1.
  if (!err_file.empty() && err_file == out_file)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else if (!err_file.empty())
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_ = spawn(argv, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  return pid_ > 0;
}

bool Child::running() {
  if (pid_ <= 0) return false;
  int wstatus = 0;
  if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Polls every 20 ms. The status is delivered once: after it, or after running() has reaped the
// process, the result is nothing.
std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
    int wstatus = 0;
    if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      pid_ = -1;
      return status_of(wstatus);
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

void Child::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // A timely exit has already been reaped by wait_exit, leaving pid_ at -1.
  if (!wait_exit(2s)) kill_now();
}

// SIGKILL cannot be caught, so the wait that follows needs no timeout; it reaps the process before
// the id is forgotten.
void Child::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    // Lines over 511 characters arrive in pieces and are joined again by appending.
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  return out;
}

}  // namespace quorin::testing
