// Loading models: the real face models' interface, damaged and unsupported
// files (always a ModelError naming the problem, never a crash), the options
// decoder, and the whole models on the fast kernels against the reference ones.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "facemesh/runtime/flexbuffer.h"
#include "facemesh/runtime/operators.h"
#include "facemesh/runtime/tests/model_writer.h"
#include "facemesh/runtime/model.h"

namespace quorin::facemesh {
namespace {

using testing::fb_table;
using testing::ModelDef;
using testing::OpDef;

// Exercises model loading on the two real model files and on small graphs assembled in memory with
// ModelDef. load_error turns a load into a string, so a rejection test searches for part of the
// message and an empty string means the load succeeded. Tests that need the real files start with
// REQUIRE_MODELS; the graph, operator table and option decoder tests run without them. A loaded
// model is driven by filling input(0), calling invoke and reading output(k), where invoke(true)
// selects the reference kernels.
const std::string kDetector = std::string(QUORIN_DATA_DIR) + "/face_detection_short_range.tflite";
const std::string kLandmarks = std::string(QUORIN_DATA_DIR) + "/face_landmark_with_attention.tflite";

// A file that cannot be opened gives an empty vector rather than an error, because the stream
// iterators then compare equal at once.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would go on.
#define REQUIRE_MODELS()                                                                   \
  if (!std::filesystem::exists(kDetector) || !std::filesystem::exists(kLandmarks))         \
  GTEST_SKIP() << "face models not found in " QUORIN_DATA_DIR " (run scripts/fetch-assets)"

// The error message for loading bytes, or "" when they load.
std::string load_error(std::vector<std::uint8_t> bytes) {
  // Only ModelError is caught. Another exception type escapes to GoogleTest and fails the test,
  // which keeps the rule that bad files are reported as ModelError.
  try {
    Model::load_buffer(std::move(bytes));
  } catch (const ModelError& e) {
    return e.what();
  }
  return "";
}

TEST(RuntimeLoader, RealModelsHaveTheirPublishedInterface) {
  REQUIRE_MODELS();
  using Io = std::vector<std::pair<std::string, std::vector<int>>>;
  // Reduces each tensor to its name and shape, so one comparison covers the count, the order and
  // the contents. Order matters because callers address outputs by index.
  auto io = [](const std::vector<TensorInfo>& v) {
    Io r;
    for (const auto& t : v) r.emplace_back(t.name, t.shape);
    return r;
  };
  auto det = Model::load_file(kDetector);
  EXPECT_EQ(io(det->inputs()), (Io{{"input", {1, 128, 128, 3}}}));
  EXPECT_EQ(io(det->outputs()), (Io{{"regressors", {1, 896, 16}}, {"classificators", {1, 896, 1}}}));
  auto lm = Model::load_file(kLandmarks);
  EXPECT_EQ(io(lm->inputs()), (Io{{"input_1", {1, 192, 192, 3}}}));
  EXPECT_EQ(io(lm->outputs()), (Io{{"output_mesh_identity", {1, 1, 1, 1404}},
                                   {"output_lips", {1, 1, 1, 160}},
                                   {"output_left_eye", {1, 1, 1, 142}},
                                   {"output_right_eye", {1, 1, 1, 142}},
                                   {"output_left_iris", {1, 1, 1, 10}},
                                   {"output_right_iris", {1, 1, 1, 10}},
                                   {"conv_faceflag", {1, 1, 1, 1}}}));
}

TEST(RuntimeLoader, WholeModelsAgreeBetweenFastAndReferenceKernels) {
  REQUIRE_MODELS();
  for (const std::string& path : {kDetector, kLandmarks}) {
    SCOPED_TRACE(path);
    auto model = Model::load_file(path);
    // Element count as the product of the dimensions, for the detector 1 * 128 * 128 * 3 = 49152
    // floats.
    std::size_t n = 1;
    for (int d : model->inputs()[0].shape) n *= static_cast<std::size_t>(d);
    // A smooth synthetic image in the models' input range, so the attention
    // crops land inside the feature map.
    auto fill = [&] {
      float* in = model->input(0);
      for (std::size_t i = 0; i < n; ++i) {
        // Values stay within 0.1 to 0.9, and i % 3 shifts the phase so the three channels differ.
        in[i] = 0.5f + 0.4f * std::sin(static_cast<float>(i % 577) * 0.05f + static_cast<float>(i % 3));
      }
    };
    std::vector<std::vector<float>> fast;
    fill();
    model->invoke(false);
    for (std::size_t k = 0; k < model->outputs().size(); ++k) {
      std::size_t m = 1;
      for (int d : model->outputs()[k].shape) m *= static_cast<std::size_t>(d);
      // Copied out, since the same model runs again below and its output must not replace the
      // values being compared.
      fast.emplace_back(model->output(k), model->output(k) + m);
    }
    fill();
    model->invoke(true);
    for (std::size_t k = 0; k < fast.size(); ++k) {
      // The tolerance follows the largest magnitude in the output but never drops below 1e-4. With
      // a largest value of 50 it is 0.005; with 0.2 it stays 0.0001.
      float scale = 1;
      for (float v : fast[k]) scale = std::max(scale, std::fabs(v));
      for (std::size_t i = 0; i < fast[k].size(); ++i) {
        // Checked before the distance because an infinite value would make scale, and so the
        // tolerance, infinite.
        ASSERT_TRUE(std::isfinite(fast[k][i]));
        ASSERT_NEAR(fast[k][i], model->output(k)[i], 1e-4f * scale)
            << model->outputs()[k].name << "[" << i << "]";
      }
    }
    // Running again gives the same result: nothing depends on stale buffers.
    fill();
    model->invoke(false);
    // Exact equality, unlike the tolerance above: the same kernels on the same input must repeat
    // their result, even after a reference run in between.
    EXPECT_EQ(fast[0], std::vector<float>(model->output(0), model->output(0) + fast[0].size()));
  }
}

TEST(RuntimeLoader, DamagedFilesGiveAnErrorNamingTheProblem) {
  REQUIRE_MODELS();
  const auto good = read_file(kDetector);
  // Truncations, from inside the header to just short of the end.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{40}, std::size_t{1000},
                          good.size() / 3, good.size() / 2, good.size() - 100, good.size() - 1}) {
    SCOPED_TRACE(cut);
    // Keeps the first cut bytes. Cuts 0 and 3 end inside the four-byte root offset that opens a
    // FlatBuffer.
    const std::string e = load_error({good.begin(), good.begin() + static_cast<long>(cut)});
    EXPECT_FALSE(e.empty());
    EXPECT_NE(e.find("truncated or corrupt"), std::string::npos) << e;
  }
  // The root offset pointing far outside the file.
  auto bad = good;
  // The root offset is little-endian, so byte 3 is its highest byte and this bit adds 0x40000000,
  // 1 GiB, to a small offset.
  bad[3] ^= 0x40;
  EXPECT_NE(load_error(bad).find("outside the file"), std::string::npos) << load_error(bad);
  // The empty buffer is also the cut of 0 above, so its message must contain both phrases.
  EXPECT_NE(load_error({}).find("past the end"), std::string::npos);

