#pragma once
// Checking an operator when the model is loaded: its options, its inputs and its
// output shape, against the graph read so far. A check fills in the operator's
// parameters, so the kernels can trust them; any problem throws ModelError
// naming the operator. One check per row of the operator table.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "facemesh/runtime/flatbuffer.h"
#include "facemesh/runtime/flexbuffer.h"
#include "facemesh/runtime/graph.h"

namespace quorin::facemesh::rt {

// An operator as the file states it.
struct RawOp {
  int index = 0;
  int builtin = 0;
  std::string custom;
  int version = 1;
  std::vector<std::int32_t> in, out;
  std::uint8_t options_type = 0;
  std::optional<fb::Table> options;
  std::optional<std::vector<std::uint8_t>> custom_options;
};

class OpCheck {
 public:
  OpCheck(Graph& g, Op& op, const RawOp& raw) : g(g), op(op), raw(raw) {}

  Graph& g;
  Op& op;
  const RawOp& raw;
  flex::Map custom_options;  // custom operators: the decoded option map
  double multiply_adds = 0;  // work per run, for the loader's limit

  [[noreturn]] void fail(const std::string& msg) const;
  // Between min_in and max_in inputs and exactly one output.
  void check_io(std::size_t min_in, std::size_t max_in) const;
  const Tensor& float_input(std::size_t k) const;
  const Tensor& int_constant(std::size_t k) const;
  void expect_shape(const std::vector<int>& shape) const;
  void expect_rank(const Tensor& t, std::size_t rank) const;
  // The builtin options table, which must be of `type`.
  const fb::Table& options(std::uint8_t type) const;
  Activation activation(int code) const;
  int positive(std::int32_t v, const char* what) const;
  // Output size and padding of a window operator along one axis.
  void window(int in, int k, int stride, int dilation, bool same, int& out, int& before,
              int& after) const;
  std::vector<int> broadcast_shape(const Tensor& a, const Tensor& b) const;
  double option_number(const char* key) const;
  int option_int(const char* key, int lo, int hi) const;
};

std::string shape_str(const std::vector<int>& s);

// The checks of the operator table's rows.
void check_conv2d(OpCheck& c);
void check_depthwise_conv2d(OpCheck& c);
void check_add(OpCheck& c);
void check_mul(OpCheck& c);
void check_prelu(OpCheck& c);
void check_relu(OpCheck& c);
void check_max_pool2d(OpCheck& c);
void check_pad(OpCheck& c);
void check_reshape(OpCheck& c);
void check_dequantize(OpCheck& c);
void check_concatenation(OpCheck& c);
void check_strided_slice(OpCheck& c);
void check_landmarks_to_transform_matrix(OpCheck& c);
void check_transform_tensor_bilinear(OpCheck& c);
void check_transform_landmarks(OpCheck& c);

}  // namespace quorin::facemesh::rt
