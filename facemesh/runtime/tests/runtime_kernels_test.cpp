// The fast kernels against the reference kernels, operator by operator on small
// random tensors with the parameter kinds the face models use; the reference
// kernels against hand-worked values where a convention matters (TFLite's
// asymmetric SAME padding); and the attention-crop operators.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>

#include "facemesh/runtime/custom_ops.h"
#include "facemesh/runtime/fast_kernels.h"
#include "facemesh/runtime/tests/model_writer.h"
#include "facemesh/runtime/model.h"

namespace quorin::facemesh {
namespace {

using testing::FbPtr;
using testing::fb_table;
using testing::ModelDef;
using testing::OpDef;

enum Code { kAdd = 0, kConcat = 2, kConv = 3, kDwConv = 4, kMaxPool = 17, kMul = 18, kRelu = 19,
            kReshape = 22, kCustom = 32, kPad = 34, kSlice = 45, kPrelu = 54 };
constexpr std::int8_t kSame = 0, kValid = 1;

FbPtr conv_options(std::int8_t padding, int stride_w, int stride_h, std::int8_t act = 0) {
  auto t = fb_table();
  t->add(0, padding).add(1, std::int32_t{stride_w}).add(2, std::int32_t{stride_h}).add(3, act);
  return t;
}
// Field 3 is the channel multiplier here but the activation in conv_options, so the two tables
// can't stand in for each other. No activation is set, which is why conv_model's act has no effect
// on depthwise cases.
FbPtr dw_options(std::int8_t padding, int stride, int multiplier) {
  auto t = fb_table();
  t->add(0, padding).add(1, std::int32_t{stride}).add(2, std::int32_t{stride}).add(3, std::int32_t{multiplier});
  return t;
}
FbPtr pool_options(std::int8_t padding, int stride, int filter) {
  auto t = fb_table();
  t->add(0, padding).add(1, std::int32_t{stride}).add(2, std::int32_t{stride})
      .add(3, std::int32_t{filter}).add(4, std::int32_t{filter});
  return t;
}

// A fixed seed repeats the same values from run to run, so a failing case can be reproduced. The
// range spans both signs, which makes RELU and PRELU take both of their branches.
std::vector<float> random_values(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// The product of the dimensions, starting from 1, so an empty shape counts as one element.
std::size_t count(const std::vector<int>& shape) {
  std::size_t n = 1;
  for (int d : shape) n *= static_cast<std::size_t>(d);
  return n;
}

// Runs the model's single input through both kernel sets; returns the outputs.
struct Outputs {
  std::vector<float> fast, ref;
};
// Loads the model once and runs it twice on the same input. Only the first input and first output
// are looked at, so models passed here should have one of each.
Outputs run_both(const ModelDef& def, const std::vector<float>& input) {
  auto model = Model::load_buffer(def.build());
  const std::size_t n = count(model->inputs()[0].shape);
  EXPECT_EQ(n, input.size());
  const std::size_t m = count(model->outputs()[0].shape);
  Outputs o;
  std::copy(input.begin(), input.end(), model->input(0));
  model->invoke(false);
  // Copied out before the second invoke, which writes its result to output(0) as well.
  o.fast.assign(model->output(0), model->output(0) + m);
  // Written again so that the reference run does not depend on what the first run left in the
  // input tensor.
  std::copy(input.begin(), input.end(), model->input(0));
  model->invoke(true);
  o.ref.assign(model->output(0), model->output(0) + m);
  return o;
}

void expect_close(const std::vector<float>& a, const std::vector<float>& b, float tol = 1e-5f) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The tolerance is absolute for reference values up to 1 in size and relative above that: with
    // tol 1e-5 a reference of 20 allows a difference of 2e-4.
    ASSERT_NEAR(a[i], b[i], tol * std::max(1.0f, std::fabs(b[i]))) << "element " << i;
  }
}

// make is a factory rather than a finished model, so a model is built when its case runs, and
// afresh for each pass over the table.
struct OpCase {
  const char* name;
  std::function<ModelDef()> make;
};

// One convolution with random weights and, when asked for, a bias. For a depthwise model out_c
// must be a multiple of the input channels, since the multiplier is worked out as their quotient:
// 8 / 4 = 2 in the multiplier case.
ModelDef conv_model(std::vector<int> in, int out_c, int k, int stride, std::int8_t padding,
                    bool bias, bool depthwise, std::int8_t act = 0) {
  ModelDef d;
  const int x = d.tensor("x", in);
  const int c = in[3];
  const int oc = depthwise ? out_c : out_c;
  // The two layouts differ: depthwise weights keep a leading 1 and put the output channels last,
  // while ordinary weights put the output channels first and the input channels last.
  const int w = depthwise ? d.constant("w", {1, k, k, oc}, random_values(k * k * oc, 2))
                          : d.constant("w", {oc, k, k, c}, random_values(oc * k * k * c, 3));
  // An index of -1 in an operator's input list marks an input that is left out.
  const int b = bias ? d.constant("b", {oc}, random_values(oc, 4)) : -1;
  auto size = [&](int n) {
    // SAME gives n / stride rounded up and VALID counts the windows that fit whole. For n = 12 and
    // stride 2, SAME gives 13 / 2 = 6; for n = 8, k = 2 and stride 2, VALID gives 6 / 2 + 1 = 4.
    return padding == kSame ? (n + stride - 1) / stride : (n - k) / stride + 1;
  };
  const int y = d.tensor("y", {in[0], size(in[1]), size(in[2]), oc});
  OpDef op;
  op.builtin = depthwise ? kDwConv : kConv;
  op.in = {x, w, b};
  op.out = {y};
  op.options_type = depthwise ? 2 : 1;
  op.options = depthwise ? dw_options(padding, stride, oc / c) : conv_options(padding, stride, stride, act);
  d.ops.push_back(op);
  d.inputs = {x};
  d.outputs = {y};
  return d;
}

// x → dw 3x3 → 1x1 conv (c → c2) → add(shortcut) → prelu or relu, where the
// shortcut is x (or, for stride 2, max-pool(x)), channel-padded when c2 > c.
ModelDef block_model(std::vector<int> in, int c2, int stride, bool pad, bool prelu) {
  ModelDef d;
  const int c = in[3];
  const int x = d.tensor("x", in);
  // Rounded up, as SAME padding requires: the 9x10 map with stride 2 becomes 5x5, from 10 / 2 and
  // 11 / 2.
  const int oh = (in[1] + stride - 1) / stride, ow = (in[2] + stride - 1) / stride;
  const int dw_w = d.constant("dw_w", {1, 3, 3, c}, random_values(9 * c, 21));
  const int dw_b = d.constant("dw_b", {c}, random_values(c, 22));
  const int dd = d.tensor("dw", {1, oh, ow, c});
  const int pw_w = d.constant("pw_w", {c2, 1, 1, c}, random_values(c2 * c, 23));
  const int pw_b = d.constant("pw_b", {c2}, random_values(c2, 24));
  const int pp = d.tensor("pw", {1, oh, ow, c2});
  d.ops.push_back({kDwConv, "", 1, {x, dw_w, dw_b}, {dd}, 2, dw_options(kSame, stride, 1), {}});
  d.ops.push_back({kConv, "", 1, {dd, pw_w, pw_b}, {pp}, 1, conv_options(kValid, 1, 1), {}});
  // sc follows the end of the shortcut as operators are added to it: x at first, then the pool's
  // output, then the padded tensor. The final add needs it to have the shape of the convolution's
  // output, which is why the pool and the pad are there.
  int sc = x;
  if (stride == 2) {
    sc = d.tensor("pool", {1, oh, ow, c});
    d.ops.push_back({kMaxPool, "", 1, {x}, {sc}, 5, pool_options(kSame, 2, 2), {}});
  }
  if (pad) {
    // One row per dimension, holding the amount before and after. Only the channels grow, and at
    // the end: going from 12 to 28 gives a last entry of 16.
    const int pads = d.int_constant("pads", {4, 2}, {0, 0, 0, 0, 0, 0, 0, c2 - c});
    const int padded = d.tensor("padded", {1, oh, ow, c2});
    d.ops.push_back({kPad, "", 1, {sc, pads}, {padded}, 22, fb_table(), {}});
    sc = padded;
  }
  const int sum = d.tensor("sum", {1, oh, ow, c2});
  d.ops.push_back({kAdd, "", 1, {sc, pp}, {sum}, 0, nullptr, {}});
  const int y = d.tensor("y", {1, oh, ow, c2});
  if (prelu) {
    const int alpha = d.constant("alpha", {1, 1, c2}, random_values(c2, 25));
    d.ops.push_back({kPrelu, "", 1, {sum, alpha}, {y}, 0, nullptr, {}});
  } else {
    d.ops.push_back({kRelu, "", 1, {sum}, {y}, 0, nullptr, {}});
  }
  d.inputs = {x};
  d.outputs = {y};
  return d;
}

// x → 3-channel convolution (stride 2, SAME) → per-channel PRELU, as an image
// model begins; with keep_conv the convolution's output is a graph output too,
// so the two operators run apart.
ModelDef conv_prelu_model(std::vector<int> in, int oc, int k, bool keep_conv = false) {
  ModelDef d;
  const int c = in[3];
  const int x = d.tensor("x", in);
  const int w = d.constant("w", {oc, k, k, c}, random_values(oc * k * k * c, 31));
  const int b = d.constant("b", {oc}, random_values(oc, 32));
  const int oh = (in[1] + 1) / 2, ow = (in[2] + 1) / 2;
  const int y = d.tensor("y", {1, oh, ow, oc});
  const int alpha = d.constant("alpha", {1, 1, oc}, random_values(oc, 33));
  const int z = d.tensor("z", {1, oh, ow, oc});
  d.ops.push_back({kConv, "", 1, {x, w, b}, {y}, 1, conv_options(kSame, 2, 2), {}});
  d.ops.push_back({kPrelu, "", 1, {y, alpha}, {z}, 0, nullptr, {}});
  d.inputs = {x};
  d.outputs = keep_conv ? std::vector<int>{z, y} : std::vector<int>{z};
  return d;
}

ModelDef binary_model(int code, std::vector<int> a, std::vector<int> b, bool b_constant) {
  ModelDef d;
  const int x = d.tensor("x", a);
  // Without a constant both inputs are x itself, so the plain add case computes x + x and b serves
  // only to work out the output shape.
  const int y = b_constant ? d.constant("c", b, random_values(count(b), 5)) : x;
  std::vector<int> out = a.size() >= b.size() ? a : b;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    // Broadcasting lines the shapes up from the last dimension. For {1, 5, 3} and {1}, out starts
    // as the longer shape and the one step taken keeps max(3, 1) = 3, giving {1, 5, 3}.
    out[out.size() - 1 - i] = std::max(a[a.size() - 1 - i], b[b.size() - 1 - i]);
  }
  const int z = d.tensor("z", out);
  d.ops.push_back({code, "", 1, {x, y}, {z}, 0, nullptr, {}});
  d.inputs = {x};
  d.outputs = {z};
  return d;
}

