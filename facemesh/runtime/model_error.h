#pragma once
// The one error the model runtime throws: a model file that is missing,
// truncated, corrupt or uses what the runtime does not support, with a message
// naming the place and the problem.
#include <stdexcept>

namespace quorin::facemesh {

class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorin::facemesh
