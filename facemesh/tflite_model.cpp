/*
 * Parses a TFLite flatbuffer into a graph of tensors and operators, checks it, and runs it on the
 * CPU. Loader copies the constants, validates each operator against the shapes declared in the
 * file and yields a Graph; Runtime takes that graph over, groups operators that can run as one
 * kernel, places the activations in one arena and builds a list of steps. These stages depend on
 * this order: lifetimes need the groups, and kernels are handed addresses inside the arena.
 * Afterwards invoke() runs either the reference kernels operator by operator or the steps, both on
 * the same tensor storage.
 */
#include "facemesh/tflite_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <new>

#include "facemesh/flatbuffer.h"
#include "facemesh/flexbuffer.h"
#include "facemesh/kernels_ref.h"
#include "facemesh/kernels_xnn.h"
#include "facemesh/runtime_graph.h"
#include "facemesh/runtime_profile.h"

namespace quorin::facemesh {
namespace {

using rt::Graph;
using rt::Op;
using rt::OpType;
using rt::Tensor;

// Limits that keep a crafted file from asking for absurd amounts of memory or
// work. The face models are far below them.
constexpr std::size_t kMaxRank = 6;
// Besides tensor dimensions this bounds strides, dilations, window sizes and paddings, so that
// sums and products of a few of them, done in 64 bits where needed, cannot overflow.
constexpr std::int64_t kMaxDim = 1 << 20;
// 2^24 elements is 64 MiB of float32 for a single tensor.
constexpr std::size_t kMaxTensorElements = std::size_t{1} << 24;
// 2^26 floats is 256 MiB for all activations together, after storage sharing. Constants are held
// outside the arena and do not count towards it.
constexpr std::size_t kMaxArenaFloats = std::size_t{1} << 26;
// Compared with a running estimate that is summed while the operators are built. It bounds the
// time of one run, which the memory limits alone would not.
constexpr double kMaxMultiplyAdds = 4e9;
constexpr std::size_t kAlignFloats = 16;  // 64-byte alignment inside the arena
// XNNPACK may read up to 16 bytes past the end of its inputs.
constexpr std::size_t kTailFloats = 16;

// TFLite builtin operator codes used here.
enum Builtin : int {
  // The values are fixed by the TFLite schema and compared with numbers read from the file, so
  // they must not be renumbered.
  kAdd = 0, kConcatenation = 2, kConv2D = 3, kDepthwiseConv2D = 4, kDequantize = 6,
  kMaxPool2D = 17, kMul = 18, kRelu = 19, kReshape = 22, kCustom = 32, kPad = 34,
  kStridedSlice = 45, kPrelu = 54,
};

// Covers more operators than build_op can run, so that an error about an unsupported one can still
// name it. Codes without an entry are shown by number.
std::string builtin_name(int code) {
  switch (code) {
    case kAdd: return "ADD";
    case 1: return "AVERAGE_POOL_2D";
    case kConcatenation: return "CONCATENATION";
    case kConv2D: return "CONV_2D";
    case kDepthwiseConv2D: return "DEPTHWISE_CONV_2D";
    case kDequantize: return "DEQUANTIZE";
    case 9: return "FULLY_CONNECTED";
    case 14: return "LOGISTIC";
    case kMaxPool2D: return "MAX_POOL_2D";
    case kMul: return "MUL";
    case kRelu: return "RELU";
    case 21: return "RELU6";
    case kReshape: return "RESHAPE";
    case 23: return "RESIZE_BILINEAR";
    case 25: return "SOFTMAX";
    case 28: return "TANH";
    case kCustom: return "CUSTOM";
    case kPad: return "PAD";
    case 39: return "TRANSPOSE";
    case 40: return "MEAN";
    case 41: return "SUB";
    case 42: return "DIV";
    case kStridedSlice: return "STRIDED_SLICE";
    case kPrelu: return "PRELU";
    default: return "builtin operator " + std::to_string(code);
  }
}

// TFLite tensor types.
enum TensorType : std::int8_t { kFloat32 = 0, kFloat16 = 1, kInt32 = 2 };

// Builtin option table kinds (the union's type tags).
enum OptionsType : std::uint8_t {
  // These tags also come from the schema. A tag says which table the options union holds, and
  // options() compares it before fields are read, because field numbers mean different things in
  // different tables.
  kConv2DOptions = 1, kDepthwiseConv2DOptions = 2, kPool2DOptions = 5,
  kConcatenationOptions = 10, kAddOptions = 11, kReshapeOptions = 17, kMulOptions = 21,
  kPadOptions = 22, kStridedSliceOptions = 32,
};

// Widens an IEEE half to a float by moving bit fields, which is exact because each half value has
// a float counterpart. The exponent bias goes from 15 to 127, hence the 112 added below: 0x3c00
// has exponent 15, which becomes 127 with a zero mantissa, giving 0x3f800000, or 1.0.
float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = (h & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1f;
  std::uint32_t mant = h & 0x3ffu;
  std::uint32_t bits;
  if (exp == 0x1f) {
    bits = sign | 0x7f800000u | (mant << 13);  // inf / NaN
  } else if (exp != 0) {
    bits = sign | ((exp + 112) << 23) | (mant << 13);
  } else if (mant == 0) {
    // Keeps the sign, so negative zero stays negative zero.
    bits = sign;
  } else {  // subnormal: normalise
    // A subnormal half has no implicit leading one, but is a normal number as a float. The
    // mantissa is shifted until bit 10 is set and the exponent drops by one per shift. For 0x0001
    // that takes ten shifts, so e ends at 103 and the value is 2^(103-127) = 2^-24. The loop ends
    // because a zero mantissa was handled above.
    std::uint32_t e = 113;
    while ((mant & 0x400u) == 0) {
      mant <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mant & 0x3ffu) << 13);
  }
  // memcpy reinterprets the bits without breaking the aliasing rules, as a pointer cast would.
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// One entry of the model's operator code table. Operators refer to entries by index, so many
// operators can share one.
struct OpCode {
  int builtin = 0;
  std::string custom;
  int version = 1;
};

// An operator as it stands in the file, before its meaning is checked. The indices in `in` and
// `out` are still unverified, and -1 in `in` marks an optional input that was left out. build_op
// turns it into an Op.
struct RawOp {
  int index;
  OpCode code;
  std::vector<std::int32_t> in, out;
  std::uint8_t options_type = 0;
  std::optional<fb::Table> options;
  std::optional<std::vector<std::uint8_t>> custom_options;
};

// Reads the file in one pass and refuses it with a ModelError at the first problem. The kernels
// receive operators whose indices, shapes and options have passed these checks, so a new operator
// needs its own checks here before it reaches them.
class Loader {
 public:
  explicit Loader(std::span<const std::uint8_t> bytes) : buf_(bytes) {}

  // Works from tables to operators: opcodes and tensors must be read first because the later steps
  // check indices against them. The result is moved out of g_, so a Loader can be used for one
  // load.
  Graph load() {
    const fb::Table model = fb::Table::root(&buf_, "model");
    // The first argument of these accessors is the field's number in the schema table; for a
    // scalar the second is the value used when the field is absent.
    const auto version = model.scalar<std::uint32_t>(0, 0, "version");
    if (version != 3) {
      throw ModelError("model: unsupported schema version " + std::to_string(version) +
                       " (expected 3)");
    }
    read_opcodes(model);
    const auto subgraphs = model.vector(2, 4, "subgraphs");
    if (!subgraphs || subgraphs->size() == 0) throw ModelError("model: no subgraph");
    const auto buffers = model.vector(4, 4, "buffers");
    if (!buffers) throw ModelError("model: no buffers");
    // The first subgraph is the one that gets built; further ones are ignored.
    const fb::Table sg = subgraphs->table(0);
    read_tensors(sg, *buffers);
    g_.inputs = checked_indices(sg, 1, "inputs");
    g_.outputs = checked_indices(sg, 2, "outputs");
    if (g_.inputs.empty() || g_.outputs.empty()) {
      throw ModelError("model: the graph has no inputs or no outputs");
    }
    defined_.assign(g_.tensors.size(), false);
    // Seeds the bookkeeping of which tensors hold a value: constants from the start, then the
    // graph inputs, then each operator's output as it is built.
    for (std::size_t i = 0; i < g_.tensors.size(); ++i) defined_[i] = g_.tensors[i].constant;
    for (int i : g_.inputs) {
      Tensor& t = g_.tensors[i];
      if (t.constant || t.is_int) {
        throw ModelError("model: input tensor '" + t.name + "' is not a float activation");
      }
      defined_[i] = true;
    }
    const auto ops = sg.vector(3, 4, "operators");
    if (!ops) throw ModelError("model: no operators");
    // Operators are built in file order, and build_op refuses one that reads a tensor without a
    // value. The file order is thereby proven to be a valid execution order, so the runtime needs
    // no sorting of its own.
    for (std::uint32_t i = 0; i < ops->size(); ++i) build_op(read_op(ops->table(i), i));
    for (int i : g_.outputs) {
      // An output may be a constant or even an input; what matters is that something gives it a
      // value.
      if (!defined_[i]) {
        throw ModelError("model: output tensor '" + g_.tensors[i].name + "' is never computed");
      }
      if (g_.tensors[i].is_int) {
        throw ModelError("model: output tensor '" + g_.tensors[i].name + "' is not float");
      }
    }
    // Checked once at the end, since the sum is a double and cannot wrap around however large the
    // operators are.
    if (multiply_adds_ > kMaxMultiplyAdds) {
      throw ModelError("model: needs more than " + std::to_string(kMaxMultiplyAdds) +
                       " multiply-adds per run");
    }
    return std::move(g_);
  }