ModelDef unary_model(int code, std::vector<int> in, std::vector<int> out, std::uint8_t otype,
                     FbPtr options, std::vector<int> extra_inputs = {},
                     std::function<void(ModelDef&, std::vector<int>&)> consts = nullptr) {
  ModelDef d;
  const int x = d.tensor("x", in);
  std::vector<int> ins{x};
  // The callback registers constants in d and appends their indices to ins. The order of its calls
  // is the operator's input order after x, so pads or begin, end and strides must be added in that
  // sequence.
  if (consts) consts(d, ins);
  const int y = d.tensor("y", out);
  d.ops.push_back({code, "", 1, ins, {y}, otype, std::move(options), {}});
  d.inputs = {x};
  d.outputs = {y};
  (void)extra_inputs;
  return d;
}

TEST(RuntimeKernels, FastPathMatchesReferenceForEveryOperatorKind) {
  const std::vector<OpCase> cases = {
      {"conv 1x1", [] { return conv_model({1, 6, 6, 8}, 12, 1, 1, kSame, true, false); }},
      {"conv 1x1, 2 outputs, 9x9 map", [] { return conv_model({1, 9, 9, 20}, 2, 1, 1, kValid, true, false); }},
      {"conv 1x1, 40 outputs, relu", [] { return conv_model({1, 5, 7, 24}, 40, 1, 1, kValid, true, false, 1); }},
      {"conv 3x3 same", [] { return conv_model({1, 7, 5, 4}, 6, 3, 1, kSame, true, false); }},
      {"conv 5x5 same stride 2, even size", [] { return conv_model({1, 12, 12, 3}, 8, 5, 2, kSame, true, false); }},
      {"conv 2x2 valid stride 2, no bias", [] { return conv_model({1, 8, 8, 5}, 4, 2, 2, kValid, false, false); }},
      {"conv with fused relu", [] { return conv_model({1, 6, 6, 4}, 4, 3, 1, kSame, true, false, 1); }},
      // The first convolutions of an image (3 channels): rows wider than a tile
      // of pixels, 16 and 24 outputs, padding at both ends.
      {"conv 3x3 same stride 2, 3 → 16, wide", [] { return conv_model({1, 9, 31, 3}, 16, 3, 2, kSame, true, false); }},
      {"conv 5x5 same stride 2, 3 → 24, relu", [] { return conv_model({1, 12, 22, 3}, 24, 5, 2, kSame, true, false, 1); }},
      // The same followed by a PRELU, which the fast path folds into the
      // convolution: rows narrower than a tile, one tile and a half, 8 to 32 outputs.
      {"conv 3x3 stride 2, 3 → 16, prelu, wide", [] { return conv_prelu_model({1, 9, 31, 3}, 16, 3); }},
      {"conv 3x3 stride 2, 3 → 8, prelu, 3 pixels wide", [] { return conv_prelu_model({1, 7, 5, 3}, 8, 3); }},
      {"conv 5x5 stride 2, 3 → 24, prelu", [] { return conv_prelu_model({1, 12, 22, 3}, 24, 5); }},
      {"conv 3x3 stride 2, 3 → 32, prelu, odd size", [] { return conv_prelu_model({1, 11, 27, 3}, 32, 3); }},
      // Output heads: one pixel out of a window over the whole input.
      {"head: 2x2 window over 2x2, 44 outputs", [] { return conv_model({1, 2, 2, 6}, 44, 2, 1, kValid, true, false); }},
      {"head: one pixel, 130 outputs, no bias", [] { return conv_model({1, 1, 1, 16}, 130, 1, 1, kValid, false, false); }},
      {"depthwise 3x3 same", [] { return conv_model({1, 9, 9, 16}, 16, 3, 1, kSame, true, true); }},
      {"depthwise 3x3 same stride 2", [] { return conv_model({1, 10, 10, 8}, 8, 3, 2, kSame, true, true); }},
      {"depthwise 3x3 same, rows of several pixel groups", [] { return conv_model({1, 5, 21, 16}, 16, 3, 1, kSame, true, true); }},
      {"depthwise 3x3 same, 7 channels", [] { return conv_model({1, 5, 13, 7}, 7, 3, 1, kSame, true, true); }},
      {"depthwise 3x3 same stride 2, wide, 28 channels", [] { return conv_model({1, 7, 25, 28}, 28, 3, 2, kSame, true, true); }},
      {"depthwise 3x3 valid, 20 channels", [] { return conv_model({1, 7, 6, 20}, 20, 3, 1, kValid, true, true); }},
      {"depthwise 3x3 same stride 2, odd size, 36 channels", [] { return conv_model({1, 9, 7, 36}, 36, 3, 2, kSame, true, true); }},
      {"depthwise multiplier 2", [] { return conv_model({1, 6, 6, 4}, 8, 3, 1, kValid, true, true); }},
      {"add", [] { return binary_model(kAdd, {1, 4, 4, 8}, {1, 4, 4, 8}, false); }},
      {"add broadcast constant", [] { return binary_model(kAdd, {1, 4, 4, 8}, {1, 1, 1, 8}, true); }},
      {"mul by scalar constant", [] { return binary_model(kMul, {1, 5, 3}, {1}, true); }},
      {"mul elementwise constant", [] { return binary_model(kMul, {1, 4, 4}, {1, 4, 4}, true); }},
      {"prelu alpha [1,1,C]", [] { return binary_model(kPrelu, {1, 6, 6, 8}, {1, 1, 8}, true); }},
      {"relu", [] { return unary_model(kRelu, {1, 3, 3, 5}, {1, 3, 3, 5}, 0, nullptr); }},
      {"max pool 2x2 same, odd size", [] {
         return unary_model(kMaxPool, {1, 7, 7, 4}, {1, 4, 4, 4}, 5, pool_options(kSame, 2, 2));
       }},
      {"max pool 2x2 same, 28 channels", [] {
         return unary_model(kMaxPool, {1, 7, 9, 28}, {1, 4, 5, 28}, 5, pool_options(kSame, 2, 2));
       }},
      {"max pool 2x2 valid", [] {
         return unary_model(kMaxPool, {1, 8, 6, 3}, {1, 4, 3, 3}, 5, pool_options(kValid, 2, 2));
       }},
      {"pad channels", [] {
         return unary_model(kPad, {1, 4, 4, 3}, {1, 4, 4, 8}, 22, fb_table(), {},
                            [](ModelDef& d, std::vector<int>& in) {
                              in.push_back(d.int_constant("p", {4, 2}, {0, 0, 0, 0, 0, 0, 0, 5}));
                            });
       }},
      {"pad spatial", [] {
         return unary_model(kPad, {1, 4, 4, 3}, {1, 6, 7, 3}, 22, fb_table(), {},
                            [](ModelDef& d, std::vector<int>& in) {
                              in.push_back(d.int_constant("p", {4, 2}, {0, 0, 1, 1, 2, 1, 0, 0}));
                            });
       }},
      {"reshape", [] { return unary_model(kReshape, {1, 1, 1, 12}, {1, 6, 2}, 0, nullptr); }},
      {"strided slice with steps", [] {
         auto o = fb_table();
         o->add(1, std::int32_t{1});  // end_mask on dim 0
         return unary_model(kSlice, {2, 6, 5}, {2, 3, 2}, 32, o, {},
                            [](ModelDef& d, std::vector<int>& in) {
                              in.push_back(d.int_constant("b", {3}, {0, 1, -1}));
                              in.push_back(d.int_constant("e", {3}, {0, 6, 0}));
                              in.push_back(d.int_constant("s", {3}, {1, 2, -2}));
                            });
       }},
      // Residual blocks as the models build them; the fast path runs each as
      // one fused pass.
      {"residual: conv, channel pad, add, prelu", [] {
         ModelDef d;
         const int x = d.tensor("x", {1, 5, 5, 4});
         const int w = d.constant("w", {6, 1, 1, 4}, random_values(24, 12));
         const int y = d.tensor("y", {1, 5, 5, 6});
         const int pads = d.int_constant("p", {4, 2}, {0, 0, 0, 0, 0, 0, 0, 2});
         const int px = d.tensor("px", {1, 5, 5, 6});
         const int s = d.tensor("s", {1, 5, 5, 6});
         const int alpha = d.constant("alpha", {1, 1, 6}, random_values(6, 13));
         const int z = d.tensor("z", {1, 5, 5, 6});
         d.ops.push_back({kConv, "", 1, {x, w, -1}, {y}, 1, conv_options(kValid, 1, 1), {}});
         d.ops.push_back({kPad, "", 1, {x, pads}, {px}, 22, fb_table(), {}});
         d.ops.push_back({kAdd, "", 1, {px, y}, {s}, 0, nullptr, {}});
         d.ops.push_back({kPrelu, "", 1, {s, alpha}, {z}, 0, nullptr, {}});
         d.inputs = {x};
         d.outputs = {z};
         return d;
       }},
      // Inverted-residual blocks (depthwise 3x3, 1x1 convolution, shortcut,
      // activation), which the fast path runs as one kernel: channel counts off
      // the vector width, maps narrower than a tile, a padded max-pool shortcut.
      {"block: dw, 1x1 conv, add, prelu (20 channels, 5x3 map)",
       [] { return block_model({1, 5, 3, 20}, 20, 1, false, true); }},
      {"block: dw stride 2, max-pool shortcut padded 12 → 28 channels, relu",
       [] { return block_model({1, 9, 10, 12}, 28, 2, true, false); }},
      {"block: 2x2 map, 40 → 40 channels, prelu",
       [] { return block_model({1, 2, 2, 40}, 40, 1, false, true); }},
      {"block: 32x17 map, 16 → 24 channels padded, relu",
       [] { return block_model({1, 32, 17, 16}, 24, 1, true, false); }},
      {"block: 12x29 map, 16 → 16 channels, prelu",
       [] { return block_model({1, 12, 29, 16}, 16, 1, false, true); }},
      {"block: 13 → 19 channels padded, prelu (part vectors of 5 and 3)",
       [] { return block_model({1, 6, 11, 13}, 19, 1, true, true); }},
      {"block: 9 → 14 channels padded, relu (part vectors of 1 and 6)",
       [] { return block_model({1, 7, 9, 9}, 14, 1, true, false); }},
      {"residual: conv+relu, add+relu, and a sum read twice", [] {
         ModelDef d;
         const int x = d.tensor("x", {1, 4, 4, 3});
         const int w = d.constant("w", {3, 3, 3, 3}, random_values(81, 14));
         const int y = d.tensor("y", {1, 4, 4, 3});
         const int r = d.tensor("r", {1, 4, 4, 3});
         const int s = d.tensor("s", {1, 4, 4, 3});
         const int t = d.tensor("t", {1, 4, 4, 3});
         const int u = d.tensor("u", {1, 4, 4, 3});
         const int v = d.tensor("v", {1, 4, 4, 3});
         d.ops.push_back({kConv, "", 1, {x, w, -1}, {y}, 1, conv_options(kSame, 1, 1), {}});
         d.ops.push_back({kRelu, "", 1, {y}, {r}, 0, nullptr, {}});
         d.ops.push_back({kAdd, "", 1, {x, r}, {s}, 0, nullptr, {}});
         d.ops.push_back({kRelu, "", 1, {s}, {t}, 0, nullptr, {}});
         d.ops.push_back({kAdd, "", 1, {t, x}, {u}, 0, nullptr, {}});
         d.ops.push_back({kMul, "", 1, {u, u}, {v}, 0, nullptr, {}});  // u read twice: no fusion
         d.inputs = {x};
         d.outputs = {v};
         return d;
       }},
  };
  // Every case on the widest kernels this CPU has, then on the AVX2 ones.
  for (bool avx2 : {false, true}) {
    rt::limit_to_avx2(avx2);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (avx2 ? " (AVX2)" : ""));
      ModelDef d = c.make();
      const auto in = random_values(count(d.tensors[d.inputs[0]].shape), 7);
      Outputs o = run_both(d, in);
      expect_close(o.fast, o.ref, 1e-5f);
    }
  }
  rt::limit_to_avx2(false);
}

