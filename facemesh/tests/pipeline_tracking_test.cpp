// The per-frame control flow (detect, track, lose the face, detect again) and the
// model checks, run on stand-in models whose outputs the tests choose.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "facemesh/pipeline.h"

namespace fm = quorin::facemesh;

namespace {

// Holds every tensor in a plain vector and runs no inference: invoke() only counts the call and
// fires the optional hook, so whatever a test wrote to the outputs stays there, frame after frame,
// until it is changed.
class FakeModel : public fm::Model {
 public:
  FakeModel(std::vector<fm::TensorInfo> in, std::vector<fm::TensorInfo> out)
      : in_(std::move(in)), out_(std::move(out)) {
    // Sizes come from in_ and out_ because the parameters have been moved from by now. Buffers
    // start zeroed; shape {1, 896, 16} gives 14336 floats.
    for (const auto& t : in_) in_buf_.emplace_back(count(t.shape));
    for (const auto& t : out_) out_buf_.emplace_back(count(t.shape));
  }
  const std::vector<fm::TensorInfo>& inputs() const override { return in_; }
  const std::vector<fm::TensorInfo>& outputs() const override { return out_; }
  float* input(std::size_t i) override { return in_buf_[i].data(); }
  void invoke(bool) override {
    ++invocations;
    if (on_invoke) on_invoke(*this);
  }
  const float* output(std::size_t i) const override { return out_buf_[i].data(); }

  std::vector<float>& out(std::size_t i) { return out_buf_[i]; }
  std::vector<float>& in(std::size_t i) { return in_buf_[i]; }
  int invocations = 0;
  std::function<void(FakeModel&)> on_invoke;

 private:
  static std::size_t count(const std::vector<int>& s) {
    std::size_t n = 1;
    for (int d : s) n *= d;
    return n;
  }
  std::vector<fm::TensorInfo> in_, out_;
  std::vector<std::vector<float>> in_buf_, out_buf_;
};

std::unique_ptr<FakeModel> fake_detector() {
  // set_detection() writes by position, so the regressors must stay output 0 and the scores output
  // 1, with 896 entries matching the anchors.
  return std::make_unique<FakeModel>(
      std::vector<fm::TensorInfo>{{"input", {1, 128, 128, 3}}},
      std::vector<fm::TensorInfo>{{"regressors", {1, 896, 16}}, {"classificators", {1, 896, 1}}});
}

// Output order differs from the real model's on purpose: slots are found by name.
std::unique_ptr<FakeModel> fake_landmarker() {
  // set_face() relies on this order: the presence logit in slot 0, the 468 x 3 mesh in slot 1, and
  // the x, y pairs of the refined parts in slots 2 to 6.
  return std::make_unique<FakeModel>(
      std::vector<fm::TensorInfo>{{"input_1", {1, 192, 192, 3}}},
      std::vector<fm::TensorInfo>{{"conv_faceflag", {1, 1, 1, 1}},
                                  {"output_mesh_identity", {1, 1, 1, 1404}},
                                  {"output_lips", {1, 1, 1, 160}},
                                  {"output_left_eye", {1, 1, 1, 142}},
                                  {"output_right_eye", {1, 1, 1, 142}},
                                  {"output_left_iris", {1, 1, 1, 10}},
                                  {"output_right_iris", {1, 1, 1, 10}}});
}

// A detector that finds one face (centre of anchor 600) when `face` is set.
void set_detection(FakeModel& det, bool face) {
  std::fill(det.out(0).begin(), det.out(0).end(), 0.0f);
  // A logit of -50 gives a score near zero, so resetting every anchor leaves no detection from an
  // earlier call.
  std::fill(det.out(1).begin(), det.out(1).end(), -50.0f);
  if (!face) return;
  // Anchor 600 is the 89th on the 8x8 grid with six per cell: 88 / 6 = 14, so row 1, column 6,
  // centre (13/16, 3/16). That is tensor pixel (104, 24), or (52, 4) on the 64x48 frame.
  float* r = &det.out(0)[600 * 16];
  r[2] = r[3] = 32;         // a quarter of the tensor
  r[4] = -8; r[6] = 8;      // eyes level, 16 tensor px apart
  det.out(1)[600] = 3;
}

// A face filling the crop: points spread over the middle of the 192 square.
void set_face(FakeModel& lmk, float presence_logit) {
  lmk.out(0)[0] = presence_logit;
  for (std::size_t part = 1; part < 7; ++part) {
    auto& v = lmk.out(part);
    // Only the mesh has a third coordinate, so the `== 2` test below zeroes z there and never
    // fires for the x, y parts. Other values step through 48..143: i = 0 gives 48, i = 1 gives 85,
    // i = 3 gives 63.
    const std::size_t dims = part == 1 ? 3 : 2;
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = (i % dims == 2) ? 0.0f : 48.0f + static_cast<float>((i * 37) % 96);
  }
  // Outer eye corners level, so the tracked region stays upright.
  auto& mesh = lmk.out(1);
  mesh[33 * 3 + 1] = mesh[263 * 3 + 1] = 80;
  mesh[33 * 3] = 60;
  mesh[263 * 3] = 130;
}

// The pipeline owns both models; det and lmk are borrowed pointers that let a test change outputs
// and read counters between frames, valid only while the pipeline keeps the models.
struct Rig {
  FakeModel* det;
  FakeModel* lmk;
  std::unique_ptr<fm::FaceMeshPipeline> mesh;
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(64 * 48 * 3, 128);
  // Must be declared after pixels, whose buffer it points into. Moving a Rig keeps that buffer,
  // and the unique_ptr rules out copies, which would leave the view on the old one.
  fm::ImageView frame{pixels.data(), 64, 48, 64 * 3};
};

Rig make_rig(bool static_mode = false) {
  auto det = fake_detector();
  auto lmk = fake_landmarker();
  // The raw pointers have to be taken before the models are moved into the pipeline below.
  Rig rig{det.get(), lmk.get(), nullptr};
  set_detection(*det, true);
  set_face(*lmk, 5.0f);
  fm::FaceMeshOptions opt;
  opt.static_image_mode = static_mode;
  rig.mesh = std::make_unique<fm::FaceMeshPipeline>(std::move(det), std::move(lmk), opt);
  return rig;
}

// Inverse of the sigmoid, so tests can state presence as a probability: 0.5 gives 0 and 0.1 gives
// about -2.2. p must lie strictly between 0 and 1.
float logit(float p) { return std::log(p / (1 - p)); }

}  // namespace