 private:
  void read_opcodes(const fb::Table& model) {
    const auto codes = model.vector(1, 4, "operator_codes");
    if (!codes) throw ModelError("model: no operator codes");
    for (std::uint32_t i = 0; i < codes->size(); ++i) {
      const fb::Table t = codes->table(i);
      OpCode c;
      // The builtin code lives in a deprecated int8 field (codes below 127) and in
      // a newer int32 field; the larger of the two is the real one.
      const int deprecated = t.scalar<std::int8_t>(0, 0, "deprecated_builtin_code");
      const int current = t.scalar<std::int32_t>(3, 0, "builtin_code");
      c.builtin = std::max(deprecated, current);
      // A missing name becomes empty, which matters for custom operators alone; custom() then
      // rejects it as unsupported.
      c.custom = t.string(1, "custom_code").value_or("");
      c.version = t.scalar<std::int32_t>(2, 1, "version");
      codes_.push_back(std::move(c));
    }
  }

  // Fills g_.tensors in file order, so positions match the tensor indices used by operators. A
  // tensor whose buffer holds data becomes a constant with its own copy; one without data is an
  // activation and gets its storage later, from plan_memory.
  void read_tensors(const fb::Table& sg, const fb::Vector& buffers) {
    const auto tensors = sg.vector(0, 4, "tensors");
    if (!tensors) throw ModelError("model: no tensors");
    g_.tensors.resize(tensors->size());
    for (std::uint32_t i = 0; i < tensors->size(); ++i) {
      const fb::Table t = tensors->table(i);
      Tensor& out = g_.tensors[i];
      out.name = t.string(3, "name").value_or("");
      // Gives unnamed tensors a label so that error messages can still point at them.
      if (out.name.empty()) out.name = "#" + std::to_string(i);
      const std::string what = "tensor '" + out.name + "'";
      if (auto shape = t.vector(0, 4, "shape")) {
        if (shape->size() > kMaxRank) {
          throw ModelError(what + ": rank " + std::to_string(shape->size()) + " is too large");
        }
        for (std::int32_t d : shape->ints()) {
          // Zero and negative sizes are refused, which rules out dynamic dimensions and lets later
          // code divide by a dimension.
          if (d < 1 || d > kMaxDim) {
            throw ModelError(what + ": invalid dimension " + std::to_string(d));
          }
          out.shape.push_back(d);
          out.elements *= static_cast<std::size_t>(d);
          // Tested after each factor rather than at the end: the product is at most 2^24 before a
          // step and a dimension at most 2^20, so the largest intermediate value is 2^44 and
          // cannot overflow 64 bits.
          if (out.elements > kMaxTensorElements) throw ModelError(what + ": too large");
        }
      }
      const auto type = t.scalar<std::int8_t>(1, kFloat32, "type");
      const auto buffer = t.scalar<std::uint32_t>(2, 0, "buffer");
      if (buffer >= buffers.size()) {
        throw ModelError(what + ": buffer index " + std::to_string(buffer) + " out of range");
      }
      const fb::Table b = buffers.table(buffer);
      // Large models can keep tensor data after the flatbuffer and store its offset here. Values 0
      // and 1 are taken as meaning that no such data exists.
      if (b.scalar<std::uint64_t>(1, 0, "offset") > 1) {
        throw ModelError(what + ": data stored outside the flatbuffer is not supported");
      }
      std::span<const std::uint8_t> data;
      if (auto d = b.vector(0, 1, "data")) data = d->bytes();
      if (type != kFloat32 && type != kFloat16 && type != kInt32) {
        throw ModelError(what + ": unsupported tensor type " + std::to_string(type));
      }
      // No data means the tensor is computed at run time. The kernels work on float32, so other
      // types are accepted for constants alone.
      if (data.empty()) {
        if (type != kFloat32) throw ModelError(what + ": a non-constant tensor must be float32");
        continue;
      }
      const std::size_t width = type == kFloat16 ? 2 : 4;
      // An exact match is required because the copies below take their length from the data and
      // their destination size from the shape. A float16 tensor of shape [1,1,1,32] must hold 64
      // bytes, a float32 one 128.
      if (data.size() != out.elements * width) {
        throw ModelError(what + ": holds " + std::to_string(data.size()) + " bytes, its shape needs " +
                         std::to_string(out.elements * width));
      }
      out.constant = true;
      if (type == kInt32) {
        out.is_int = true;
        out.ints.resize(out.elements);
        // Copied byte for byte, which relies on a little-endian host, the byte order flatbuffers
        // use.
        std::memcpy(out.ints.data(), data.data(), data.size());
      } else {
        // The zero-filled tail keeps vector reads past the last element inside this allocation.
        out.values.assign(out.elements + kTailFloats, 0.0f);
        if (type == kFloat32) {
          std::memcpy(out.values.data(), data.data(), data.size());
        } else {
          // Half floats are widened at load time, so nothing after this point sees the type.
          // memcpy is used because the bytes need not be aligned for a 16-bit read.
          for (std::size_t k = 0; k < out.elements; ++k) {
            std::uint16_t h;
            std::memcpy(&h, data.data() + 2 * k, 2);
            out.values[k] = half_to_float(h);
          }
        }
        // Points into the tensor's own vector. This holds while the vector is neither resized nor
        // reassigned; moving the graph keeps it valid because a moved vector keeps its heap block.
        out.data = out.values.data();
      }
    }
  }

  // Reads a list of tensor indices and checks each against the tensors read so far, so
  // read_tensors must have run. A missing list gives an empty result, which load() then rejects.
  std::vector<int> checked_indices(const fb::Table& t, int field, const char* name) {
    std::vector<int> out;
    if (auto v = t.vector(field, 4, name)) {
      for (std::int32_t i : v->ints()) {
        if (i < 0 || static_cast<std::size_t>(i) >= g_.tensors.size()) {
          throw ModelError(std::string("model: ") + name + ": tensor index " + std::to_string(i) +
                           " out of range");
        }
        out.push_back(i);
      }
    }
    return out;
  }

  // Copies the fields out of the operator table. The opcode index is checked here because it is
  // used at once; tensor indices are left to build_op, which can name the operator in its message.
  RawOp read_op(const fb::Table& t, std::uint32_t index) {
    RawOp op;
    op.index = static_cast<int>(index);
    const auto code = t.scalar<std::uint32_t>(0, 0, "opcode_index");
    if (code >= codes_.size()) {
      throw ModelError("operator " + std::to_string(index) + ": opcode index " +
                       std::to_string(code) + " out of range");
    }
    op.code = codes_[code];
    if (auto v = t.vector(1, 4, "inputs")) op.in = v->ints();
    if (auto v = t.vector(2, 4, "outputs")) op.out = v->ints();
    op.options_type = t.scalar<std::uint8_t>(3, 0, "builtin_options_type");
    op.options = t.table(4, "builtin_options");
    if (auto v = t.vector(5, 1, "custom_options")) {
      auto b = v->bytes();
      op.custom_options.emplace(b.begin(), b.end());
    }
    return op;
  }

  // --- operator construction and validation --------------------------------

  [[noreturn]] static void fail(const Op& op, const std::string& msg) {
    throw ModelError(op.label + ": " + msg);
  }

  static std::string shape_str(const std::vector<int>& s) {
    std::string r = "[";
    for (std::size_t i = 0; i < s.size(); ++i) r += (i ? "," : "") + std::to_string(s[i]);
    return r + "]";
  }