// The convolution with the PRELU folded in gives the very values of the two
// fast kernels run one after the other, at every row width around a tile's.
TEST(RuntimeKernels, FoldedPreluMatchesTheSeparateOperatorsExactly) {
  for (bool avx2 : {false, true}) {
    rt::limit_to_avx2(avx2);
    for (int oc : {8, 16, 24, 32}) {
      for (int width = 1; width <= 40; width += 3) {
        SCOPED_TRACE("oc " + std::to_string(oc) + ", width " + std::to_string(width) +
                     (avx2 ? " (AVX2)" : ""));
        const std::vector<int> shape{1, 6, width, 3};
        const auto in = random_values(count(shape), 41);
        auto fused = Model::load_buffer(conv_prelu_model(shape, oc, 3).build());
        auto apart = Model::load_buffer(conv_prelu_model(shape, oc, 3, true).build());
        const std::size_t m = count(fused->outputs()[0].shape);
        std::copy(in.begin(), in.end(), fused->input(0));
        std::copy(in.begin(), in.end(), apart->input(0));
        fused->invoke(false);
        apart->invoke(false);
        for (std::size_t i = 0; i < m; ++i) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(fused->output(0)[i]),
                    std::bit_cast<std::uint32_t>(apart->output(0)[i]))
              << "element " << i;
        }
      }
    }
  }
  rt::limit_to_avx2(false);
}

