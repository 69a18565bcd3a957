// Writes small single-operator models covering every supported operator kind,
// as seeds for the model fuzzer: make_seeds DIR
#include <fstream>
#include <string>

#include "facemesh/runtime/tests/model_writer.h"

using namespace quorin::facemesh::testing;

namespace {

// The seed names are fixed, so a second run into the same directory replaces the files. The
// directory must already exist, because an ofstream does not create one.
void save(const std::string& dir, const std::string& name, const ModelDef& d) {
  const auto bytes = d.build();
  std::ofstream(dir + "/" + name + ".tflite", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Fields 0 to 2 hold the padding (0 SAME, 1 VALID) and the two strides in the convolution and
// pooling option tables alike. Fields 3 and 4 are the filter size only for pooling; in the
// convolution tables they carry other settings, so convolutions pass filter 0 to leave them out.
FbPtr window_options(int padding, int stride, int filter) {
  auto t = fb_table();
  t->add(0, static_cast<std::int8_t>(padding)).add(1, std::int32_t{stride}).add(2, std::int32_t{stride});
  if (filter) t->add(3, std::int32_t{filter}).add(4, std::int32_t{filter});
  return t;
}

// n counts values, not bytes. Both bytes of a value are 0x3c, so it reads 0x3c3c in either byte
// order, which is 1 + 60/1024, about 1.06.
std::vector<std::uint8_t> halves(std::size_t n) {
  return std::vector<std::uint8_t>(2 * n, 0x3c);  // float16 values near 1
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string dir = argv[1];
  {  // float16 weights → DEQUANTIZE → CONV_2D (SAME, stride 2) → RELU
    ModelDef d;
    const int x = d.tensor("x", {1, 8, 8, 3});
    d.tensors.push_back({"w16", {4, 3, 3, 3}, 1, halves(108)});
    // The tensor above is pushed straight into the list, without a helper that returns its index,
    // so 1 is right only while it stays second, after x. Its 108 values are 4 * 3 * 3 * 3.
    const int w16 = 1;
    const int w = d.tensor("w", {4, 3, 3, 3});
    const int b = d.constant("b", {4}, {0.1f, 0.2f, 0.3f, 0.4f});
    const int y = d.tensor("y", {1, 4, 4, 4});
    const int z = d.tensor("z", {1, 4, 4, 4});
    // Operators are listed in the order they run: w is declared without data and is filled by this
    // step, so it must precede the convolution.
    d.ops.push_back({6, "", 2, {w16}, {w}, 0, nullptr, {}});
    // SAME padding with stride 2 gives ceil(8 / 2) = 4 rows and columns, the size written by hand
    // for y. A change of stride has to change y and z too.
    d.ops.push_back({3, "", 1, {x, w, b}, {y}, 1, window_options(0, 2, 0), {}});
    d.ops.push_back({19, "", 1, {y}, {z}, 0, nullptr, {}});
    d.inputs = {x};
    d.outputs = {z};
    save(dir, "conv", d);
  }
  {  // DEPTHWISE_CONV_2D → PRELU → MAX_POOL_2D → PAD (channels) → ADD
    ModelDef d;
    const int x = d.tensor("x", {1, 6, 6, 4});
    const int w = d.constant("w", {1, 3, 3, 4}, std::vector<float>(36, 0.5f));
    const int y = d.tensor("y", {1, 6, 6, 4});
    const int a = d.constant("a", {1, 1, 4}, {0.1f, 0.2f, 0.3f, 0.4f});
    const int p = d.tensor("p", {1, 6, 6, 4});
    const int m = d.tensor("m", {1, 3, 3, 4});
    // One (before, after) pair per dimension: the last pair appends two channels, so 4 + 0 + 2 =
    // 6, as declared for q.
    const int pads = d.int_constant("pads", {4, 2}, {0, 0, 0, 0, 0, 0, 0, 2});
    const int q = d.tensor("q", {1, 3, 3, 6});
    const int s = d.tensor("s", {1, 3, 3, 6});
    // The -1 in the third input place marks the optional bias as absent.
    d.ops.push_back({4, "", 1, {x, w, -1}, {y}, 2, window_options(0, 1, 0), {}});
    d.ops.push_back({54, "", 1, {y, a}, {p}, 0, nullptr, {}});
    // VALID padding with a 2x2 window and stride 2 gives (6 - 2) / 2 + 1 = 3 rows and columns.
    d.ops.push_back({17, "", 1, {p}, {m}, 5, window_options(1, 2, 2), {}});
    d.ops.push_back({34, "", 1, {m, pads}, {q}, 22, fb_table(), {}});
    d.ops.push_back({0, "", 1, {q, q}, {s}, 0, nullptr, {}});
    d.inputs = {x};
    d.outputs = {s};
    save(dir, "depthwise", d);
  }
  {  // RESHAPE → CONCATENATION → STRIDED_SLICE → MUL
    ModelDef d;
    const int x = d.tensor("x", {1, 1, 1, 12});
    const int r = d.tensor("r", {1, 4, 3});
    const int c = d.tensor("c", {1, 8, 3});
    const int b = d.int_constant("b", {3}, {0, 0, 0});
    const int e = d.int_constant("e", {3}, {1, 8, 3});
    const int st = d.int_constant("st", {3}, {1, 1, 1});
    const int s = d.tensor("s", {1, 8, 3});
    const int k = d.constant("k", {1}, {0.25f});
    const int y = d.tensor("y", {1, 8, 3});
    // No target shape is passed as an input or option, so only the shape of r states it; the
    // element counts must agree, 12 = 1 * 4 * 3.
    d.ops.push_back({22, "", 1, {x}, {r}, 0, nullptr, {}});
    auto co = fb_table();
    co->add(0, std::int32_t{1});
    d.ops.push_back({2, "", 1, {r, r}, {c}, 10, co, {}});
    // Begin, end and stride span every dimension in full, so the slice keeps the 1x8x3 shape.
    d.ops.push_back({45, "", 1, {c, b, e, st}, {s}, 32, fb_table(), {}});
    d.ops.push_back({18, "", 1, {s, k}, {y}, 0, nullptr, {}});
    d.inputs = {x};
    d.outputs = {y};
    save(dir, "shapes", d);
  }
  {  // an inverted-residual block: DEPTHWISE → 1x1 CONV_2D, MAX_POOL → PAD, ADD, PRELU
    ModelDef d;
    const int x = d.tensor("x", {1, 8, 6, 4});
    const int dw_w = d.constant("dw_w", {1, 3, 3, 4}, std::vector<float>(36, 0.25f));
    const int dd = d.tensor("dw", {1, 4, 3, 4});
    const int pw_w = d.constant("pw_w", {8, 1, 1, 4}, std::vector<float>(32, 0.5f));
    const int pp = d.tensor("pw", {1, 4, 3, 8});
    const int mp = d.tensor("mp", {1, 4, 3, 4});
    // The shortcut has 4 channels and the convolution branch 8, so four are appended to let ADD
    // take equal shapes.
    const int pads = d.int_constant("pads", {4, 2}, {0, 0, 0, 0, 0, 0, 0, 4});
    const int padded = d.tensor("padded", {1, 4, 3, 8});
    const int sum = d.tensor("sum", {1, 4, 3, 8});
    const int alpha = d.constant("alpha", {1, 1, 8}, std::vector<float>(8, 0.1f));
    const int y = d.tensor("y", {1, 4, 3, 8});
    d.ops.push_back({4, "", 1, {x, dw_w, -1}, {dd}, 2, window_options(0, 2, 0), {}});
    d.ops.push_back({3, "", 1, {dd, pw_w, -1}, {pp}, 1, window_options(1, 1, 0), {}});
    d.ops.push_back({17, "", 1, {x}, {mp}, 5, window_options(0, 2, 2), {}});
    d.ops.push_back({34, "", 1, {mp, pads}, {padded}, 22, fb_table(), {}});
    d.ops.push_back({0, "", 1, {padded, pp}, {sum}, 0, nullptr, {}});
    d.ops.push_back({54, "", 1, {sum, alpha}, {y}, 0, nullptr, {}});
    d.inputs = {x};
    d.outputs = {y};
    save(dir, "block", d);
  }
  {  // the three attention-crop operators
    ModelDef d;
    const int pts = d.tensor("pts", {1, 6, 3});
    const int feat = d.tensor("feat", {1, 8, 8, 2});
    const int m = d.tensor("m", {1, 4, 4});
    const int crop = d.tensor("crop", {1, 4, 4, 2});
    const int p2 = d.constant("p2", {1, 3, 2}, {1, 2, 3, 4, 5, 6});
    const int out = d.tensor("out", {1, 3, 2});
    // The point indices in the options must stay below 6, the number of points in pts, and the
    // output size repeats the 4x4 of crop.
    d.ops.push_back({32, "Landmarks2TransformMatrix", 2, {pts}, {m}, 0, nullptr,
                     flex_map({{"left_rotation_idx", 0}, {"right_rotation_idx", 1},
                               {"target_rotation_radians", 0.0f}, {"output_width", 4},
                               {"output_height", 4}, {"scale_x", 1.5f}, {"scale_y", 1.5f},
                               {"subset_idxs", std::vector<int>{0, 1, 2, 3, 4}}})});
    d.ops.push_back({32, "TransformTensorBilinear", 2, {feat, m}, {crop}, 0, nullptr,
                     flex_map({{"output_height", 4}, {"output_width", 4}})});
    d.ops.push_back({32, "TransformLandmarks", 2, {p2, m}, {out}, 0, nullptr, {}});
    d.inputs = {pts, feat};
    d.outputs = {crop, out};
    save(dir, "attention", d);
  }
  return 0;
}