  // Accepts activations as well as constants. Index k must exist and must not be -1: check_io and
  // the missing-input test in build_op ensure this, and conv tests its optional bias first.
  const Tensor& float_input(const Op& op, std::size_t k) {
    const Tensor& t = g_.tensors[op.in[k]];
    if (t.is_int) fail(op, "input '" + t.name + "' must be float");
    return t;
  }
  // For inputs that decide shapes, such as paddings and slice bounds. They have to be constant
  // because output shapes are checked while loading.
  const Tensor& int_constant(const Op& op, std::size_t k) {
    const Tensor& t = g_.tensors[op.in[k]];
    if (!t.is_int || !t.constant) fail(op, "input '" + t.name + "' must be a constant int32 tensor");
    return t;
  }
  // Compares the shape computed from the inputs with the one the file declares for the output. The
  // arena reserves space by the declared shape, so a mismatch would let a kernel write beyond its
  // slot.
  void expect_shape(const Op& op, const std::vector<int>& shape) {
    const Tensor& y = g_.tensors[op.out];
    if (y.shape != shape) {
      fail(op, "output '" + y.name + "' has shape " + shape_str(y.shape) + ", expected " +
                   shape_str(shape));
    }
  }
  void expect_rank(const Op& op, const Tensor& t, std::size_t rank) {
    if (t.shape.size() != rank) {
      fail(op, "tensor '" + t.name + "' has shape " + shape_str(t.shape) + ", expected rank " +
                   std::to_string(rank));
    }
  }
  // Returns a reference into raw, valid as long as the raw operator lives.
  const fb::Table& options(const Op& op, const RawOp& raw, std::uint8_t type) {
    if (!raw.options) fail(op, "missing options");
    if (raw.options_type != type) {
      fail(op, "options of type " + std::to_string(raw.options_type) + ", expected " +
                   std::to_string(type));
    }
    return *raw.options;
  }
  // Translates a fused activation code into a clamp range. Code 1 sets the lower bound to 0, code
  // 2 clamps to [-1, 1], code 3 to [0, 6], and code 0 leaves the default range.
  static rt::Activation activation(const Op& op, int code) {
    rt::Activation a;
    switch (code) {
      case 0: break;
      case 1: a.min = 0; break;
      case 2: a.min = -1; a.max = 1; break;
      case 3: a.min = 0; a.max = 6; break;
      default: fail(op, "unsupported fused activation " + std::to_string(code));
    }
    return a;
  }
  // Callers pass 0 as the default for strides and filter sizes, so an absent field fails here,
  // while an absent dilation defaults to 1 and passes.
  static int positive(const Op& op, std::int32_t v, const char* what) {
    if (v < 1 || v > kMaxDim) fail(op, std::string("invalid ") + what + " " + std::to_string(v));
    return v;
  }

  // Output size and padding of a window op along one axis.
  static void window(const Op& op, int in, int k, int stride, int dilation, bool same, int& out,
                     int& before, int& after) {
    // The span of input covered by the dilated window: k = 3 with dilation 2 covers 5 elements. It
    // is computed in 64 bits, since both factors can reach 2^20.
    const std::int64_t eff = std::int64_t{k - 1} * dilation + 1;
    if (eff > kMaxDim) fail(op, "window too large");
    if (same) {
      // With same padding the output is the input size divided by the stride, rounded up, and the
      // padding is whatever the last window still lacks. For in = 128, k = 3, stride 2: out = 64,
      // total = 63*2 + 3 - 128 = 1.
      out = static_cast<int>((std::int64_t{in} + stride - 1) / stride);
      const std::int64_t total =
          std::max<std::int64_t>(std::int64_t{out - 1} * stride + eff - in, 0);
      // An odd total puts the extra element at the end, as TFLite does; a total of 1 gives 0
      // before and 1 after.
      before = static_cast<int>(total / 2);
      after = static_cast<int>(total - total / 2);
    } else {
      // Without padding a window has to fit at least once, otherwise the size below would not be
      // positive. For in = 128, k = 3, stride 2 the result is 125/2 + 1 = 63.
      if (eff > in) fail(op, "window larger than the input");
      out = static_cast<int>((in - eff) / stride + 1);
      before = after = 0;
    }
  }

  // Each builder calls this before touching its inputs or op.out, because it is what guarantees
  // that they exist.
  void check_io(const Op& op, const RawOp& raw, std::size_t min_in, std::size_t max_in) {
    if (raw.in.size() < min_in || raw.in.size() > max_in) {
      fail(op, "has " + std::to_string(raw.in.size()) + " inputs");
    }
    if (raw.out.size() != 1) fail(op, "has " + std::to_string(raw.out.size()) + " outputs");
  }

  // Lines the shapes up at their last dimension and treats missing leading dimensions as 1. Two
  // sizes fit if they are equal or one of them is 1, so [1,8,8,16] with [16] gives [1,8,8,16].
  static std::vector<int> broadcast_shape(const Op& op, const Tensor& a, const Tensor& b) {
    const std::size_t r = std::max(a.shape.size(), b.shape.size());
    std::vector<int> s(r, 1);
    for (std::size_t i = 0; i < r; ++i) {
      const int da = i < a.shape.size() ? a.shape[a.shape.size() - 1 - i] : 1;
      const int db = i < b.shape.size() ? b.shape[b.shape.size() - 1 - i] : 1;
      if (da != db && da != 1 && db != 1) {
        fail(op, "shapes " + shape_str(a.shape) + " and " + shape_str(b.shape) + " do not broadcast");
      }
      s[r - 1 - i] = std::max(da, db);
    }
    return s;
  }

  // Checks what all operators share, then hands over to the builder for the type. Only after the
  // builder returns is the output marked as defined and the operator stored, so an operator cannot
  // read its own output.
  void build_op(const RawOp& raw) {
    Op op;
    const OpCode& code = raw.code;
    std::string name = code.builtin == kCustom ? code.custom : builtin_name(code.builtin);
    op.label = "operator " + std::to_string(raw.index) + " (" + name + ")";
    for (std::int32_t i : raw.in) {
      if (i == -1) {
        op.in.push_back(-1);
        continue;
      }
      if (i < 0 || static_cast<std::size_t>(i) >= g_.tensors.size()) {
        fail(op, "tensor index " + std::to_string(i) + " out of range");
      }
      if (!defined_[i]) fail(op, "reads tensor '" + g_.tensors[i].name + "' before it is computed");
      op.in.push_back(i);
    }
    for (std::int32_t i : raw.out) {
      if (i < 0 || static_cast<std::size_t>(i) >= g_.tensors.size()) {
        fail(op, "tensor index " + std::to_string(i) + " out of range");
      }
      // Each tensor gets its value from one place. This also stops operators from overwriting
      // constants and graph inputs, and lets the runtime keep a single producer per tensor.
      if (defined_[i]) {
        fail(op, "writes tensor '" + g_.tensors[i].name + "', which already has a value");
      }
    }
    for (std::size_t k = 0; k < op.in.size(); ++k) {
      // Only a convolution's bias may be absent.
      if (op.in[k] == -1 && !(k == 2 && (code.builtin == kConv2D || code.builtin == kDepthwiseConv2D))) {
        fail(op, "input " + std::to_string(k) + " is missing");
      }
    }
    // Handled before the switch because it leaves no operator behind: the result is computed now,
    // and the early return skips the push to g_.ops.
    if (code.builtin == kDequantize) {
      check_io(op, raw, 1, 1);
      dequantize(op, raw.out[0]);
      return;
    }
    // With any other number of outputs op.out stays unset, and check_io in the builder rejects the
    // operator before it is used.
    if (raw.out.size() == 1) op.out = raw.out[0];
    switch (code.builtin) {
      case kConv2D: conv(op, raw, false); break;
      case kDepthwiseConv2D: conv(op, raw, true); break;
      case kAdd:
      case kMul:
      case kPrelu: binary(op, raw); break;
      case kRelu: {
        check_io(op, raw, 1, 1);
        op.type = OpType::Relu;
        // A standalone RELU is expressed as a clamp with lower bound 0, the same form as a fused
        // activation, which lets the runtime merge it into the operator before it.
        op.act.min = 0;
        expect_shape(op, float_input(op, 0).shape);
        break;
      }
      case kMaxPool2D: max_pool(op, raw); break;
      case kPad: pad(op, raw); break;
      case kReshape: {
        // The target shape is taken from the output tensor, so a second input that repeats it is
        // accepted but not read. The element counts must agree because the output will share the
        // input's storage.
        check_io(op, raw, 1, 2);
        op.type = OpType::Reshape;
        const Tensor& x = float_input(op, 0);
        if (x.elements != g_.tensors[op.out].elements) {
          fail(op, "cannot reshape " + shape_str(x.shape) + " to " +
                       shape_str(g_.tensors[op.out].shape));
        }
        break;
      }
      case kConcatenation: concatenation(op, raw); break;
      case kStridedSlice: strided_slice(op, raw); break;
      case kCustom: custom(op, raw); break;
      default: throw ModelError(op.label + ": unsupported operator " + name);
    }
    defined_[op.out] = true;
    g_.ops.push_back(std::move(op));
  }