// Hand-worked values: TFLite's SAME padding puts the odd extra row and column
// after the data, and max pooling ignores padding.
TEST(RuntimeKernels, SamePaddingIsAsymmetricForStrideTwo) {
  std::vector<float> in(16);
  for (int i = 0; i < 16; ++i) in[i] = static_cast<float>(i + 1);  // 4x4, one channel
  {
    ModelDef d;
    const int x = d.tensor("x", {1, 4, 4, 1});
    const int w = d.constant("w", {1, 3, 3, 1}, std::vector<float>(9, 1.0f));
    const int y = d.tensor("y", {1, 2, 2, 1});
    // The output has 4 / 2 = 2 rows, whose windows span (2 - 1) * 2 + 3 = 5 rows, one more than
    // the input has. Half of that one, rounded down, is 0 and goes before the data, and the
    // remaining 1 goes after. Columns work the same way.
    d.ops.push_back({kConv, "", 1, {x, w, -1}, {y}, 1, conv_options(kSame, 2, 2), {}});
    d.inputs = {x};
    d.outputs = {y};
    Outputs o = run_both(d, in);
    // Windows start at rows/columns 0 and 2; the bottom/right pad row is outside.
    const std::vector<float> want = {1 + 2 + 3 + 5 + 6 + 7 + 9 + 10 + 11, 3 + 4 + 7 + 8 + 11 + 12,
                                     9 + 10 + 11 + 13 + 14 + 15, 11 + 12 + 15 + 16};
    // With weights of 1 the results are plain sums: 54, 45, 72 and 54. Padding on the top and left
    // instead would give other sums. Both kernel sets are held to the worked numbers, because
    // comparing them with each other would not show a convention they both got wrong.
    expect_close(o.ref, want);
    expect_close(o.fast, want);
  }
  {
    ModelDef d;
    const int x = d.tensor("x", {1, 3, 3, 1});
    const int y = d.tensor("y", {1, 2, 2, 1});
    d.ops.push_back({kMaxPool, "", 1, {x}, {y}, 5, pool_options(kSame, 2, 2), {}});
    d.inputs = {x};
    d.outputs = {y};
    // All inputs are negative, so a padded cell counted as 0 would beat them. The last window
    // covers a single real value, -9, and has to return it.
    const std::vector<float> neg = {-1, -2, -3, -4, -5, -6, -7, -8, -9};
    Outputs o = run_both(d, neg);
    const std::vector<float> want = {-1, -3, -7, -9};  // padding never wins
    expect_close(o.ref, want);
    expect_close(o.fast, want);
  }
}

