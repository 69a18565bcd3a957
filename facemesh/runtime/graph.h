#pragma once
// The loaded graph of a face model: tensors with their shapes and storage, and
// the operators with their validated parameters. Shared by the loader, the
// operator checks, the reference kernels and the fast kernels.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorin::facemesh::rt {

struct OpKind;  // a row of the operator table (operators.h)

struct Activation {
  float min = -__builtin_inff();
  float max = __builtin_inff();
  bool none() const { return min == -__builtin_inff() && max == __builtin_inff(); }
};

struct Tensor {
  std::string name;
  std::vector<int> shape;
  std::size_t elements = 1;
  bool constant = false;
  bool is_int = false;
  std::vector<float> values;        // float constants (float16 widened at load)
  std::vector<std::int32_t> ints;   // int32 constants
  float* data = nullptr;            // constants: values.data(); activations: the arena
  int storage = -1;                 // activation storage slot (shared by reshape aliases)
};

struct Op {
  const OpKind* kind = nullptr;
  std::string label;  // "operator 12 (CONV_2D)", for messages
  std::vector<int> in;
  int out = -1;
  Activation act;

  // Whether this is the builtin operator `code` (operators.h's Builtin).
  bool is(int code) const;

  // Convolution and pooling: window, strides, dilation, explicit padding.
  int kernel_h = 1, kernel_w = 1, stride_h = 1, stride_w = 1, dilation_h = 1, dilation_w = 1;
  int pad_top = 0, pad_bottom = 0, pad_left = 0, pad_right = 0;
  int depth_multiplier = 1;

  // Pad: per-dimension zero padding. StridedSlice: per-dimension start and step
  // over the un-shrunk output shape `slice_shape`.
  std::vector<int> pad_before, pad_after;
  std::vector<int> slice_begin, slice_step, slice_shape;

  int axis = 0;  // Concatenation

  // Landmarks2TransformMatrix
  int left_idx = 0, right_idx = 0;
  float target_rotation = 0, scale_x = 1, scale_y = 1;
  int out_w = 0, out_h = 0;  // also TransformTensorBilinear
  std::vector<int> subset;
};

struct Graph {
  std::vector<Tensor> tensors;
  std::vector<Op> ops;
  std::vector<int> inputs, outputs;
};

}  // namespace quorin::facemesh::rt