  // Turns a constant such as float16 weights into a float constant at load time. read_tensors has
  // already widened the values, so a copy is enough. Consumers then see constant weights, which
  // conv insists on.
  void dequantize(const Op& op, int out) {
    const Tensor& x = g_.tensors[op.in[0]];
    Tensor& y = g_.tensors[out];
    if (!x.constant || x.is_int) fail(op, "only constant float tensors can be dequantized");
    if (x.shape != y.shape) fail(op, "output shape differs from the input's");
    // Folded: the output becomes a constant holding the widened values.
    y.constant = true;
    y.values = x.values;
    y.data = y.values.data();
    // Set here because build_op returns before reaching its own assignment.
    defined_[out] = true;
  }

  // Serves both convolution types. Plain weights are [out, h, w, in] and depthwise ones [1, h, w,
  // in * multiplier], so the output channels come from the first or the last dimension
  // respectively.
  void conv(Op& op, const RawOp& raw, bool depthwise) {
    check_io(op, raw, 2, 3);
    op.type = depthwise ? OpType::DepthwiseConv2D : OpType::Conv2D;
    const fb::Table& o =
        options(op, raw, depthwise ? kDepthwiseConv2DOptions : kConv2DOptions);
    // Value 0 is same padding, also when the field is absent; any other value is treated as valid
    // padding.
    const bool same = o.scalar<std::int8_t>(0, 0, "padding") == 0;
    op.stride_w = positive(op, o.scalar<std::int32_t>(1, 0, "stride_w"), "stride");
    op.stride_h = positive(op, o.scalar<std::int32_t>(2, 0, "stride_h"), "stride");
    // The depthwise options table has this extra field at position 3, which shifts the activation
    // and dilation fields after it by one.
    const int dm = depthwise ? o.scalar<std::int32_t>(3, 0, "depth_multiplier") : 0;
    op.act = activation(op, o.scalar<std::int8_t>(depthwise ? 4 : 3, 0, "fused_activation_function"));
    op.dilation_w = positive(op, o.scalar<std::int32_t>(depthwise ? 5 : 4, 1, "dilation_w_factor"), "dilation");
    op.dilation_h = positive(op, o.scalar<std::int32_t>(depthwise ? 6 : 5, 1, "dilation_h_factor"), "dilation");

    const Tensor& x = float_input(op, 0);
    const Tensor& w = float_input(op, 1);
    expect_rank(op, x, 4);
    expect_rank(op, w, 4);
    if (!w.constant) fail(op, "weights must be constant");
    const int c = x.shape[3];
    int out_c;
    if (depthwise) {
      if (w.shape[0] != 1 || w.shape[3] % c != 0) {
        fail(op, "weights " + shape_str(w.shape) + " do not fit input channels " + std::to_string(c));
      }
      // The weights decide the multiplier: 32 weight channels over 16 input channels give 2. The
      // value from the options is compared only when it is positive.
      op.depth_multiplier = w.shape[3] / c;
      if (dm > 0 && dm != op.depth_multiplier) fail(op, "depth multiplier disagrees with the weights");
      out_c = w.shape[3];
    } else {
      if (w.shape[3] != c) {
        fail(op, "weights " + shape_str(w.shape) + " do not fit input channels " + std::to_string(c));
      }
      out_c = w.shape[0];
    }
    op.kernel_h = w.shape[1];
    op.kernel_w = w.shape[2];
    if (op.in.size() > 2 && op.in[2] >= 0) {
      const Tensor& b = float_input(op, 2);
      // The bias is judged by its element count, not its rank, so [32] and [1,1,1,32] are both
      // accepted for 32 output channels.
      if (!b.constant || b.elements != static_cast<std::size_t>(out_c)) {
        fail(op, "bias must be a constant of " + std::to_string(out_c) + " values");
      }
    }
    int oh, ow;
    window(op, x.shape[1], op.kernel_h, op.stride_h, op.dilation_h, same, oh, op.pad_top, op.pad_bottom);
    window(op, x.shape[2], op.kernel_w, op.stride_w, op.dilation_w, same, ow, op.pad_left, op.pad_right);
    expect_shape(op, {x.shape[0], oh, ow, out_c});
    // Each output value costs one multiply-add per kernel element, times the input channels unless
    // depthwise. A 64x64x16 output with a 3x3 kernel over 3 channels costs 65536 * 27 = 1,769,472.
    multiply_adds_ += static_cast<double>(g_.tensors[op.out].elements) * op.kernel_h * op.kernel_w *
                      (depthwise ? 1 : c);
  }

  // Covers ADD, MUL and PRELU, which share the broadcasting rule; for PRELU the second input holds
  // the slopes. Missing options on ADD or MUL mean no fused activation.
  void binary(Op& op, const RawOp& raw) {
    check_io(op, raw, 2, 2);
    const int b = raw.code.builtin;
    op.type = b == kAdd ? OpType::Add : b == kMul ? OpType::Mul : OpType::Prelu;
    if (b != kPrelu && raw.options) {
      if (raw.options_type != (b == kAdd ? kAddOptions : kMulOptions)) {
        fail(op, "options of type " + std::to_string(raw.options_type));
      }
      op.act = activation(op, raw.options->scalar<std::int8_t>(0, 0, "fused_activation_function"));
    }
    const Tensor& x = float_input(op, 0);
    const Tensor& y = float_input(op, 1);
    expect_shape(op, broadcast_shape(op, x, y));
    multiply_adds_ += static_cast<double>(g_.tensors[op.out].elements);
  }

  // Follows the same steps as conv, with the window size taken from the options instead of from
  // weights and dilation fixed at 1. Channels pass through unchanged.
  void max_pool(Op& op, const RawOp& raw) {
    check_io(op, raw, 1, 1);
    op.type = OpType::MaxPool2D;
    const fb::Table& o = options(op, raw, kPool2DOptions);
    const bool same = o.scalar<std::int8_t>(0, 0, "padding") == 0;
    op.stride_w = positive(op, o.scalar<std::int32_t>(1, 0, "stride_w"), "stride");
    op.stride_h = positive(op, o.scalar<std::int32_t>(2, 0, "stride_h"), "stride");
    op.kernel_w = positive(op, o.scalar<std::int32_t>(3, 0, "filter_width"), "filter size");
    op.kernel_h = positive(op, o.scalar<std::int32_t>(4, 0, "filter_height"), "filter size");
    op.act = activation(op, o.scalar<std::int8_t>(5, 0, "fused_activation_function"));
    const Tensor& x = float_input(op, 0);
    expect_rank(op, x, 4);
    int oh, ow;
    window(op, x.shape[1], op.kernel_h, op.stride_h, 1, same, oh, op.pad_top, op.pad_bottom);
    window(op, x.shape[2], op.kernel_w, op.stride_w, 1, same, ow, op.pad_left, op.pad_right);
    expect_shape(op, {x.shape[0], oh, ow, x.shape[3]});
    multiply_adds_ += static_cast<double>(g_.tensors[op.out].elements) * op.kernel_h * op.kernel_w;
  }

  // The paddings tensor has one (before, after) row per input dimension. For input [1,16,16,32], a
  // last row of (0, 32) and zeros elsewhere gives [1,16,16,64].
  void pad(Op& op, const RawOp& raw) {
    check_io(op, raw, 2, 2);
    op.type = OpType::Pad;
    const Tensor& x = float_input(op, 0);
    const Tensor& p = int_constant(op, 1);
    const std::size_t r = x.shape.size();
    if (p.shape != std::vector<int>{static_cast<int>(r), 2}) {
      fail(op, "paddings " + shape_str(p.shape) + " do not fit input " + shape_str(x.shape));
    }
    std::vector<int> shape(r);
    for (std::size_t d = 0; d < r; ++d) {
      const std::int32_t a = p.ints[2 * d], b = p.ints[2 * d + 1];
      if (a < 0 || b < 0 || a > kMaxDim || b > kMaxDim) fail(op, "invalid padding");
      op.pad_before.push_back(a);
      op.pad_after.push_back(b);
      shape[d] = x.shape[d] + a + b;
    }
    expect_shape(op, shape);
  }

