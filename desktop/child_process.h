#pragma once
// Child processes started directly (no shell in between unless the caller runs
// one), standard output captured through a pipe.
#include "desktop/platform.h"

namespace quorin {

class SpawnProcessRunner final : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>& argv) override;
};

}  // namespace quorin
