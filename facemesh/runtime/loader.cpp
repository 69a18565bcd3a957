/*
 * Turns the bytes of a TFLite model into a Graph, checking indices, sizes and types before they
 * are used. Operator codes are read first, then tensors, then operators, because each operator is
 * checked against the two earlier tables. defined_ records which tensors have a value: constants
 * and graph inputs at the start, then the output of each accepted operator. This forces the
 * operators to be stored in an order in which they can run. A Loader is good for one load, since
 * the finished graph is moved out of it.
 */
#include "facemesh/runtime/loader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "facemesh/runtime/flatbuffer.h"
#include "facemesh/runtime/flexbuffer.h"
#include "facemesh/runtime/limits.h"
#include "facemesh/runtime/model_error.h"
#include "facemesh/runtime/op_checks.h"
#include "facemesh/runtime/operators.h"

namespace quorin::facemesh::rt {
namespace {

// TFLite tensor types.
enum TensorType : std::int8_t { kFloat32 = 0, kFloat16 = 1, kInt32 = 2 };

struct OpCode {
  int builtin = 0;
  std::string custom;
  int version = 1;
};

// Moves the sign from bit 15 to bit 31 and widens the 10-bit mantissa to 23 bits by a shift of 13;
// only the exponent needs separate cases.
float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = (h & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1f;
  std::uint32_t mant = h & 0x3ffu;
  std::uint32_t bits;
  if (exp == 0x1f) {
    bits = sign | 0x7f800000u | (mant << 13);  // inf / NaN
  } else if (exp != 0) {
    // The exponent biases are 15 and 127, hence 112: 0x3c00 has exponent 15, which becomes 127,
    // giving 1.0.
    bits = sign | ((exp + 112) << 23) | (mant << 13);
  } else if (mant == 0) {
    // Keeps the sign, so negative zero stays negative.
    bits = sign;
  } else {  // subnormal: normalise
    // Shifts until the leading one reaches bit 10, lowering the exponent each time. 0x0200 needs
    // one shift, so e is 112 and the mantissa 0, giving 2^-15. The loop ends because mant is not
    // zero here.
    std::uint32_t e = 113;
    while ((mant & 0x400u) == 0) {
      mant <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mant & 0x3ffu) << 13);
  }
  float f;
  // Copying the bits avoids the undefined behaviour of reading an integer through a float pointer.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

class Loader {
 public:
  explicit Loader(std::span<const std::uint8_t> bytes) : buf_(bytes) {}

  Graph load() {
    const fb::Table model = fb::Table::root(&buf_, "model");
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
    // Only the first subgraph is loaded; further ones are ignored.
    const fb::Table sg = subgraphs->table(0);
    read_tensors(sg, *buffers);
    g_.inputs = checked_indices(sg, 1, "inputs");
    g_.outputs = checked_indices(sg, 2, "outputs");
    if (g_.inputs.empty() || g_.outputs.empty()) {
      throw ModelError("model: the graph has no inputs or no outputs");
    }
    defined_.assign(g_.tensors.size(), false);
    for (std::size_t i = 0; i < g_.tensors.size(); ++i) defined_[i] = g_.tensors[i].constant;
    for (int i : g_.inputs) {
      Tensor& t = g_.tensors[i];
      // A constant input would have two sources for its value, the file and the caller.
      if (t.constant || t.is_int) {
        throw ModelError("model: input tensor '" + t.name + "' is not a float activation");
      }
      defined_[i] = true;
    }
    const auto ops = sg.vector(3, 4, "operators");
    if (!ops) throw ModelError("model: no operators");
    // Each operator is built before the next is read, so defined_ then covers just the operators
    // ahead of it in the file.
    for (std::uint32_t i = 0; i < ops->size(); ++i) build_op(read_op(ops->table(i), i));
    // Has to wait until all operators are built. A graph input or a float constant may also be an
    // output, as it counts as defined.
    for (int i : g_.outputs) {
      if (!defined_[i]) {
        throw ModelError("model: output tensor '" + g_.tensors[i].name + "' is never computed");
      }
      if (g_.tensors[i].is_int) {
        throw ModelError("model: output tensor '" + g_.tensors[i].name + "' is not float");
      }
    }
    // The sum is a double, so a huge total grows past the limit instead of wrapping around below
    // it.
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
      // An old file with 3 in the deprecated field and nothing in the new one gives 3; a newer one
      // with 127 and 150 gives 150.
      c.builtin = std::max(deprecated, current);
      c.custom = t.string(1, "custom_code").value_or("");
      c.version = t.scalar<std::int32_t>(2, 1, "version");
      codes_.push_back(std::move(c));
    }
  }