  // The inputs must agree in rank and in all dimensions except the axis, whose sizes are added up.
  // A negative axis counts from the end, so -1 on rank 4 means 3.
  void concatenation(Op& op, const RawOp& raw) {
    check_io(op, raw, 1, 1 << 16);
    op.type = OpType::Concatenation;
    const fb::Table& o = options(op, raw, kConcatenationOptions);
    int axis = o.scalar<std::int32_t>(0, 0, "axis");
    op.act = activation(op, o.scalar<std::int8_t>(1, 0, "fused_activation_function"));
    const Tensor& first = float_input(op, 0);
    const int r = static_cast<int>(first.shape.size());
    if (axis < 0) axis += r;
    if (axis < 0 || axis >= r) fail(op, "axis out of range");
    op.axis = axis;
    std::vector<int> shape = first.shape;
    shape[axis] = 0;
    for (std::size_t k = 0; k < op.in.size(); ++k) {
      const Tensor& t = float_input(op, k);
      if (t.shape.size() != first.shape.size()) fail(op, "inputs differ in rank");
      for (int d = 0; d < r; ++d) {
        if (d != axis && t.shape[d] != first.shape[d]) {
          fail(op, "input " + shape_str(t.shape) + " does not fit " + shape_str(first.shape));
        }
      }
      shape[axis] += t.shape[axis];
      // Tested inside the loop so that the int sum stays small even with very many inputs.
      if (shape[axis] > kMaxDim) fail(op, "output too large");
    }
    expect_shape(op, shape);
  }

  // Resolves begin, end, stride and the masks into a start, a step and a count per input
  // dimension, so the kernel does not need to know the masks. In each mask, bit d belongs to
  // dimension d.
  void strided_slice(Op& op, const RawOp& raw) {
    check_io(op, raw, 4, 4);
    op.type = OpType::StridedSlice;
    const fb::Table& o = options(op, raw, kStridedSliceOptions);
    const auto begin_mask = o.scalar<std::int32_t>(0, 0, "begin_mask");
    const auto end_mask = o.scalar<std::int32_t>(1, 0, "end_mask");
    const auto ellipsis_mask = o.scalar<std::int32_t>(2, 0, "ellipsis_mask");
    const auto new_axis_mask = o.scalar<std::int32_t>(3, 0, "new_axis_mask");
    const auto shrink_mask = o.scalar<std::int32_t>(4, 0, "shrink_axis_mask");
    const bool offset = o.scalar<std::uint8_t>(5, 0, "offset") != 0;
    if (ellipsis_mask != 0 || new_axis_mask != 0 || offset) {
      fail(op, "ellipsis, new-axis and offset slicing are not supported");
    }
    const Tensor& x = float_input(op, 0);
    const Tensor& tb = int_constant(op, 1);
    const Tensor& te = int_constant(op, 2);
    const Tensor& ts = int_constant(op, 3);
    const std::size_t r = x.shape.size();
    if (tb.elements != r || te.elements != r || ts.elements != r) {
      fail(op, "begin, end and strides must have one value per input dimension");
    }
    std::vector<int> shape;
    for (std::size_t d = 0; d < r; ++d) {
      const std::int64_t size = x.shape[d];
      const std::int64_t s = ts.ints[d];
      if (s == 0 || s < -kMaxDim || s > kMaxDim) fail(op, "invalid stride");
      // Turns a bound from the file into a position. A masked bound means the far edge in the
      // direction of travel. Going backwards, the end position -1 means just before element 0,
      // hence the different clamp range. A -1 in the file is not that: with size 10 it becomes 9.
      auto resolve = [&](std::int64_t v, bool masked, bool is_begin) {
        if (masked) return is_begin ? (s > 0 ? 0 : size - 1) : (s > 0 ? size : -1);
        if (v < 0) v += size;
        return s > 0 ? std::clamp<std::int64_t>(v, 0, size) : std::clamp<std::int64_t>(v, -1, size - 1);
      };
      std::int64_t b = resolve(tb.ints[d], (begin_mask >> d) & 1, true);
      std::int64_t e = resolve(te.ints[d], (end_mask >> d) & 1, false);
      std::int64_t step = s;
      const bool shrink = (shrink_mask >> d) & 1;
      // A shrunk dimension picks the single element at begin and disappears from the output. Its
      // begin mask, end and stride are ignored, and an index outside the input is an error instead
      // of being clamped.
      if (shrink) {
        std::int64_t v = tb.ints[d];
        if (v < 0) v += size;
        if (v < 0 || v >= size) fail(op, "shrink index out of range");
        b = v;
        e = v + 1;
        step = 1;
      }
      // Counts the visited elements, rounding up. From 1 to 10 by 3 it is (9 + 2) / 3 = 3, the
      // elements 1, 4 and 7; from 9 to -1 by -2 it is 11 / 2 = 5. Bounds that do not run in the
      // stride's direction give less than 1.
      const std::int64_t len = step > 0 ? (e - b + step - 1) / step : (b - e + (-step) - 1) / (-step);
      if (len < 1) fail(op, "empty slice");
      // These lists keep the rank of the input, with a count of 1 for shrunk dimensions; the
      // output shape alone leaves those out.
      op.slice_begin.push_back(static_cast<int>(b));
      op.slice_step.push_back(static_cast<int>(step));
      op.slice_shape.push_back(static_cast<int>(len));
      if (!shrink) shape.push_back(static_cast<int>(len));
    }
    expect_shape(op, shape);
  }

  // --- custom operators ------------------------------------------------------

  static double option_number(const Op& op, const flex::Map& m, const char* key) {
    // Has no default: the operator is refused when the option is missing, not a number, infinite
    // or NaN.
    auto it = m.find(key);
    if (it == m.end()) fail(op, std::string("option '") + key + "' is missing");
    if (!it->second.is_number()) fail(op, std::string("option '") + key + "' is not a number");
    if (!std::isfinite(it->second.number)) fail(op, std::string("option '") + key + "' is not finite");
    return it->second.number;
  }
  // Reads a whole number within [lo, hi]. Range and fraction are checked before the cast, since
  // converting a double that does not fit an int is undefined.
  static int option_int(const Op& op, const flex::Map& m, const char* key, int lo, int hi) {
    const double v = option_number(op, m, key);
    if (!(v >= lo && v <= hi) || v != std::floor(v)) {
      fail(op, std::string("option '") + key + "' = " + std::to_string(v) + " is out of range");
    }
    return static_cast<int>(v);
  }

  // Handles the three custom operators that have kernels. Their options are stored as a FlexBuffer
  // map instead of a schema table; without options the map stays empty, and the first required
  // option then fails.
  void custom(Op& op, const RawOp& raw) {
    const std::string& name = raw.code.custom;
    const bool l2tm = name == "Landmarks2TransformMatrix";
    const bool ttb = name == "TransformTensorBilinear";
    const bool tl = name == "TransformLandmarks";
    if (!l2tm && !ttb && !tl) throw ModelError(op.label + ": unsupported custom operator " + name);
    if (raw.code.version != 2) {
      fail(op, "unsupported version " + std::to_string(raw.code.version) + " (expected 2)");
    }
    flex::Map m;
    if (raw.custom_options) m = flex::decode_map(*raw.custom_options, op.label);
    if (l2tm) {
      check_io(op, raw, 1, 1);
      op.type = OpType::Landmarks2TransformMatrix;
      const Tensor& x = float_input(op, 0);
      if (x.shape.size() < 2 || x.shape.back() < 2) fail(op, "landmarks must be [.., N, >=2]");
      // The number of landmarks, which bounds the index options below: [1,468,3] holds 1404 values
      // and gives 468.
      const int n = static_cast<int>(x.elements / static_cast<std::size_t>(x.shape.back()));
      op.left_idx = option_int(op, m, "left_rotation_idx", 0, n - 1);
      op.right_idx = option_int(op, m, "right_rotation_idx", 0, n - 1);
      op.target_rotation = static_cast<float>(option_number(op, m, "target_rotation_radians"));
      op.out_w = option_int(op, m, "output_width", 1, kMaxDim);
      op.out_h = option_int(op, m, "output_height", 1, kMaxDim);
      op.scale_x = static_cast<float>(option_number(op, m, "scale_x"));
      op.scale_y = static_cast<float>(option_number(op, m, "scale_y"));
      auto it = m.find("subset_idxs");
      if (it == m.end() || it->second.kind != flex::Value::Kind::NumberVector ||
          it->second.numbers.empty()) {
        fail(op, "option 'subset_idxs' is missing or not a list of indices");
      }
      for (double v : it->second.numbers) {
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // rejected too.
        if (!(v >= 0 && v < n) || v != std::floor(v)) fail(op, "subset index out of range");
        op.subset.push_back(static_cast<int>(v));
      }
      if (x.shape.size() > 3 || (x.shape.size() == 3 && x.shape[0] != 1)) {
        fail(op, "landmarks must have batch 1");
      }
      // The matrix keeps a leading batch dimension of 1, the same shape the two other custom
      // operators demand for their matrix input.
      expect_shape(op, {1, 4, 4});
    } else if (ttb) {
      check_io(op, raw, 2, 2);
      op.type = OpType::TransformTensorBilinear;
      const Tensor& x = float_input(op, 0);
      const Tensor& mt = float_input(op, 1);
      expect_rank(op, x, 4);
      if (x.shape[0] != 1) fail(op, "data must have batch 1");
      if (mt.shape != std::vector<int>{1, 4, 4}) fail(op, "matrix must be [1,4,4]");
      op.out_h = option_int(op, m, "output_height", 1, kMaxDim);
      op.out_w = option_int(op, m, "output_width", 1, kMaxDim);
      expect_shape(op, {1, op.out_h, op.out_w, x.shape[3]});
    } else {
      check_io(op, raw, 2, 2);
      op.type = OpType::TransformLandmarks;
      const Tensor& x = float_input(op, 0);
      const Tensor& mt = float_input(op, 1);
      // The points are pairs here, unlike the landmarks above, which may have more values per
      // point.
      if (x.shape.size() != 3 || x.shape[0] != 1 || x.shape[2] != 2) {
        fail(op, "points must be [1,N,2], not " + shape_str(x.shape));
      }
      if (mt.shape != std::vector<int>{1, 4, 4}) fail(op, "matrix must be [1,4,4]");
      expect_shape(op, x.shape);
    }
  }

