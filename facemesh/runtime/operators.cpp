/*
 * Binds each supported operator code to its check, reference kernel and fast-kernel factory, and
 * looks rows up by code or custom name. Builtin rows are matched by code alone; custom operators
 * share one code and are told apart by name. Rows for aliased and folded outputs carry no kernels,
 * and some computed ones have no fast factory and rely on the reference kernel. The table is
 * constant with static lifetime, so row pointers stay valid for the whole program.
 */
#include "facemesh/runtime/operators.h"

#include "facemesh/runtime/fast_kernels.h"
#include "facemesh/runtime/kernels_ref.h"
#include "facemesh/runtime/op_checks.h"

namespace quorin::facemesh::rt {
namespace {

// clang-format off
constexpr OpKind kOperators[] = {
    {.builtin = kConv2D, .name = "CONV_2D", .optional_input = 2,
     .check = check_conv2d, .reference = ref::conv2d, .fast = fast_convolution},
    {.builtin = kDepthwiseConv2D, .name = "DEPTHWISE_CONV_2D", .optional_input = 2,
     .check = check_depthwise_conv2d, .reference = ref::depthwise_conv2d,
     .fast = fast_depthwise_convolution},
    {.builtin = kAdd, .name = "ADD",
     .check = check_add, .reference = ref::add, .fast = fast_add},
    {.builtin = kMul, .name = "MUL",
     .check = check_mul, .reference = ref::mul, .fast = fast_multiply},
    {.builtin = kPrelu, .name = "PRELU",
     .check = check_prelu, .reference = ref::prelu, .fast = fast_prelu},
    {.builtin = kRelu, .name = "RELU",
     .check = check_relu, .reference = ref::relu},
    {.builtin = kMaxPool2D, .name = "MAX_POOL_2D",
     .check = check_max_pool2d, .reference = ref::max_pool2d, .fast = fast_max_pool},
    {.builtin = kPad, .name = "PAD",
     .check = check_pad, .reference = ref::pad, .fast = fast_pad},
    {.builtin = kReshape, .name = "RESHAPE", .output = Output::InputAlias,
     .check = check_reshape},
    {.builtin = kDequantize, .name = "DEQUANTIZE", .output = Output::Folded,
     .check = check_dequantize},
    {.builtin = kConcatenation, .name = "CONCATENATION",
     .check = check_concatenation, .reference = ref::concatenation},
    {.builtin = kStridedSlice, .name = "STRIDED_SLICE",
     .check = check_strided_slice, .reference = ref::strided_slice},
    {.builtin = kCustom, .name = "Landmarks2TransformMatrix", .custom_version = 2,
     .check = check_landmarks_to_transform_matrix, .reference = ref::landmarks_to_transform_matrix},
    {.builtin = kCustom, .name = "TransformTensorBilinear", .custom_version = 2,
     .check = check_transform_tensor_bilinear, .reference = ref::transform_tensor_bilinear},
    {.builtin = kCustom, .name = "TransformLandmarks", .custom_version = 2,
     .check = check_transform_landmarks, .reference = ref::transform_landmarks},
};
// clang-format on

// Names of builtin operators the runtime does not run, for messages.
struct Named {
  int code;
  const char* name;
};
// Used for error texts alone: an entry here does not make an operator supported, and find_operator
// does not search this list.
constexpr Named kOtherBuiltins[] = {
    {1, "AVERAGE_POOL_2D"}, {9, "FULLY_CONNECTED"}, {14, "LOGISTIC"}, {21, "RELU6"},
    {23, "RESIZE_BILINEAR"}, {25, "SOFTMAX"}, {28, "TANH"}, {39, "TRANSPOSE"},
    {40, "MEAN"}, {41, "SUB"}, {42, "DIV"},
};

}  // namespace

// An operator without a row matches no code. kCustom matches every custom operator, so telling
// those apart needs the row's name.
bool Op::is(int code) const { return kind != nullptr && kind->builtin == code; }

std::span<const OpKind> operator_table() { return kOperators; }

// The custom argument is ignored for builtin codes, which is why builtin_name can pass an empty
// one. The scan is linear over a small table.
const OpKind* find_operator(int builtin, std::string_view custom) {
  for (const OpKind& k : kOperators) {
    if (k.builtin == builtin && (builtin != kCustom || custom == k.name)) return &k;
  }
  return nullptr;
}

std::string builtin_name(int code) {
  // Handled first because an empty custom name matches no row; code 32 would otherwise end up as
  // "builtin operator 32".
  if (code == kCustom) return "CUSTOM";
  if (const OpKind* k = find_operator(code, {})) return k->name;
  for (const Named& n : kOtherBuiltins) {
    if (n.code == code) return n.name;
  }
  return "builtin operator " + std::to_string(code);
}

}  // namespace quorin::facemesh::rt
