#pragma once
// Child processes started directly (no shell in between unless the caller runs
// one), standard output captured through a pipe, standard error discarded.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/platform.h"

namespace quorin {

// Starts argv[0] (looked up on PATH when `search_path`) with `argv`, no shell in
// between, in a process group of its own (ending the group ends what it started
// too), standard input from /dev/null, standard error discarded and standard
// output to `stdout_fd` (discarded when it is -1). Returns 0 and sets `pid`, or
// the error number of the failed start.
int spawn_in_own_group(const std::vector<std::string>& argv, bool search_path, int stdout_fd, pid_t& pid);

// A child that has not finished within `timeout` is killed together with its
// own children (it runs in a process group of its own) and counts as failed:
// a hung helper must never freeze the pointer.
class SpawnProcessRunner final : public ProcessRunner {
 public:
  explicit SpawnProcessRunner(std::chrono::milliseconds timeout = std::chrono::seconds(5)) : timeout_(timeout) {}
  ProcessResult run(const std::vector<std::string>& argv) override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace quorin