TEST(FaceTracking, DetectsOnceThenFollowsTheLandmarks) {
  Rig rig = make_rig();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(rig.mesh->process(rig.frame)) << i;
  // Only the first frame needs the detector; the other three crop around the region derived from
  // the previous frame's landmarks.
  EXPECT_EQ(rig.det->invocations, 1);
  EXPECT_EQ(rig.lmk->invocations, 4);
  const auto roi = rig.mesh->tracked_roi();
  ASSERT_TRUE(roi);
  // The tracked region stays square in pixels on the 64x48 frame.
  EXPECT_NEAR(roi->w * 64, roi->h * 48, 1e-4);
}

TEST(FaceTracking, LostFaceGivesNothingAndDetectsOnTheNextFrame) {
  Rig rig = make_rig();
  ASSERT_TRUE(rig.mesh->process(rig.frame));
  // A presence of 0.1 is under the default minimum of 0.2, so the landmark model itself reports
  // the loss while the detector would still find a face.
  set_face(*rig.lmk, logit(0.1f));
  EXPECT_FALSE(rig.mesh->process(rig.frame));  // no fallback to detection on this frame
  EXPECT_EQ(rig.det->invocations, 1);
  EXPECT_FALSE(rig.mesh->tracked_roi());
  set_face(*rig.lmk, 5.0f);
  EXPECT_TRUE(rig.mesh->process(rig.frame));
  EXPECT_EQ(rig.det->invocations, 2);
}

TEST(FaceTracking, NoDetectionGivesNothingWithoutRunningTheLandmarkModel) {
  Rig rig = make_rig();
  set_detection(*rig.det, false);
  EXPECT_FALSE(rig.mesh->process(rig.frame));
  EXPECT_FALSE(rig.mesh->process(rig.frame));
  // With no region to follow, each frame tries detection again.
  EXPECT_EQ(rig.det->invocations, 2);
  EXPECT_EQ(rig.lmk->invocations, 0);
}

TEST(FaceTracking, StillImageModeDetectsOnEveryFrame) {
  Rig rig = make_rig(true);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.mesh->process(rig.frame));
  EXPECT_EQ(rig.det->invocations, 3);
}

