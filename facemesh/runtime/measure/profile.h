#pragma once
// Development aid: time spent per operator kind over repeated fast-path runs.
#include <string>
#include <utility>
#include <vector>

#include "facemesh/runtime/model.h"

namespace quorin::facemesh {

struct OpProfile {
  std::string kind;   // operator name, "(XNNPACK)" when the fast kernel runs it
  int count = 0;      // operators of this kind
  double ms = 0;      // median total milliseconds per run
};

std::vector<OpProfile> profile_ops(Model& model, int runs);

}  // namespace quorin::facemesh