  void read_tensors(const fb::Table& sg, const fb::Vector& buffers) {
    const auto tensors = sg.vector(0, 4, "tensors");
    if (!tensors) throw ModelError("model: no tensors");
    // Sized once, before any tensor is filled, so the references taken in the loop stay valid.
    g_.tensors.resize(tensors->size());
    for (std::uint32_t i = 0; i < tensors->size(); ++i) {
      const fb::Table t = tensors->table(i);
      Tensor& out = g_.tensors[i];
      out.name = t.string(3, "name").value_or("");
      if (out.name.empty()) out.name = "#" + std::to_string(i);
      const std::string what = "tensor '" + out.name + "'";
      if (auto shape = t.vector(0, 4, "shape")) {
        if (shape->size() > kMaxRank) {
          throw ModelError(what + ": rank " + std::to_string(shape->size()) + " is too large");
        }
        for (std::int32_t d : shape->ints()) {
          // Also refuses the -1 of a dynamic dimension: shapes must be fully known at load time.
          if (d < 1 || d > kMaxDim) {
            throw ModelError(what + ": invalid dimension " + std::to_string(d));
          }
          out.shape.push_back(d);
          out.elements *= static_cast<std::size_t>(d);
          // Checked after each factor, so the product cannot overflow: before a multiplication it
          // is at most 2^24 and the factor at most 2^20, which stays within 2^44.
          if (out.elements > kMaxTensorElements) throw ModelError(what + ": too large");
        }
      }
      const auto type = t.scalar<std::int8_t>(1, kFloat32, "type");
      const auto buffer = t.scalar<std::uint32_t>(2, 0, "buffer");
      if (buffer >= buffers.size()) {
        throw ModelError(what + ": buffer index " + std::to_string(buffer) + " out of range");
      }
      const fb::Table b = buffers.table(buffer);
      if (b.scalar<std::uint64_t>(1, 0, "offset") > 1) {
        throw ModelError(what + ": data stored outside the flatbuffer is not supported");
      }
      std::span<const std::uint8_t> data;
      if (auto d = b.vector(0, 1, "data")) data = d->bytes();
      if (type != kFloat32 && type != kFloat16 && type != kInt32) {
        throw ModelError(what + ": unsupported tensor type " + std::to_string(type));
      }
      // A tensor without data is an activation, to be filled during a run; it stays non-constant
      // and gets no data pointer here.
      if (data.empty()) {
        if (type != kFloat32) throw ModelError(what + ": a non-constant tensor must be float32");
        continue;
      }
      const std::size_t width = type == kFloat16 ? 2 : 4;
      // The exact match is what keeps the copies below within bounds: a float16 tensor of shape
      // {2, 3} must hold 12 bytes.
      if (data.size() != out.elements * width) {
        throw ModelError(what + ": holds " + std::to_string(data.size()) + " bytes, its shape needs " +
                         std::to_string(out.elements * width));
      }
      out.constant = true;
      if (type == kInt32) {
        // Integer constants go to ints alone and leave data unset, so code that reads data must
        // rule out is_int first.
        out.is_int = true;
        out.ints.resize(out.elements);
        std::memcpy(out.ints.data(), data.data(), data.size());
      } else {
        // The spare floats at the end stay zero, as the copies below fill only the first
        // out.elements values.
        out.values.assign(out.elements + kTailFloats, 0.0f);
        if (type == kFloat32) {
          std::memcpy(out.values.data(), data.data(), data.size());
        } else {
          for (std::size_t k = 0; k < out.elements; ++k) {
            std::uint16_t h;
            // The file's bytes may not be aligned for 16-bit reads, so each value is copied out.
            std::memcpy(&h, data.data() + 2 * k, 2);
            out.values[k] = half_to_float(h);
          }
        }
        // Points into the tensor's own vector, so values must not be resized from here on.
        out.data = out.values.data();
      }
    }
  }

  // An absent field gives an empty list, which load refuses for inputs and outputs alike. Unlike
  // an operator's inputs, -1 is not accepted here.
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