TEST(FaceTracking, PresenceMustExceedTheThreshold) {
  struct Case {
    float presence_logit;
    bool face;
  };
  const float at = 0.2f;  // default minimum tracking confidence
  // The logit whose float sigmoid is exactly at the threshold, if one exists, or the
  // nearest above it.
  float edge = logit(at);
  while (1.0f / (1.0f + std::exp(-edge)) < at) edge = std::nextafter(edge, 1.0f);
  // The comparison is strict: a sigmoid equal to 0.2 must be refused, while the nearest value
  // above it must pass. Which one edge yields depends on float rounding, so the expected result is
  // worked out here.
  const bool edge_is_exact = 1.0f / (1.0f + std::exp(-edge)) == at;
  for (Case c : {Case{logit(0.9f), true}, Case{logit(0.25f), true}, Case{logit(0.15f), false},
                 Case{std::numeric_limits<float>::quiet_NaN(), false},
                 Case{edge, !edge_is_exact}}) {
    // A fresh rig per case keeps a region tracked in one case from reaching the next.
    Rig rig = make_rig();
    set_face(*rig.lmk, c.presence_logit);
    EXPECT_EQ(rig.mesh->process(rig.frame).has_value(), c.face) << c.presence_logit;
  }
}

TEST(FaceTracking, NonFiniteLandmarksDropTheFace) {
  Rig rig = make_rig();
  // Element 10 is the y of mesh point 3 (3 * 3 + 1). Presence stays high, so only the check on the
  // coordinates can reject this face.
  rig.lmk->out(1)[10] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(rig.mesh->process(rig.frame));
  EXPECT_FALSE(rig.mesh->tracked_roi());
}

TEST(FaceTracking, BadFramesAndClosedEngineGiveNothing) {
  Rig rig = make_rig();
  ASSERT_TRUE(rig.mesh->process(rig.frame));
  fm::ImageView bad = rig.frame;
  bad.stride = 10;  // shorter than a row
  EXPECT_FALSE(rig.mesh->process(bad));
  // The stride of 192 is right for 64 RGB pixels, which leaves the null pointer as the only fault.
  EXPECT_FALSE(rig.mesh->process({nullptr, 64, 48, 192}));
  EXPECT_FALSE(rig.mesh->tracked_roi());
  rig.mesh->close();
  // This frame was accepted earlier, so the refusal comes from close() alone.
  EXPECT_FALSE(rig.mesh->process(rig.frame));
}

TEST(FaceTracking, DetectorInputIsTheLetterboxedFrame) {
  Rig rig = make_rig();
  // 64x48 grey 128 frame: rows of the 128x128 tensor outside the image are -1.
  ASSERT_TRUE(rig.mesh->process(rig.frame));
  // The frame is scaled by 2 to 128x96, leaving 16 padding rows above and below. Element 0 lies in
  // the top band; row 64, column 64 lies inside the image.
  const auto& in = rig.det->in(0);
  EXPECT_FLOAT_EQ(in[0], -1.0f);                          // top padding
  EXPECT_NEAR(in[(64 * 128 + 64) * 3], 128 * 2 / 255.0 - 1, 1e-6);  // middle
  // The landmark crop is in 0..1.
  EXPECT_NEAR(rig.lmk->in(0)[(96 * 192 + 96) * 3], 128 / 255.0, 1e-6);
}

TEST(ModelChecks, WrongInputsOrMissingOutputsNameTheModel) {
  fm::FaceMeshOptions opt;
  auto bad_det = std::make_unique<FakeModel>(
      std::vector<fm::TensorInfo>{{"input", {1, 96, 96, 3}}},
      std::vector<fm::TensorInfo>{{"regressors", {1, 896, 16}}, {"classificators", {1, 896, 1}}});
  try {
    // The landmark model is valid here, so the error can only concern the detector. FAIL() returns
    // rather than throwing, so the catch below cannot hide it.
    fm::FaceMeshPipeline p(std::move(bad_det), fake_landmarker(), opt, "det.tflite", "lmk.tflite");
    FAIL() << "accepted a detector with the wrong input";
  } catch (const fm::ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("det.tflite"), std::string::npos) << e.what();
  }
  // The input is correct and the presence flag exists, but the mesh and the refined parts are
  // absent, so the lookup of outputs by name has to fail.
  auto bad_lmk = std::make_unique<FakeModel>(
      std::vector<fm::TensorInfo>{{"input_1", {1, 192, 192, 3}}},
      std::vector<fm::TensorInfo>{{"conv_faceflag", {1, 1, 1, 1}}});
  try {
    fm::FaceMeshPipeline p(fake_detector(), std::move(bad_lmk), opt, "det.tflite", "lmk.tflite");
    FAIL() << "accepted a landmark model without its outputs";
  } catch (const fm::ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("lmk.tflite"), std::string::npos) << e.what();
  }
}