  fb::Buffer buf_;
  std::vector<OpCode> codes_;
  Graph g_;
  // One flag per tensor: true once it is a constant, a graph input or the output of an operator
  // already built.
  std::vector<bool> defined_;
  // Estimated work so far. Additions and pooling comparisons are counted as well, so it is a rough
  // cost and not an exact count.
  double multiply_adds_ = 0;
};

// --- the runtime ---------------------------------------------------------------

struct FreeDeleter {
  // The arena comes from aligned_alloc, whose memory must be returned with free, not delete.
  void operator()(float* p) const { std::free(p); }
};

// Owns the graph, its working memory and the steps made from them. The arena is allocated once and
// tensor addresses stay fixed, so pointers from input() and output() remain usable for the life of
// the object. Runs share that memory, so two of them must not overlap.
class Runtime final : public Model {
 public:
  explicit Runtime(Graph g) : g_(std::move(g)) {
    find_fusions();
    plan_memory();
    build_fast_path();
    for (int i : g_.inputs) inputs_.push_back({g_.tensors[i].name, g_.tensors[i].shape});
    for (int i : g_.outputs) outputs_.push_back({g_.tensors[i].name, g_.tensors[i].shape});
  }

  const std::vector<TensorInfo>& inputs() const override { return inputs_; }
  const std::vector<TensorInfo>& outputs() const override { return outputs_; }
  // The caller writes its data here before invoke(). No operator writes to this storage, so an
  // input that has not changed need not be written again. An index out of range throws
  // std::out_of_range.
  float* input(std::size_t i) override { return g_.tensors[g_.inputs.at(i)].data; }
  // The values hold until the next run: before an output is written, its storage may serve other
  // tensors.
  const float* output(std::size_t i) const override { return g_.tensors[g_.outputs.at(i)].data; }

  void invoke(bool reference) override {
    if (reference) {
      for (const Op& op : g_.ops) {
        // A reshape needs no work because its output shares the input's storage or is a constant.
        if (op.type != OpType::Reshape) rt::run_reference(op, g_);
      }
      return;
    }
    for (Step& s : steps_) run_step(s);
  }

