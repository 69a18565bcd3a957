#pragma once
// The operator table: one row per operator the runtime supports, naming its
// code in the model file, its check (options, inputs, shapes; run once at load),
// its reference kernel and its fast-kernel factory. The loader, the run steps and
// the reference path all go through a row; supporting another operator means
// adding its row and its kernels.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "facemesh/runtime/graph.h"

namespace quorin::facemesh::rt {

class OpCheck;
class FastKernel;

// Builtin operator codes of the model file format.
enum Builtin : int {
  kAdd = 0, kConcatenation = 2, kConv2D = 3, kDepthwiseConv2D = 4, kDequantize = 6,
  kMaxPool2D = 17, kMul = 18, kRelu = 19, kReshape = 22, kCustom = 32, kPad = 34,
  kStridedSlice = 45, kPrelu = 54,
};

// What an operator's output is at run time.
enum class Output {
  Computed,     // written by the operator's kernel into its own storage
  InputAlias,   // the input's storage, reinterpreted (no kernel runs)
  Folded,       // computed once at load into a constant; the operator is dropped
};

struct OpKind {
  int builtin = kCustom;       // code in the model file (kCustom for custom operators)
  const char* name = "";       // builtin name, or the custom operator's code
  int custom_version = 0;      // custom operators: the one version supported
  int optional_input = -1;     // the input that may be absent, or -1
  Output output = Output::Computed;
  // Reads the options, checks the inputs and the output shape, fills in the
  // operator's parameters; throws ModelError naming the problem.
  void (*check)(OpCheck&) = nullptr;
  // Runs the checked operator on the graph's tensors (Output::Computed only).
  void (*reference)(const Op&, Graph&) = nullptr;
  // A fast kernel bound to the graph's current tensor addresses, or nullptr
  // when none fits this operator or this CPU (the reference kernel then runs).
  std::unique_ptr<FastKernel> (*fast)(const Op&, Graph&) = nullptr;
};

std::span<const OpKind> operator_table();

// The row for a builtin code (or, for kCustom, a custom code), or nullptr.
const OpKind* find_operator(int builtin, std::string_view custom);

// The builtin operator's name, also for operators the runtime does not support
// ("builtin operator N" for codes it does not know at all).
std::string builtin_name(int code);

}  // namespace quorin::facemesh::rt