TEST(RuntimeKernels, ConcatenationAndChainedOperatorsShareTheArenaCorrectly) {
  // x → relu → a; x → mul(c) → b; concat(a, b, x) on axis 1. Several live
  // tensors at once check that the arena never hands out overlapping storage.
  ModelDef d;
  // x is read by the first operator and again by the last, so its storage has to stay intact while
  // a and b are written.
  const int x = d.tensor("x", {1, 3, 4});
  const int c = d.constant("c", {1}, {2.0f});
  const int a = d.tensor("a", {1, 3, 4});
  const int b = d.tensor("b", {1, 3, 4});
  const int y = d.tensor("y", {1, 9, 4});
  d.ops.push_back({kRelu, "", 1, {x}, {a}, 0, nullptr, {}});
  d.ops.push_back({kMul, "", 1, {x, c}, {b}, 0, nullptr, {}});
  auto co = fb_table();
  // Field 0 of the concatenation's options is the axis. Three inputs of 3 rows each give the 9
  // rows of y.
  co->add(0, std::int32_t{1});
  d.ops.push_back({kConcat, "", 1, {a, b, x}, {y}, 10, co, {}});
  d.inputs = {x};
  d.outputs = {y};
  const auto in = random_values(12, 9);
  Outputs o = run_both(d, in);
  // Each input holds 3 * 4 = 12 floats and the axis is the outermost one above size 1, so the
  // three blocks lie one after another at 0, 12 and 24.
  for (int i = 0; i < 12; ++i) {
    EXPECT_FLOAT_EQ(o.fast[i], std::max(in[i], 0.0f));
    EXPECT_FLOAT_EQ(o.fast[12 + i], 2 * in[i]);
    EXPECT_FLOAT_EQ(o.fast[24 + i], in[i]);
  }
  expect_close(o.fast, o.ref);
}