  // Times the fast path and returns one entry per step kind, in name order. The times of a kind
  // are added up within each run and the median is taken over the runs, so a single slow run has
  // little effect.
  std::vector<OpProfile> profile(int runs) {
    // With this variable set, an additional series of runs is timed step by step and the medians
    // go to stderr. The returned figures come from the separate runs below.
    if (std::getenv("QUORIN_PROFILE_STEPS")) {
      std::vector<std::vector<double>> t(steps_.size());
      for (int r = 0; r < runs; ++r) {
        for (std::size_t i = 0; i < steps_.size(); ++i) {
          const auto t0 = std::chrono::steady_clock::now();
          run_step(steps_[i]);
          t[i].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
      }
      for (std::size_t i = 0; i < steps_.size(); ++i) {
        std::sort(t[i].begin(), t[i].end());
        const Tensor& y = g_.tensors[g_.ops[steps_[i].op].out];
        std::string shape;
        for (int d : y.shape) shape += std::to_string(d) + "x";
        std::fprintf(stderr, "%4zu %-28s %-16s %.4f\n", i, steps_[i].kind.c_str(), shape.c_str(), t[i][t[i].size() / 2]);
      }
    }
    std::map<std::string, int> counts;
    for (const Step& s : steps_) counts[s.kind]++;
    std::map<std::string, std::vector<double>> per_run;
    for (int r = 0; r < runs; ++r) {
      std::map<std::string, double> total;
      for (Step& s : steps_) {
        const auto t0 = std::chrono::steady_clock::now();
        run_step(s);
        total[s.kind] +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      }
      for (auto& [name, ms] : total) per_run[name].push_back(ms);
    }
    std::vector<OpProfile> out;
    for (auto& [name, ms] : per_run) {
      std::sort(ms.begin(), ms.end());
      // After sorting, the middle element is the median; for an even number of runs it is the
      // upper of the two middle ones, for example the third of four.
      out.push_back({name, counts[name], ms[ms.size() / 2]});
    }
    return out;
  }

 private:
  // One step of the fast path: a fast kernel (possibly covering several fused
  // operators) or an operator on its reference kernel.
  struct Step {
    // Empty when no fast kernel could be made; run_step then uses the reference kernel for `op`.
    // For a fused group `op` is the position it runs at, and profile() reads the output shape from
    // it.
    std::unique_ptr<rt::FastKernel> kernel;
    int op = -1;
    std::string kind;
  };
  // Operators run as one fast kernel. The kernel runs at the position of
  // `run_at`; the group's other members are skipped on the fast path.
  enum class FusionKind { ClampAfter, Residual, Block };
  // Fields that do not apply stay -1. Lifetimes are derived from the first and last entry of
  // `ops`, which is why the order of that list matters.
  struct Fusion {
    FusionKind kind;
    std::vector<int> ops;  // all members, ascending
    int run_at = -1;
    int main = -1;         // the conv/pool/add
    int act = -1;          // RELU / PRELU absorbed, or -1
    int pad = -1;          // channel PAD absorbed, or -1
    int padded_side = -1;  // which ADD input the PAD fed
    int dw = -1, pw = -1;  // Block: the depthwise and 1x1 convolutions absorbed
    int conv_side = -1;    // Block: which ADD input the 1x1 convolution fed
  };

  void run_step(Step& s) {
    if (s.kernel) {
      s.kernel->run();
    } else {
      rt::run_reference(g_.ops[static_cast<std::size_t>(s.op)], g_);
    }
  }

  // A fused group does not write its inner tensors, so a graph output must not become one of them.
  bool is_output(int t) const {
    return std::find(g_.outputs.begin(), g_.outputs.end(), t) != g_.outputs.end();
  }
  // The one operator reading tensor t (counting repeats), or -1.
  int sole_reader(int t) const {
    // Requires exactly one read in the whole graph. An operator that reads t twice, such as t * t,
    // appears twice in the list and is refused as well.
    if (is_output(t) || readers_[t].size() != 1) return -1;
    return readers_[t][0];
  }
  // True if the slopes are constant and number one per channel, the form in which the fused
  // kernels receive them. For x of [1,8,8,32], slopes of [1,1,32] fit, while [8,8,32] hold more
  // than 32 values and do not.
  bool per_channel_prelu(const Op& op) const {
    const Tensor& x = g_.tensors[op.in[0]];
    const Tensor& a = g_.tensors[op.in[1]];
    if (!a.constant || x.shape.empty() || g_.tensors[op.out].shape != x.shape) return false;
    const int c = x.shape.back();
    return !a.shape.empty() && a.shape.back() == c && a.elements == static_cast<std::size_t>(c);
  }
  // True if the padding does nothing except append channels at the end. The paddings after
  // {0,0,0,32} with zeros before qualify; {0,1,0,0} does not. The residual kernel can then take
  // the narrower input directly.
  bool channel_pad(const Op& op) const {
    const std::size_t r = op.pad_before.size();
    if (r == 0) return false;
    for (std::size_t d = 0; d < r; ++d) {
      if (op.pad_before[d] != 0 || (d + 1 < r && op.pad_after[d] != 0)) return false;
    }
    return true;
  }

  // Looks for operator groups that one kernel can replace. An operator joins one group at most,
  // and a tensor passed inside a group must have no reader outside it, since the fast path leaves
  // it unwritten.
  void find_fusions() {
    const std::size_t nt = g_.tensors.size(), no = g_.ops.size();
    readers_.assign(nt, {});
    producer_.assign(nt, -1);
    for (std::size_t k = 0; k < no; ++k) {
      for (int i : g_.ops[k].in) {
        if (i >= 0) readers_[i].push_back(static_cast<int>(k));
      }
      producer_[g_.ops[k].out] = static_cast<int>(k);
    }
    group_of_.assign(no, -1);
    auto take = [&](Fusion f) {
      // Sorting makes front() and back() the first and last position of the group, which
      // plan_memory relies on.
      std::sort(f.ops.begin(), f.ops.end());
      for (int k : f.ops) group_of_[k] = static_cast<int>(fusions_.size());
      fusions_.push_back(std::move(f));
    };
    for (std::size_t k = 0; k < no; ++k) {
      if (group_of_[k] >= 0) continue;
      const Op& op = g_.ops[k];
      const int ik = static_cast<int>(k);
      if (op.type == OpType::Add) {
        const Tensor& a = g_.tensors[op.in[0]];
        const Tensor& b = g_.tensors[op.in[1]];
        const Tensor& y = g_.tensors[op.out];
        // The residual kernel adds element by element, so broadcasting additions stay single
        // operators, and so does adding a tensor to itself.
        if (a.shape != y.shape || b.shape != y.shape || op.in[0] == op.in[1] || y.shape.empty()) {
          continue;
        }
        Fusion f{FusionKind::Residual, {ik}, ik, ik};
        // The search for a padded shortcut comes first, because the block search below must leave
        // that side alone.
        for (int side = 0; side < 2 && f.pad < 0; ++side) {
          const int p = producer_[op.in[side]];
          if (p >= 0 && group_of_[p] < 0 && g_.ops[p].type == OpType::Pad &&
              channel_pad(g_.ops[p]) && sole_reader(op.in[side]) == ik) {
            f.pad = p;
            f.padded_side = side;
            f.ops.push_back(p);
          }
        }
        // depthwise 3x3 → 1x1 convolution feeding the other input: a whole block.
        for (int side = 0; side < 2 && f.dw < 0; ++side) {
          if (side == f.padded_side) continue;
          const int pc = producer_[op.in[side]];
          if (pc < 0 || group_of_[pc] >= 0 || sole_reader(op.in[side]) != ik) continue;
          const Op& pw = g_.ops[pc];
          // The 1x1 convolution has to be plain, with stride 1 and no activation of its own. The
          // depthwise one before it may have a stride, and make_block_kernel can still turn the
          // block down later.
          if (pw.type != OpType::Conv2D || pw.kernel_h != 1 || pw.kernel_w != 1 ||
              pw.stride_h != 1 || pw.stride_w != 1 || !pw.act.none()) {
            continue;
          }
          const int pd = producer_[pw.in[0]];
          if (pd < 0 || group_of_[pd] >= 0 || sole_reader(pw.in[0]) != pc ||
              g_.ops[pd].type != OpType::DepthwiseConv2D || g_.ops[pd].kernel_h != 3 ||
              g_.ops[pd].kernel_w != 3 || g_.ops[pd].depth_multiplier != 1) {
            continue;
          }
          f.kind = FusionKind::Block;
          f.dw = pd;
          f.pw = pc;
          f.conv_side = side;
          f.ops.push_back(pd);
          f.ops.push_back(pc);
        }
        const int c = sole_reader(op.out);
        // The activation after the addition is pulled forward to the addition's position. For
        // PRELU this needs constant slopes and the sum as first input, so that nothing else has to
        // be computed in between.
        if (c >= 0 && group_of_[c] < 0 &&
            (g_.ops[c].type == OpType::Relu ||
             (g_.ops[c].type == OpType::Prelu && g_.ops[c].in[0] == op.out &&
              g_.ops[c].in[1] != op.out && per_channel_prelu(g_.ops[c])))) {
          f.act = c;
          f.ops.push_back(c);
        }
        // An addition that found no partner is left ungrouped and gets an ordinary kernel.
        if (f.ops.size() > 1) take(std::move(f));
      } else if ((op.type == OpType::Conv2D || op.type == OpType::DepthwiseConv2D ||
                  op.type == OpType::MaxPool2D) && op.act.none()) {
        // The operator must have no activation yet, because the merged kernel has room for one
        // clamp, which the RELU now supplies.
        const int c = sole_reader(op.out);
        if (c >= 0 && group_of_[c] < 0 && g_.ops[c].type == OpType::Relu) {
          take(Fusion{FusionKind::ClampAfter, {ik, c}, ik, ik, c});
        }
      }
    }
  }

  // Gives every activation a place in one arena; storage is shared when two
  // lifetimes do not overlap. A lifetime runs from the operator that writes the
  // tensor to the last one that reads it; for fused operators both ends are
  // widened to the whole group, so either path (fused or not) stays safe. A
  // reshape shares its input's storage.
  void plan_memory() {
    const std::size_t nt = g_.tensors.size();
    // Marks storage that must survive to the end of the run and beyond, as graph inputs and
    // outputs do.
    constexpr std::size_t kForever = std::numeric_limits<std::size_t>::max();
    std::vector<int> storage_of(nt, -1);
    std::vector<std::size_t> size, first, last;
    // First position of the group that operator k belongs to, or k itself. Take a group {4, 7, 8}
    // that runs at 7: the reference path writes the result at 8 but the fast path at 7, so its
    // storage is reserved from 4 on.
    auto span_lo = [&](std::size_t k) {
      return group_of_[k] >= 0 ? static_cast<std::size_t>(fusions_[group_of_[k]].ops.front()) : k;
    };
    // The matching last position. In the same group, an input of operator 4 is read at 7 on the
    // fast path, so it has to be kept until 8.
    auto span_hi = [&](std::size_t k) {
      return group_of_[k] >= 0 ? static_cast<std::size_t>(fusions_[group_of_[k]].ops.back()) : k;
    };
    auto new_storage = [&](int t, std::size_t at) {
      storage_of[t] = static_cast<int>(size.size());
      size.push_back(g_.tensors[t].elements);
      first.push_back(at);
      last.push_back(at);
    };
    for (int i : g_.inputs) {
      if (storage_of[i] < 0) new_storage(i, 0);
      // Inputs are reserved for the whole run, so no other tensor is placed over them and their
      // content lasts from one run to the next.
      last[storage_of[i]] = kForever;
    }
    for (std::size_t k = 0; k < g_.ops.size(); ++k) {
      const Op& op = g_.ops[k];
      const Tensor& x = g_.tensors[op.in[0]];
      if (op.type == OpType::Reshape && !x.constant) {
        // Operators are visited in order, so the input's storage is already known and chains of
        // reshapes end up on the same storage.
        storage_of[op.out] = storage_of[op.in[0]];
      } else if (op.type == OpType::Reshape) {
        Tensor& y = g_.tensors[op.out];  // a reshaped constant is a constant
        y.constant = true;
        y.values = x.values;
        y.data = y.values.data();
      } else {
        new_storage(op.out, span_lo(k));
      }
    }
    for (std::size_t k = 0; k < g_.ops.size(); ++k) {
      for (int i : g_.ops[k].in) {
        if (i < 0 || storage_of[i] < 0) continue;
        std::size_t& l = last[storage_of[i]];
        // Readers of a reshaped tensor extend the lifetime of the shared storage, since both
        // tensors map to the same entry.
        if (l != kForever) l = std::max(l, span_hi(k));
      }
    }
    for (int i : g_.outputs) {
      if (storage_of[i] >= 0) last[storage_of[i]] = kForever;
    }
    // First fit, in order of first use, against every placed storage whose
    // lifetime overlaps.
    std::vector<std::size_t> order(size.size()), offset(size.size(), 0);
    for (std::size_t s = 0; s < order.size(); ++s) order[s] = s;
    // The stable sort keeps storages with equal start in creation order, so the layout is the same
    // on each load.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return first[a] < first[b]; });
    std::vector<std::pair<std::size_t, std::size_t>> busy;  // [begin, end) in floats
    std::vector<std::size_t> placed;
    std::size_t arena = 0;
    for (std::size_t s : order) {
      // Sizes are rounded up to whole 64-byte units, 100 floats to 112, so each offset is a
      // multiple of 16 floats.
      const std::size_t n = (size[s] + kAlignFloats - 1) / kAlignFloats * kAlignFloats;
      busy.clear();
      for (std::size_t o : placed) {
        // Both ends are inclusive: an output that starts at the operator where an input ends
        // counts as overlapping, so an operator does not write over what it is still reading.
        if (first[o] <= last[s] && first[s] <= last[o]) {
          busy.emplace_back(offset[o], offset[o] + (size[o] + kAlignFloats - 1) / kAlignFloats * kAlignFloats);
        }
      }
      std::sort(busy.begin(), busy.end());
      std::size_t at = 0;
      // Walks the busy ranges by start and takes the first gap that is large enough. With [0,112)
      // and [160,320) busy, 48 floats fit at 112, while 64 go to 320. The max is needed because
      // busy ranges may overlap one another when their own lifetimes do not.
      for (const auto& [b, e] : busy) {
        if (b >= at + n) break;
        at = std::max(at, e);
      }
      offset[s] = at;
      placed.push_back(s);
      arena = std::max(arena, at + n);
    }
    if (arena > kMaxArenaFloats) throw ModelError("model: needs too much working memory");
    const std::size_t bytes = (arena + kTailFloats) * sizeof(float);
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding. The tail
    // covers reads past the last slot; reads past an earlier one land in the slot after it.
    arena_.reset(static_cast<float*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
    if (!arena_) throw std::bad_alloc();
    std::memset(arena_.get(), 0, bytes);
    for (std::size_t t = 0; t < nt; ++t) {
      // Constants have no storage entry and keep pointing at their own values.
      if (storage_of[t] >= 0) g_.tensors[t].data = arena_.get() + offset[storage_of[t]];
      g_.tensors[t].storage = storage_of[t];
    }
  }

  // Builds the kernel for one group and sets its display name. A null result tells the caller to
  // run the members separately. It can also shrink the group, so it must run before the steps are
  // laid out.
  std::unique_ptr<rt::FastKernel> fused_kernel(Fusion& f, std::string& kind) {
    const Op& main = g_.ops[f.main];
    const Op* act = f.act >= 0 ? &g_.ops[f.act] : nullptr;
    if (f.kind == FusionKind::ClampAfter) {
      // A copy of the main operator that writes straight to the RELU's output with the RELU's
      // clamp. The graph keeps the original pair for the reference path. The copy exists only
      // during this call.
      Op merged = main;
      merged.out = act->out;
      merged.act = act->act;
      auto k = rt::make_fast_kernel(merged, g_);
      kind = std::string(rt::op_name(main.type)) + "+RELU (" + (k ? k->engine() : "") + ")";
      return k;
    }
    if (f.kind == FusionKind::Block) {
      rt::BlockOps b;
      b.dw = &g_.ops[f.dw];
      b.pw = &g_.ops[f.pw];
      // The side not fed by the convolutions is the shortcut. If a channel PAD sits there, its
      // unpadded input is used instead.
      const int s_side = 1 - f.conv_side;
      b.shortcut = f.pad >= 0 ? g_.ops[f.pad].in[0] : main.in[s_side];
      b.out = g_.tensors[act ? act->out : main.out].data;
      b.add_act = main.act;
      if (act && act->type == OpType::Prelu) {
        b.alpha = g_.tensors[act->in[1]].data;
      } else if (act) {
        b.post_act = act->act;
      }
      if (auto k = rt::make_block_kernel(b, g_)) {
        kind = std::string("BLOCK") + (f.pad >= 0 ? "+PAD" : "") +
               (act ? (act->type == OpType::Prelu ? "+PRELU" : "+RELU") : "") + " (own)";
        return k;
      }
      // Not fusable here: the convolutions run on their own, the rest as a
      // residual pass.
      group_of_[f.dw] = group_of_[f.pw] = -1;
      std::erase(f.ops, f.dw);
      std::erase(f.ops, f.pw);
      f.kind = FusionKind::Residual;
    }
    rt::ResidualParams p;
    // The padded input, if there is one, is passed as b whichever side it was on, which is allowed
    // because addition is commutative.
    const int a_tensor = f.pad >= 0 ? main.in[1 - f.padded_side] : main.in[0];
    const int b_tensor = f.pad >= 0 ? g_.ops[f.pad].in[0] : main.in[1];
    const Tensor& y = g_.tensors[main.out];
    p.a = g_.tensors[a_tensor].data;
    p.b = g_.tensors[b_tensor].data;
    p.out = g_.tensors[act ? act->out : main.out].data;
    p.channels = static_cast<std::size_t>(y.shape.back());
    // Smaller than `channels` when a PAD was absorbed, such as 32 against 64; the difference is
    // the channels that PAD would have filled.
    p.b_channels = static_cast<std::size_t>(g_.tensors[b_tensor].shape.back());
    // Positions over all dimensions but the last: [1,16,16,64] has 16384 elements and 256 pixels.
    p.pixels = y.elements / p.channels;
    p.add_act = main.act;
    kind = f.pad >= 0 ? "PAD+ADD" : "ADD";
    if (act && act->type == OpType::Prelu) {
      p.alpha = g_.tensors[act->in[1]].data;
      kind += "+PRELU";
    } else if (act) {
      p.post_act = act->act;
      kind += "+RELU";
    }
    return rt::make_residual_kernel(p);
  }

  // Makes the group kernels first, since that can dissolve groups, and then walks the operators in
  // order to lay out the steps. Needs the addresses set by plan_memory.
  void build_fast_path() {
    std::vector<std::unique_ptr<rt::FastKernel>> group_kernels(fusions_.size());
    std::vector<std::string> group_kinds(fusions_.size());
    for (std::size_t i = 0; i < fusions_.size(); ++i) {
      group_kernels[i] = fused_kernel(fusions_[i], group_kinds[i]);
      if (!group_kernels[i]) {  // members run one by one
        for (int k : fusions_[i].ops) group_of_[k] = -1;
      }
    }
    for (std::size_t k = 0; k < g_.ops.size(); ++k) {
      const Op& op = g_.ops[k];
      const int gi = group_of_[k];
      if (gi >= 0) {
        // The group's kernel is moved into a step at this one position. The other members produce
        // no step, as their work is part of it.
        if (fusions_[gi].run_at == static_cast<int>(k)) {
          steps_.push_back({std::move(group_kernels[gi]), static_cast<int>(k), group_kinds[gi]});
        }
        continue;
      }
      if (op.type == OpType::Reshape) continue;  // an alias of its input
      Step s;
      s.op = static_cast<int>(k);
      // May be null, in which case the step falls back to the reference kernel and its name
      // carries no engine.
      s.kernel = rt::make_fast_kernel(op, g_);
      s.kind = std::string(rt::op_name(op.type)) + (s.kernel ? std::string(" (") + s.kernel->engine() + ")" : "");
      steps_.push_back(std::move(s));
    }
  }

  // Members are destroyed in reverse order, so the kernels in steps_ go before the arena and the
  // graph whose memory they were given. Keep steps_ declared after both.
  Graph g_;
  std::vector<std::vector<int>> readers_;
  std::vector<int> producer_;
  // Index into fusions_ for each operator, or -1 if it runs alone.
  std::vector<int> group_of_;
  std::vector<Fusion> fusions_;
  std::unique_ptr<float, FreeDeleter> arena_;
  std::vector<Step> steps_;
  std::vector<TensorInfo> inputs_, outputs_;
};

}  // namespace

std::vector<OpProfile> profile_ops(Model& model, int runs) {
  // Works for models made by the load functions here; another Model implementation makes the cast
  // throw std::bad_cast.
  return dynamic_cast<Runtime&>(model).profile(runs);
}

std::unique_ptr<Model> Model::load_buffer(std::vector<std::uint8_t> bytes) {
  // The graph holds copies of the constants, so the file's bytes are needed only while loading and
  // are released on return.
  Graph g = Loader(bytes).load();
  return std::make_unique<Runtime>(std::move(g));
}

std::unique_ptr<Model> Model::load_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw ModelError(path + ": cannot open the model file");
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) throw ModelError(path + ": cannot read the model file");
  try {
    return load_buffer(std::move(bytes));
  } catch (const ModelError& e) {
    // Puts the path in front of the message so that the caller can tell which file was refused.
    // Other exceptions, such as std::bad_alloc, pass through unchanged.
    throw ModelError(path + ": " + e.what());
  }
}

}  // namespace quorin::facemesh
