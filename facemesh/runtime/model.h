#pragma once
// A small TFLite runtime for the two face models: a checked flatbuffer reader,
// float16 constants dequantized once at load, and kernels for exactly the ops the
// models use (XNNPACK and our own for the heavy ones). How it fits together:
//   loader       file → checked graph, each operator checked by its row of
//                the operator table (operators.h, op_checks.h)
//   fusion       operator groups the fast path runs as one kernel
//   arena        activation storage: lifetimes → memory plan → one allocation
//   steps        the fast path: one kernel per fused group or operator
//   runtime      this interface over the above (measure/ times its steps and
//                counts their work, outside this library)
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "facemesh/runtime/model_error.h"

namespace quorin::facemesh {

struct TensorInfo {
  std::string name;
  std::vector<int> shape;
};

class Model {
 public:
  // Parses and validates a model; throws ModelError naming the problem for any
  // truncated, corrupt or unsupported file. Never reads out of bounds.
  static std::unique_ptr<Model> load_file(const std::string& path);
  static std::unique_ptr<Model> load_buffer(std::vector<std::uint8_t> bytes);
  virtual ~Model() = default;

  virtual const std::vector<TensorInfo>& inputs() const = 0;
  virtual const std::vector<TensorInfo>& outputs() const = 0;

  // Input buffer i (float32, NHWC, as many floats as the shape holds).
  virtual float* input(std::size_t i) = 0;
  // Runs the graph on the fast kernels (or, with reference = true, on the plain
  // reference kernels used by tests).
  virtual void invoke(bool reference = false) = 0;
  // Output buffer i after invoke().
  virtual const float* output(std::size_t i) const = 0;
};

}  // namespace quorin::facemesh
