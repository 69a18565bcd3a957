#pragma once
// Child processes started directly (no shell in between unless the caller runs
// one), standard output captured through a pipe, standard error discarded.
#include <chrono>

#include "desktop/platform.h"

namespace quorin {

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
