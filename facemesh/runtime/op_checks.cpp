/*
 * Validates operators at load and derives the parameters their kernels use. A check starts with
 * the input and output counts, because later lookups go by position. It then reads the options
 * through OpCheck, fetches tensors from the graph and compares the declared output with what the
 * inputs and options imply. Parameters are written into the Op along the way, so an Op is complete
 * only once its check has returned; a failure leaves by exception with the Op partly filled.
 */
#include "facemesh/runtime/op_checks.h"

#include <algorithm>
#include <cmath>

#include "facemesh/runtime/limits.h"
#include "facemesh/runtime/model_error.h"
#include "facemesh/runtime/operators.h"

namespace quorin::facemesh::rt {
namespace {

// Builtin option table kinds (the union's type tags).
enum OptionsType : std::uint8_t {
  // These follow the TFLite schema's options union, whose numbering is separate from the operator
  // codes: ADD is operator 0, but its options are type 11.
  kConv2DOptions = 1, kDepthwiseConv2DOptions = 2, kPool2DOptions = 5,
  kConcatenationOptions = 10, kAddOptions = 11, kReshapeOptions = 17, kMulOptions = 21,
  kPadOptions = 22, kStridedSliceOptions = 32,
};

// Kernel size and output channels come from the weight shape, not from the options. Plain weights
// are [out, height, width, in]; depthwise weights are [1, height, width, out].
void conv(OpCheck& c, bool depthwise) {
  Op& op = c.op;
  c.check_io(2, 3);
  const fb::Table& o = c.options(depthwise ? kDepthwiseConv2DOptions : kConv2DOptions);
  // In the TFLite schema 0 means SAME and 1 means VALID.
  const bool same = o.scalar<std::int8_t>(0, 0, "padding") == 0;
  op.stride_w = c.positive(o.scalar<std::int32_t>(1, 0, "stride_w"), "stride");
  op.stride_h = c.positive(o.scalar<std::int32_t>(2, 0, "stride_h"), "stride");
  // The depthwise table has this extra field in slot 3, which pushes the later ones back by one:
  // activation is slot 4 instead of 3, dilation 5 and 6 instead of 4 and 5.
  const int dm = depthwise ? o.scalar<std::int32_t>(3, 0, "depth_multiplier") : 0;
  op.act = c.activation(o.scalar<std::int8_t>(depthwise ? 4 : 3, 0, "fused_activation_function"));
  op.dilation_w = c.positive(o.scalar<std::int32_t>(depthwise ? 5 : 4, 1, "dilation_w_factor"), "dilation");
  op.dilation_h = c.positive(o.scalar<std::int32_t>(depthwise ? 6 : 5, 1, "dilation_h_factor"), "dilation");

  const Tensor& x = c.float_input(0);
  const Tensor& w = c.float_input(1);
  c.expect_rank(x, 4);
  c.expect_rank(w, 4);
  if (!w.constant) c.fail("weights must be constant");
  const int ch = x.shape[3];
  int out_c;
  if (depthwise) {
    if (w.shape[0] != 1 || w.shape[3] % ch != 0) {
      c.fail("weights " + shape_str(w.shape) + " do not fit input channels " + std::to_string(ch));
    }
    // Weights [1,3,3,64] over 32 input channels give a multiplier of 2. The weights decide; a
    // positive option value must agree with them, while 0 is not compared.
    op.depth_multiplier = w.shape[3] / ch;
    if (dm > 0 && dm != op.depth_multiplier) c.fail("depth multiplier disagrees with the weights");
    out_c = w.shape[3];
  } else {
    if (w.shape[3] != ch) {
      c.fail("weights " + shape_str(w.shape) + " do not fit input channels " + std::to_string(ch));
    }
    out_c = w.shape[0];
  }
  op.kernel_h = w.shape[1];
  op.kernel_w = w.shape[2];
  // The bias may be left out in two ways: by a shorter input list or by a negative tensor index.
  if (op.in.size() > 2 && op.in[2] >= 0) {
    const Tensor& b = c.float_input(2);
    if (!b.constant || b.elements != static_cast<std::size_t>(out_c)) {
      c.fail("bias must be a constant of " + std::to_string(out_c) + " values");
    }
  }
  int oh, ow;
  c.window(x.shape[1], op.kernel_h, op.stride_h, op.dilation_h, same, oh, op.pad_top, op.pad_bottom);
  c.window(x.shape[2], op.kernel_w, op.stride_w, op.dilation_w, same, ow, op.pad_left, op.pad_right);
  c.expect_shape({x.shape[0], oh, ow, out_c});
  // An output of [1,96,96,16] from a 3x3 kernel over 3 channels counts 147456 * 9 * 3 = 3981312. A
  // depthwise output value reads a single input channel, hence the factor 1. Summing in double
  // avoids integer overflow.
  c.multiply_adds += static_cast<double>(c.g.tensors[op.out].elements) * op.kernel_h *
                     op.kernel_w * (depthwise ? 1 : ch);
}

// ADD, MUL (with optional options of `options_type`) and PRELU (options_type 0).
void binary(OpCheck& c, std::uint8_t options_type) {
  Op& op = c.op;
  c.check_io(2, 2);
  // Without an options table op.act keeps its initial value. PRELU passes 0 and so never looks at
  // a table, even if the file has one.
  if (options_type != 0 && c.raw.options) {
    if (c.raw.options_type != options_type) {
      c.fail("options of type " + std::to_string(c.raw.options_type));
    }
    op.act = c.activation(c.raw.options->scalar<std::int8_t>(0, 0, "fused_activation_function"));
  }
  const Tensor& x = c.float_input(0);
  const Tensor& y = c.float_input(1);
  c.expect_shape(c.broadcast_shape(x, y));
  c.multiply_adds += static_cast<double>(c.g.tensors[op.out].elements);
}

}  // namespace

std::string shape_str(const std::vector<int>& s) {
  std::string r = "[";
  for (std::size_t i = 0; i < s.size(); ++i) r += (i ? "," : "") + std::to_string(s[i]);
  return r + "]";
}

// --- the checking context ------------------------------------------------------

void OpCheck::fail(const std::string& msg) const { throw ModelError(op.label + ": " + msg); }

// Counts come from the raw operator. This has to run before float_input, int_constant and
// expect_shape, which index op.in and op.out directly.
void OpCheck::check_io(std::size_t min_in, std::size_t max_in) const {
  if (raw.in.size() < min_in || raw.in.size() > max_in) {
    fail("has " + std::to_string(raw.in.size()) + " inputs");
  }
  if (raw.out.size() != 1) fail("has " + std::to_string(raw.out.size()) + " outputs");
}

// Accepts constants as well as activations; a caller that needs a constant, as conv does for
// weights, tests that itself.
const Tensor& OpCheck::float_input(std::size_t k) const {
  const Tensor& t = g.tensors[op.in[k]];
  if (t.is_int) fail("input '" + t.name + "' must be float");
  return t;
}

// For operands whose values are needed at load, such as paddings and slice bounds: the output
// shape depends on them, so they cannot be computed at run time.
const Tensor& OpCheck::int_constant(std::size_t k) const {
  const Tensor& t = g.tensors[op.in[k]];
  if (!t.is_int || !t.constant) fail("input '" + t.name + "' must be a constant int32 tensor");
  return t;
}

// The comparison includes the rank: [4,4] does not pass for [1,4,4], although both hold 16 values.
void OpCheck::expect_shape(const std::vector<int>& shape) const {
  const Tensor& y = g.tensors[op.out];
  if (y.shape != shape) {
    fail("output '" + y.name + "' has shape " + shape_str(y.shape) + ", expected " +
         shape_str(shape));
  }
}

void OpCheck::expect_rank(const Tensor& t, std::size_t rank) const {
  if (t.shape.size() != rank) {
    fail("tensor '" + t.name + "' has shape " + shape_str(t.shape) + ", expected rank " +
         std::to_string(rank));
  }
}

// The reference points into the raw operator, so it must not outlive it. The type is tested before
// any field is read because slot numbers mean different things in different tables.
const fb::Table& OpCheck::options(std::uint8_t type) const {
  if (!raw.options) fail("missing options");
  if (raw.options_type != type) {
    fail("options of type " + std::to_string(raw.options_type) + ", expected " +
         std::to_string(type));
  }
  return *raw.options;
}

// Turns the schema's fused activation code into clamp bounds: 1 is RELU, 2 clamps to [-1,1] and 3
// is RELU6. A bound not set here keeps the default of Activation, as both do for code 0.
Activation OpCheck::activation(int code) const {
  Activation a;
  switch (code) {
    case 0: break;
    case 1: a.min = 0; break;
    case 2: a.min = -1; a.max = 1; break;
    case 3: a.min = 0; a.max = 6; break;
    default: fail("unsupported fused activation " + std::to_string(code));
  }
  return a;
}

// Guards strides, dilations and filter sizes. The lower limit matters most for strides, because
// window divides by them.
int OpCheck::positive(std::int32_t v, const char* what) const {
  if (v < 1 || v > kMaxDim) fail(std::string("invalid ") + what + " " + std::to_string(v));
  return v;
}

// With input 192, kernel 3, stride 2 and dilation 1, SAME gives (192 + 1) / 2 = 96 outputs and
// VALID gives (192 - 3) / 2 + 1 = 95. Callers use it once for height and once for width.
void OpCheck::window(int in, int k, int stride, int dilation, bool same, int& out, int& before,
                     int& after) const {
  // The span the dilated kernel covers: 3 taps at dilation 2 reach over 5 inputs. The product is
  // formed in 64 bits and bounded before anything is narrowed to int.
  const std::int64_t eff = std::int64_t{k - 1} * dilation + 1;
  if (eff > kMaxDim) fail("window too large");
  if (same) {
    out = static_cast<int>((std::int64_t{in} + stride - 1) / stride);
    // Padding is what the last window needs beyond the input, and zero when the stride skips past
    // the end. In the 192 example it is 95 * 2 + 3 - 192 = 1, split as 0 before and 1 after: the
    // odd element goes to the end.
    const std::int64_t total = std::max<std::int64_t>(std::int64_t{out - 1} * stride + eff - in, 0);
    before = static_cast<int>(total / 2);
    after = static_cast<int>(total - total / 2);
  } else {
    // This test keeps the numerator below non-negative, so a VALID window yields at least one
    // output.
    if (eff > in) fail("window larger than the input");
    out = static_cast<int>((in - eff) / stride + 1);
    before = after = 0;
  }
}

// Shapes are aligned at their last dimension and missing leading dimensions count as 1: [1,8,8,16]
// with [16] gives [1,8,8,16], while [8,3] with [8] fails because 3 meets 8.
std::vector<int> OpCheck::broadcast_shape(const Tensor& a, const Tensor& b) const {
  const std::size_t r = std::max(a.shape.size(), b.shape.size());
  std::vector<int> s(r, 1);
  for (std::size_t i = 0; i < r; ++i) {
    const int da = i < a.shape.size() ? a.shape[a.shape.size() - 1 - i] : 1;
    const int db = i < b.shape.size() ? b.shape[b.shape.size() - 1 - i] : 1;
    if (da != db && da != 1 && db != 1) {
      fail("shapes " + shape_str(a.shape) + " and " + shape_str(b.shape) + " do not broadcast");
    }
    s[r - 1 - i] = std::max(da, db);
  }
  return s;
}

// Rejecting infinities and NaN here lets callers do range tests and arithmetic on the result
// without handling them again.
double OpCheck::option_number(const char* key) const {
  auto it = custom_options.find(key);
  if (it == custom_options.end()) fail(std::string("option '") + key + "' is missing");
  if (!it->second.is_number()) fail(std::string("option '") + key + "' is not a number");
  if (!std::isfinite(it->second.number)) fail(std::string("option '") + key + "' is not finite");
  return it->second.number;
}

// Both limits are inclusive. FlexBuffers numbers arrive as double, so 3.5 is refused rather than
// truncated, and the range is tested before the cast to keep the conversion defined.
int OpCheck::option_int(const char* key, int lo, int hi) const {
  const double v = option_number(key);
  if (!(v >= lo && v <= hi) || v != std::floor(v)) {
    fail(std::string("option '") + key + "' = " + std::to_string(v) + " is out of range");
  }
  return static_cast<int>(v);
}

// --- builtin operators -----------------------------------------------------------

void check_conv2d(OpCheck& c) { conv(c, false); }
void check_depthwise_conv2d(OpCheck& c) { conv(c, true); }
void check_add(OpCheck& c) { binary(c, kAddOptions); }
void check_mul(OpCheck& c) { binary(c, kMulOptions); }
void check_prelu(OpCheck& c) { binary(c, 0); }

void check_relu(OpCheck& c) {
  c.check_io(1, 1);
  // RELU has no options table to read; its floor is stored in the same clamp that fused
  // activations use.
  c.op.act.min = 0;
  c.expect_shape(c.float_input(0).shape);
}

// There are no weights, so the window size comes from the options. Dilation is fixed at 1 and the
// channel count passes through unchanged.
void check_max_pool2d(OpCheck& c) {
  Op& op = c.op;
  c.check_io(1, 1);
  const fb::Table& o = c.options(kPool2DOptions);
  const bool same = o.scalar<std::int8_t>(0, 0, "padding") == 0;
  op.stride_w = c.positive(o.scalar<std::int32_t>(1, 0, "stride_w"), "stride");
  op.stride_h = c.positive(o.scalar<std::int32_t>(2, 0, "stride_h"), "stride");
  op.kernel_w = c.positive(o.scalar<std::int32_t>(3, 0, "filter_width"), "filter size");
  op.kernel_h = c.positive(o.scalar<std::int32_t>(4, 0, "filter_height"), "filter size");
  op.act = c.activation(o.scalar<std::int8_t>(5, 0, "fused_activation_function"));
  const Tensor& x = c.float_input(0);
  c.expect_rank(x, 4);
  int oh, ow;
  c.window(x.shape[1], op.kernel_h, op.stride_h, 1, same, oh, op.pad_top, op.pad_bottom);
  c.window(x.shape[2], op.kernel_w, op.stride_w, 1, same, ow, op.pad_left, op.pad_right);
  c.expect_shape({x.shape[0], oh, ow, x.shape[3]});
  c.multiply_adds += static_cast<double>(c.g.tensors[op.out].elements) * op.kernel_h * op.kernel_w;
}

// The paddings tensor is [rank, 2], one before/after pair per dimension. Input [1,8,8,16] with a
// last pair of (0,16) and zeros elsewhere must produce [1,8,8,32].
void check_pad(OpCheck& c) {
  Op& op = c.op;
  c.check_io(2, 2);
  const Tensor& x = c.float_input(0);
  const Tensor& p = c.int_constant(1);
  const std::size_t r = x.shape.size();
  if (p.shape != std::vector<int>{static_cast<int>(r), 2}) {
    c.fail("paddings " + shape_str(p.shape) + " do not fit input " + shape_str(x.shape));
  }
  std::vector<int> shape(r);
  for (std::size_t d = 0; d < r; ++d) {
    const std::int32_t a = p.ints[2 * d], b = p.ints[2 * d + 1];
    if (a < 0 || b < 0 || a > kMaxDim || b > kMaxDim) c.fail("invalid padding");
    op.pad_before.push_back(a);
    op.pad_after.push_back(b);
    shape[d] = x.shape[d] + a + b;
  }
  c.expect_shape(shape);
}

// The target shape is the one declared on the output tensor; the optional second input is not
// read. Equal element counts are enough because the output reuses the input's storage.
void check_reshape(OpCheck& c) {
  c.check_io(1, 2);
  const Tensor& x = c.float_input(0);
  const Tensor& y = c.g.tensors[c.op.out];
  if (x.elements != y.elements) c.fail("cannot reshape " + shape_str(x.shape) + " to " + shape_str(y.shape));
}

// Runs at load instead of at run time. Marking the output constant lets an operator checked
// afterwards use it where a constant is required, for example as convolution weights.
void check_dequantize(OpCheck& c) {
  c.check_io(1, 1);
  const Tensor& x = c.g.tensors[c.op.in[0]];
  Tensor& y = c.g.tensors[c.op.out];
  if (!x.constant || x.is_int) c.fail("only constant float tensors can be dequantized");
  if (x.shape != y.shape) c.fail("output shape differs from the input's");
  // Folded: the output becomes a constant holding the widened values.
  y.constant = true;
  y.values = x.values;
  // Taken after the copy, because the assignment may reallocate the vector's storage.
  y.data = y.values.data();
}

void check_concatenation(OpCheck& c) {
  Op& op = c.op;
  c.check_io(1, 1 << 16);
  const fb::Table& o = c.options(kConcatenationOptions);
  int axis = o.scalar<std::int32_t>(0, 0, "axis");
  op.act = c.activation(o.scalar<std::int8_t>(1, 0, "fused_activation_function"));
  const Tensor& first = c.float_input(0);
  const int r = static_cast<int>(first.shape.size());
  // A negative axis counts from the end: -1 on rank 4 becomes 3. The kernel parameter stores the
  // resolved value.
  if (axis < 0) axis += r;
  if (axis < 0 || axis >= r) c.fail("axis out of range");
  op.axis = axis;
  std::vector<int> shape = first.shape;
  // Starts at zero because the loop below also visits the first input. [1,8,8,16] and [1,8,8,32]
  // along axis 3 sum to [1,8,8,48].
  shape[axis] = 0;
  for (std::size_t k = 0; k < op.in.size(); ++k) {
    const Tensor& t = c.float_input(k);
    if (t.shape.size() != first.shape.size()) c.fail("inputs differ in rank");
    for (int d = 0; d < r; ++d) {
      if (d != axis && t.shape[d] != first.shape[d]) {
        c.fail("input " + shape_str(t.shape) + " does not fit " + shape_str(first.shape));
      }
    }
    shape[axis] += t.shape[axis];
    // Tested after each addition, so the sum is stopped as soon as it passes the limit instead of
    // growing over a long input list.
    if (shape[axis] > kMaxDim) c.fail("output too large");
  }
  c.expect_shape(shape);
}

// Resolves begin, end and stride into a start, step and length per input dimension, so the kernel
// needs neither masks nor negative indices. The slice vectors keep the input's rank even when the
// output loses dimensions.
void check_strided_slice(OpCheck& c) {
  Op& op = c.op;
  c.check_io(4, 4);
  const fb::Table& o = c.options(kStridedSliceOptions);
  const auto begin_mask = o.scalar<std::int32_t>(0, 0, "begin_mask");
  const auto end_mask = o.scalar<std::int32_t>(1, 0, "end_mask");
  const auto ellipsis_mask = o.scalar<std::int32_t>(2, 0, "ellipsis_mask");
  const auto new_axis_mask = o.scalar<std::int32_t>(3, 0, "new_axis_mask");
  const auto shrink_mask = o.scalar<std::int32_t>(4, 0, "shrink_axis_mask");
  const bool offset = o.scalar<std::uint8_t>(5, 0, "offset") != 0;
  if (ellipsis_mask != 0 || new_axis_mask != 0 || offset) {
    c.fail("ellipsis, new-axis and offset slicing are not supported");
  }
  const Tensor& x = c.float_input(0);
  const Tensor& tb = c.int_constant(1);
  const Tensor& te = c.int_constant(2);
  const Tensor& ts = c.int_constant(3);
  const std::size_t r = x.shape.size();
  if (tb.elements != r || te.elements != r || ts.elements != r) {
    c.fail("begin, end and strides must have one value per input dimension");
  }
  std::vector<int> shape;
  for (std::size_t d = 0; d < r; ++d) {
    const std::int64_t size = x.shape[d];
    const std::int64_t s = ts.ints[d];
    if (s == 0 || s < -kMaxDim || s > kMaxDim) c.fail("invalid stride");
    // A set mask bit selects the full extent in the stride's direction. Otherwise a negative index
    // counts from the end and is then clamped. For a backward stride the end may be -1, meaning
    // just before element 0; that value appears only after the negative index has been resolved.
    auto resolve = [&](std::int64_t v, bool masked, bool is_begin) {
      if (masked) return is_begin ? (s > 0 ? 0 : size - 1) : (s > 0 ? size : -1);
      if (v < 0) v += size;
      return s > 0 ? std::clamp<std::int64_t>(v, 0, size) : std::clamp<std::int64_t>(v, -1, size - 1);
    };
    std::int64_t b = resolve(tb.ints[d], (begin_mask >> d) & 1, true);
    std::int64_t e = resolve(te.ints[d], (end_mask >> d) & 1, false);
    std::int64_t step = s;
    const bool shrink = (shrink_mask >> d) & 1;
    // A shrunk dimension takes the single element at begin and ignores the given end and stride.
    // Its index is checked rather than clamped, since clamping would silently pick another
    // element.
    if (shrink) {
      std::int64_t v = tb.ints[d];
      if (v < 0) v += size;
      if (v < 0 || v >= size) c.fail("shrink index out of range");
      b = v;
      e = v + 1;
      step = 1;
    }
    // Division rounded up in either direction. Size 10, begin 1, end -1, stride 2 resolves to 1..9
    // and gives (9 - 1 + 1) / 2 = 4 elements: 1, 3, 5, 7. A range that runs the wrong way gives
    // less than 1 and is refused.
    const std::int64_t len = step > 0 ? (e - b + step - 1) / step : (b - e + (-step) - 1) / (-step);
    if (len < 1) c.fail("empty slice");
    op.slice_begin.push_back(static_cast<int>(b));
    op.slice_step.push_back(static_cast<int>(step));
    op.slice_shape.push_back(static_cast<int>(len));
    // Shrinking dimension 0 of [1,4,4] gives the output shape [4,4], while slice_shape still
    // records [1,4,4].
    if (!shrink) shape.push_back(static_cast<int>(len));
  }
  c.expect_shape(shape);
}

// --- custom operators (options in a FlexBuffers map) ---------------------------

void check_landmarks_to_transform_matrix(OpCheck& c) {
  Op& op = c.op;
  c.check_io(1, 1);
  const Tensor& x = c.float_input(0);
  if (x.shape.size() < 2 || x.shape.back() < 2) c.fail("landmarks must be [.., N, >=2]");
  // The number of points: [1,468,2] holds 936 values, so n is 468 and valid indices run from 0 to
  // 467.
  const int n = static_cast<int>(x.elements / static_cast<std::size_t>(x.shape.back()));
  op.left_idx = c.option_int("left_rotation_idx", 0, n - 1);
  op.right_idx = c.option_int("right_rotation_idx", 0, n - 1);
  op.target_rotation = static_cast<float>(c.option_number("target_rotation_radians"));
  op.out_w = c.option_int("output_width", 1, kMaxDim);
  op.out_h = c.option_int("output_height", 1, kMaxDim);
  op.scale_x = static_cast<float>(c.option_number("scale_x"));
  op.scale_y = static_cast<float>(c.option_number("scale_y"));
  auto it = c.custom_options.find("subset_idxs");
  if (it == c.custom_options.end() || it->second.kind != flex::Value::Kind::NumberVector ||
      it->second.numbers.empty()) {
    c.fail("option 'subset_idxs' is missing or not a list of indices");
  }
  for (double v : it->second.numbers) {
    // List entries do not pass through option_number, so the range test is written in negated
    // form, which also rejects NaN.
    if (!(v >= 0 && v < n) || v != std::floor(v)) c.fail("subset index out of range");
    op.subset.push_back(static_cast<int>(v));
  }
  if (x.shape.size() > 3 || (x.shape.size() == 3 && x.shape[0] != 1)) {
    c.fail("landmarks must have batch 1");
  }
  c.expect_shape({1, 4, 4});
}

// The output size comes from the options and only the channel count from the data: [1,H,W,C]
// becomes [1,output_height,output_width,C].
void check_transform_tensor_bilinear(OpCheck& c) {
  Op& op = c.op;
  c.check_io(2, 2);
  const Tensor& x = c.float_input(0);
  const Tensor& mt = c.float_input(1);
  c.expect_rank(x, 4);
  if (x.shape[0] != 1) c.fail("data must have batch 1");
  if (mt.shape != std::vector<int>{1, 4, 4}) c.fail("matrix must be [1,4,4]");
  op.out_h = c.option_int("output_height", 1, kMaxDim);
  op.out_w = c.option_int("output_width", 1, kMaxDim);
  c.expect_shape({1, op.out_h, op.out_w, x.shape[3]});
}

// Points are strictly two-dimensional here, unlike the matrix operator above, which accepts more
// values per point. The result keeps the input's shape.
void check_transform_landmarks(OpCheck& c) {
  c.check_io(2, 2);
  const Tensor& x = c.float_input(0);
  const Tensor& mt = c.float_input(1);
  if (x.shape.size() != 3 || x.shape[0] != 1 || x.shape[2] != 2) {
    c.fail("points must be [1,N,2], not " + shape_str(x.shape));
  }
  if (mt.shape != std::vector<int>{1, 4, 4}) c.fail("matrix must be [1,4,4]");
  c.expect_shape(x.shape);
}

}  // namespace quorin::facemesh::rt