// --- the attention-crop operators -------------------------------------------

std::array<float, 16> identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

TEST(AttentionOps, TransformTensorBilinearSamplesPixelCentres) {
  // The input is larger than the 16x16 output and not square, so a transform that rescales to fit,
  // or swaps height and width, would fail the checks.
  const int h = 20, w = 18, c = 3;
  const auto data = random_values(static_cast<std::size_t>(h * w * c), 11);
  std::vector<float> out(16 * 16 * c);
  // Reads the input as rows of pixels with the channels of a pixel side by side, the layout the
  // output is checked in too.
  auto at = [&](int y, int x, int k) { return data[(static_cast<std::size_t>(y) * w + x) * c + k]; };

  auto m = identity();
  // An identity matrix maps output pixel (x, y) to the same input pixel, so the result is the top
  // left 16x16 corner of the input, without any half-pixel shift.
  transform_tensor_bilinear(data.data(), h, w, c, m.data(), 16, 16, out.data());
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int k = 0; k < c; ++k) ASSERT_NEAR(out[(y * 16 + x) * c + k], at(y, x, k), 1e-6f);

  // The matrix is stored row by row, so element 3 is the x translation. m is changed step by step
  // from here on, with the other elements still those of the identity.
  m[3] = 1;  // translation by +1 in x: one pixel to the left
  transform_tensor_bilinear(data.data(), h, w, c, m.data(), 16, 16, out.data());
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_NEAR(out[(y * 16 + x) * c], at(y, x + 1, 0), 1e-6f);

  m[3] = 0.5f;  // half a pixel: the mean of two neighbours
  transform_tensor_bilinear(data.data(), h, w, c, m.data(), 16, 16, out.data());
  // Output column 3 samples at x = 3.5, which weighs columns 3 and 4 equally.
  EXPECT_NEAR(out[(2 * 16 + 3) * c + 1], (at(2, 3, 1) + at(2, 4, 1)) / 2, 1e-6f);

  m[3] = 10;  // columns 8.. sample beyond the right edge (x > w − 1): zeros
  transform_tensor_bilinear(data.data(), h, w, c, m.data(), 16, 16, out.data());
  // Column 7 samples at 7 + 10 = 17, which equals w - 1 and still counts as inside. Column 8 would
  // need 18 and falls outside, so the boundary is tested on both sides.
  EXPECT_NEAR(out[(5 * 16 + 7) * c], at(5, 17, 0), 1e-6f);  // exactly the last column
  for (int y = 0; y < 16; ++y)
    for (int x = 8; x < 16; ++x) ASSERT_EQ(out[(y * 16 + x) * c + 2], 0.0f);

  m = identity();
  // Comparisons with NaN are false, so a range test that merely rejects x < 0 and x > w - 1 would
  // let it through to the index calculation.
  m[0] = NAN;  // a broken matrix gives zeros, never a wild read
  transform_tensor_bilinear(data.data(), h, w, c, m.data(), 16, 16, out.data());
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST(AttentionOps, LandmarksToTransformMatrixFramesTheSubset) {
  // Points on an axis-aligned box [a,b]×[c,d]; L and R on a horizontal line.
  const float a = 10, b = 30, c = 5, d = 13;
  // Five points of x, y, z: the four corners of the box and its centre (20, 9).
  std::vector<float> pts = {a, c, 0, b, c, 0, a, d, 0, b, d, 0, 20, 9, 0};
  const std::vector<int> subset = {0, 1, 2, 3, 4};
  LandmarksToMatrixParams p;
  // Points 0 and 1 are the corners (10, 5) and (30, 5). They share the same y, so the expected
  // matrix has no rotation terms.
  p.left_idx = 0;
  p.right_idx = 1;
  p.out_w = p.out_h = 16;
  p.scale_x = p.scale_y = 1.5f;
  p.subset = subset;
  std::array<float, 16> m{};
  // The box is 20 by 8 and is enlarged by 1.5 to 30 by 12. The scales are 30 / 16 = 1.875 and 12 /
  // 16 = 0.75, and the translations 20 - 15 = 5 and 9 - 6 = 3, so the 16 output units span x from
  // 5 to 35 and y from 3 to 15.
  landmarks_to_transform_matrix(pts.data(), 5, 3, p, m.data());
  const std::array<float, 16> want = {1.5f * (b - a) / 16, 0, 0, (a + b) / 2 - 0.75f * (b - a),
                                      0, 1.5f * (d - c) / 16, 0, (c + d) / 2 - 0.75f * (d - c),
                                      0, 0, 1, 0,
                                      0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], want[i], 1e-5f) << "element " << i;

  // Rotating the points by φ about the origin rotates M's linear part by φ and
  // keeps M·(8,8) at the (rotated) box centre.
  const float phi = 0.4f, cs = std::cos(phi), sn = std::sin(phi);
  // Start from a copy so that z keeps its values; the loop replaces x and y alone, reading both
  // from pts so that the new x does not leak into the new y.
  std::vector<float> rot = pts;
  for (int i = 0; i < 5; ++i) {
    rot[3 * i] = cs * pts[3 * i] - sn * pts[3 * i + 1];
    rot[3 * i + 1] = sn * pts[3 * i] + cs * pts[3 * i + 1];
  }
  std::array<float, 16> r{};
  landmarks_to_transform_matrix(rot.data(), 5, 3, p, r.data());
  // These are the entries of the rotation times the unrotated linear part. The upright box around
  // the rotated points has a different size, so the checks fail if the extent is measured without
  // first undoing the rotation.
  EXPECT_NEAR(r[0], cs * m[0] - sn * m[4], 1e-4f);
  EXPECT_NEAR(r[1], cs * m[1] - sn * m[5], 1e-4f);
  EXPECT_NEAR(r[4], sn * m[0] + cs * m[4], 1e-4f);
  EXPECT_NEAR(r[5], sn * m[1] + cs * m[5], 1e-4f);
  const float cx = (a + b) / 2, cy = (c + d) / 2;
  // (8, 8) is the middle of the 16x16 output. Unrotated it maps to 1.875 * 8 + 5 = 20 and 0.75 * 8
  // + 3 = 9, the box centre, and the rotated matrix must give that same point turned by phi.
  EXPECT_NEAR(r[0] * 8 + r[1] * 8 + r[3], cs * cx - sn * cy, 1e-4f);
  EXPECT_NEAR(r[4] * 8 + r[5] * 8 + r[7], sn * cx + cs * cy, 1e-4f);
}

TEST(AttentionOps, TransformLandmarksAppliesTheAffinePart) {
  // The nines sit in the z column and the two lower rows, which must not affect a 2D point; using
  // one of them would shift the results visibly.
  const std::array<float, 16> m = {2, 1, 9, 3, -1, 0.5f, 9, 4, 9, 9, 9, 9, 9, 9, 9, 9};
  const std::vector<float> in = {1, 2, -3, 0.5f};
  std::vector<float> out(4);
  // Two points of two coordinates each: (1, 2) becomes (7, 4) and (-3, 0.5) becomes (-2.5, 7.25).
  transform_landmarks(in.data(), 2, m.data(), out.data());
  EXPECT_FLOAT_EQ(out[0], 2 * 1 + 1 * 2 + 3);
  EXPECT_FLOAT_EQ(out[1], -1 * 1 + 0.5f * 2 + 4);
  EXPECT_FLOAT_EQ(out[2], 2 * -3 + 0.5f + 3);
  EXPECT_FLOAT_EQ(out[3], 3 + 0.25f + 4);
}

}  // namespace
}  // namespace quorin::facemesh