  // Bytes flipped in the file's structure (its head, and the tables after the
  // weights): each either loads and runs, or fails with a ModelError (the
  // sanitizers would catch any stray read).
  std::vector<std::size_t> positions;
  // Starts at 4 to leave the root offset intact, giving 36 positions from 4 to 424.
  for (std::size_t p = 4; p < 432; p += 12) positions.push_back(p);
  // Needs a file longer than 23600 bytes, as the subtraction is unsigned. It adds 37 positions,
  // the last 560 bytes before the end.
  for (std::size_t p = good.size() - 23600; p < good.size(); p += 640) positions.push_back(p);
  for (std::size_t pos : positions) {
    auto f = good;
    // Works on a fresh copy, so each trial has exactly one changed byte.
    f[pos] ^= 0xff;
    try {
      auto m = Model::load_buffer(f);
      // Running is part of the check: damage that passes loading may only show up when the kernels
      // use the altered graph. The output values are not examined.
      m->invoke(false);
    } catch (const ModelError&) {
    }
  }
}

TEST(RuntimeLoader, UnsupportedOrInconsistentGraphsAreRejected) {
  struct Case {
    const char* what;
    // Applied to a fresh base graph, so edits do not build on one another.
    std::function<void(ModelDef&)> edit;
    const char* message;
  };
  // A valid base: y = relu(x).
  auto base = [] {
    ModelDef d;
    // Creation order fixes the indices the edits rely on: x is tensor 0, y is tensor 1 and the
    // relu is ops[0].
    const int x = d.tensor("x", {1, 4, 4, 2});
    const int y = d.tensor("y", {1, 4, 4, 2});
    d.ops.push_back({19, "", 1, {x}, {y}, 0, nullptr, {}});
    d.inputs = {x};
    d.outputs = {y};
    return d;
  };
  const std::vector<Case> cases = {
      {"an operator the models do not use", [](ModelDef& d) { d.ops[0].builtin = 28; }, "TANH"},
      {"an unknown custom operator", [](ModelDef& d) { d.ops[0].builtin = 32; d.ops[0].custom = "Mystery"; },
       "Mystery"},
      {"a custom operator of another version",
       [](ModelDef& d) { d.ops[0].builtin = 32; d.ops[0].custom = "TransformLandmarks"; d.ops[0].version = 1; },
       "version 1"},
      {"a tensor index out of range", [](ModelDef& d) { d.ops[0].in = {7}; }, "out of range"},
      {"an output of the wrong shape", [](ModelDef& d) { d.tensors[1].shape = {1, 4, 4, 3}; }, "shape"},
      {"a tensor read before it is computed",
       [](ModelDef& d) {
         // No operator writes z and it is not a graph input, so the relu would read a tensor that
         // never gets a value.
         const int z = d.tensor("z", {1, 4, 4, 2});
         d.ops[0].in = {z};
       },
       "before it is computed"},
      {"conv weights that do not fit the input",
       [](ModelDef& d) {
         // The 15 values fill the shape 3 * 1 * 1 * 5 exactly, so the data size is right and only
         // the depth of 5 conflicts with the 2 channels of x.
         const int w = d.constant("w", {3, 1, 1, 5}, std::vector<float>(15, 1.0f));
         // Matches the 3 filters, so the output shape is not what gets rejected.
         d.tensors[1].shape = {1, 4, 4, 3};
         auto o = fb_table();
         o->add(1, std::int32_t{1}).add(2, std::int32_t{1});
         // Builtin 3 is CONV_2D, and input index -1 is TFLite's mark for an omitted optional
         // tensor, here the bias.
         d.ops[0] = {3, "", 1, {0, w, -1}, {1}, 1, o, {}};
       },
       "input channels"},
      {"constant data shorter than its shape",
       [](ModelDef& d) { d.constant("c", {4, 4}, std::vector<float>(3, 1.0f)); }, "holds 12 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModelDef d = base();
    c.edit(d);
    const std::string e = load_error(d.build());
    // If the graph loads after all, e is empty, the search finds nothing and the case fails.
    EXPECT_NE(e.find(c.message), std::string::npos) << e;
  }
  // The control: the unedited base loads, so each rejection above comes from its edit.
  EXPECT_EQ(load_error(base().build()), "");
}

TEST(RuntimeLoader, CustomOptionsAreDecodedAndCheckedAgainstTheGraph) {
  // A whole attention-crop chain built from option maps:
  // points → Landmarks2TransformMatrix → TransformTensorBilinear(feature, M).
  auto make = [](std::map<std::string, testing::FlexEntry> opts) {
    ModelDef d;
    const int pts = d.tensor("pts", {1, 4, 3});
    const int m = d.tensor("m", {1, 4, 4});
    // With a constant map of ones, interpolation between cells inside the map gives 1 wherever the
    // samples fall. The position of the crop is therefore checked through M.
    const int feat = d.constant("feat", {1, 8, 8, 2}, std::vector<float>(128, 1.0f));
    const int crop = d.tensor("crop", {1, 4, 4, 2});
    d.ops.push_back({32, "Landmarks2TransformMatrix", 2, {pts}, {m}, 0, nullptr, testing::flex_map(opts)});
    d.ops.push_back({32, "TransformTensorBilinear", 2, {feat, m}, {crop}, 0, nullptr,
                     testing::flex_map({{"output_height", 4}, {"output_width", 4}})});
    d.inputs = {pts};
    // M is an intermediate tensor, listed as a graph output so the test can read it as output(1).
    d.outputs = {crop, m};
    return d;
  };
  std::map<std::string, testing::FlexEntry> opts = {
      {"left_rotation_idx", 0}, {"right_rotation_idx", 1}, {"target_rotation_radians", 0.0f},
      {"output_width", 4},      {"output_height", 4},      {"scale_x", 1.0f},
      {"scale_y", 1.0f},        {"subset_idxs", std::vector<int>{0, 1, 2, 3}}};
  auto model = Model::load_buffer(make(opts).build());
  // A 4x4 box at (2..6, 1..5) in an 8x8 map of ones: M maps the grid onto it.
  const float p[12] = {2, 1, 0, 6, 1, 0, 2, 5, 0, 6, 5, 0};
  std::copy(p, p + 12, model->input(0));
  model->invoke(false);
  const float* m = model->output(1);
  // M is stored row by row: m[0] is the x scale, 4 box units over 4 output columns = 1, while m[3]
  // and m[7] are the x and y offsets, the box corner (2, 1).
  EXPECT_FLOAT_EQ(m[0], 1.0f);
  EXPECT_FLOAT_EQ(m[3], 2.0f);
  EXPECT_FLOAT_EQ(m[7], 1.0f);
  for (int i = 0; i < 32; ++i) EXPECT_FLOAT_EQ(model->output(0)[i], 1.0f);

  auto broken = opts;
  broken["right_rotation_idx"] = 4;  // only 4 points
  EXPECT_NE(load_error(make(broken).build()).find("right_rotation_idx"), std::string::npos);
  // Starts again from the valid options, so each load has a single fault and the message can only
  // be about that one.
  broken = opts;
  broken.erase("scale_y");
  EXPECT_NE(load_error(make(broken).build()).find("'scale_y' is missing"), std::string::npos);
  broken = opts;
  broken["subset_idxs"] = std::vector<int>{0, 9};
  EXPECT_NE(load_error(make(broken).build()).find("subset index"), std::string::npos);
}

// Every row of the operator table is complete and found by its code; names of
// operators the runtime does not run still appear in messages.
TEST(OperatorTable, EveryRowIsCompleteAndFoundByItsCode) {
  // Iterates by reference because the lookup below compares row addresses; a copy would never
  // match.
  for (const rt::OpKind& k : rt::operator_table()) {
    SCOPED_TRACE(k.name);
    EXPECT_NE(k.check, nullptr);
    EXPECT_EQ(k.reference != nullptr, k.output == rt::Output::Computed);
    EXPECT_EQ(k.builtin == rt::kCustom, k.custom_version != 0);
    // Comparing addresses also catches duplicates: a second row with the same code and name would
    // find the first one instead of itself.
    EXPECT_EQ(rt::find_operator(k.builtin, k.name), &k);
    if (k.builtin != rt::kCustom) {
      EXPECT_EQ(rt::builtin_name(k.builtin), k.name);
    }
  }
  EXPECT_EQ(rt::find_operator(rt::kCustom, "Mystery"), nullptr);
  // Code 28 has no row and cannot be run, yet builtin_name still knows it, which lets a rejection
  // name the operator.
  EXPECT_EQ(rt::find_operator(28, ""), nullptr);
  EXPECT_EQ(rt::builtin_name(28), "TANH");
  EXPECT_EQ(rt::builtin_name(999), "builtin operator 999");
}

TEST(FlexDecoder, DecodesMapsAndRejectsEveryTruncation) {
  // 400 does not fit in one byte, so the list cannot be stored with one byte per element; -1
  // checks that the sign survives widening. -2.5 is exact in binary, so it can be compared with
  // equality.
  const auto bytes = testing::flex_map(
      {{"a", 7}, {"b", -2.5f}, {"list", std::vector<int>{3, -1, 400}}});
  const flex::Map m = flex::decode_map(bytes, "t");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.at("a").number, 7);
  EXPECT_EQ(m.at("b").number, -2.5);
  EXPECT_EQ(m.at("list").numbers, (std::vector<double>{3, -1, 400}));
  // Cutting bytes off the end moves the root: every cut must fail cleanly.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // n stops one short of the full size, so the intact map is never expected to throw; n = 0
    // covers empty input.
    EXPECT_THROW(flex::decode_map(std::span(bytes.data(), n), "t"), ModelError) << n;
  }
}

}  // namespace
}  // namespace quorin::facemesh