  // Checks only the opcode index; the tensor indices are copied as they stand and checked in
  // build_op.
  RawOp read_op(const fb::Table& t, std::uint32_t index) {
    RawOp op;
    op.index = static_cast<int>(index);
    const auto code = t.scalar<std::uint32_t>(0, 0, "opcode_index");
    if (code >= codes_.size()) {
      throw ModelError("operator " + std::to_string(index) + ": opcode index " +
                       std::to_string(code) + " out of range");
    }
    op.builtin = codes_[code].builtin;
    op.custom = codes_[code].custom;
    op.version = codes_[code].version;
    if (auto v = t.vector(1, 4, "inputs")) op.in = v->ints();
    if (auto v = t.vector(2, 4, "outputs")) op.out = v->ints();
    op.options_type = t.scalar<std::uint8_t>(3, 0, "builtin_options_type");
    op.options = t.table(4, "builtin_options");
    if (auto v = t.vector(5, 1, "custom_options")) {
      auto b = v->bytes();
      // Being optional, custom_options tells an absent field from one that is present but empty.
      op.custom_options.emplace(b.begin(), b.end());
    }
    return op;
  }

  // The generic checks (tensor indices, order of computation, absent inputs),
  // then the operator's own, from its row of the operator table.
  void build_op(const RawOp& raw) {
    Op op;
    std::string name = raw.builtin == kCustom ? raw.custom : builtin_name(raw.builtin);
    op.label = "operator " + std::to_string(raw.index) + " (" + name + ")";
    // Always throws, so the code after a failed check never runs.
    auto fail = [&](const std::string& msg) { throw ModelError(op.label + ": " + msg); };
    for (std::int32_t i : raw.in) {
      // TFLite marks an absent optional input with -1. It is kept so that later inputs hold their
      // positions; whether it is allowed is decided once the operator's kind is known.
      if (i == -1) {
        op.in.push_back(-1);
        continue;
      }
      if (i < 0 || static_cast<std::size_t>(i) >= g_.tensors.size()) {
        fail("tensor index " + std::to_string(i) + " out of range");
      }
      if (!defined_[i]) fail("reads tensor '" + g_.tensors[i].name + "' before it is computed");
      op.in.push_back(i);
    }
    for (std::int32_t i : raw.out) {
      if (i < 0 || static_cast<std::size_t>(i) >= g_.tensors.size()) {
        fail("tensor index " + std::to_string(i) + " out of range");
      }
      // Each tensor gets its value from one place, so an operator cannot overwrite a constant, a
      // graph input or an earlier result.
      if (defined_[i]) fail("writes tensor '" + g_.tensors[i].name + "', which already has a value");
    }
    op.kind = find_operator(raw.builtin, raw.custom);
    for (std::size_t k = 0; k < op.in.size(); ++k) {
      // kind is null for an unknown operator; a missing input is then reported before the
      // unsupported operator is.
      if (op.in[k] == -1 && !(op.kind && static_cast<int>(k) == op.kind->optional_input)) {
        fail("input " + std::to_string(k) + " is missing");
      }
    }
    if (!op.kind) {
      throw ModelError(op.label + (raw.builtin == kCustom ? ": unsupported custom operator "
                                                          : ": unsupported operator ") +
                       name);
    }
    // Set only for a single output. The operator's own check must throw for any other count, since
    // op.out is used as an index below.
    if (raw.out.size() == 1) op.out = raw.out[0];
    OpCheck check(g_, op, raw);
    if (raw.builtin == kCustom) {
      if (raw.version != op.kind->custom_version) {
        fail("unsupported version " + std::to_string(raw.version) + " (expected " +
             std::to_string(op.kind->custom_version) + ")");
      }
      // Must come before the operator's check, which gets its custom options through this object.
      if (raw.custom_options) check.custom_options = flex::decode_map(*raw.custom_options, op.label);
    }
    op.kind->check(check);
    multiply_adds_ += check.multiply_adds;
    // Marked only after the inputs were tested, so an operator cannot read its own output.
    defined_[op.out] = true;
    // A folded operator adds no step to the graph, yet its output counts as defined for later
    // operators. The move comes last because op.kind and op.out are still needed above.
    if (op.kind->output != Output::Folded) g_.ops.push_back(std::move(op));
  }

  fb::Buffer buf_;
  std::vector<OpCode> codes_;
  Graph g_;
  std::vector<bool> defined_;
  double multiply_adds_ = 0;
};

}  // namespace

Graph load_graph(std::span<const std::uint8_t> bytes) { return Loader(bytes).load(); }

}  // namespace quorin::facemesh::rt
