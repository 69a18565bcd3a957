// Detection decoding, suppression, face regions, the crop sampler and the merge of
// the landmark model's outputs, checked on small hand-made inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "facemesh/crop.h"
#include "facemesh/detection.h"
#include "facemesh/merge.h"
#include "facemesh/refinement_tables.h"
#include "facemesh/roi.h"

namespace fm = quorin::facemesh;
using std::numbers::pi;

namespace {

struct Image {
  int w, h;
  std::vector<std::uint8_t> px;
  fm::ImageView view() const { return {px.data(), w, h, static_cast<std::size_t>(w) * 3}; }
};

Image random_image(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Image im{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  for (auto& p : im.px) p = static_cast<std::uint8_t>(rng() & 0xff);
  return im;
}

// Straightforward double-precision sampler: the definition the fast one must meet.
float reference_sample(const Image& im, double x, double y, int c, bool zero_outside) {
  if (zero_outside && (x + 0.5 < 0 || x + 0.5 > im.w || y + 0.5 < 0 || y + 0.5 > im.h))
    return 0;
  const double x0 = std::floor(x), y0 = std::floor(y);
  const double fx = x - x0, fy = y - y0;
  auto at = [&](double xx, double yy) {
    const int xi = std::clamp(static_cast<int>(xx), 0, im.w - 1);
    const int yi = std::clamp(static_cast<int>(yy), 0, im.h - 1);
    return static_cast<double>(im.px[(static_cast<std::size_t>(yi) * im.w + xi) * 3 + c]);
  };
  return static_cast<float>((1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                            fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1)));
}

}  // namespace

TEST(Anchors, CountAndLayout) {
  const auto& a = fm::ssd_anchors();
  ASSERT_EQ(a.size(), 896u);
  struct Spot {
    int i;
    float x, y;
  };
  for (Spot s : {Spot{0, 1 / 32.f, 1 / 32.f}, Spot{1, 1 / 32.f, 1 / 32.f},
                 Spot{2, 3 / 32.f, 1 / 32.f}, Spot{511, 31 / 32.f, 31 / 32.f},
                 Spot{512, 1 / 16.f, 1 / 16.f}, Spot{517, 1 / 16.f, 1 / 16.f},
                 Spot{518, 3 / 16.f, 1 / 16.f}, Spot{895, 15 / 16.f, 15 / 16.f}}) {
    EXPECT_FLOAT_EQ(a[s.i].x, s.x) << "anchor " << s.i;
    EXPECT_FLOAT_EQ(a[s.i].y, s.y) << "anchor " << s.i;
  }
}

TEST(Letterbox, TensorCornersMapToThePaddedSquare) {
  for (auto [w, h] : {std::pair{1024, 768}, std::pair{360, 288}, std::pair{450, 1024},
                      std::pair{500, 500}}) {
    const auto lb = fm::Letterbox::of(w, h);
    const double l = std::max(w, h);
    EXPECT_DOUBLE_EQ(lb.to_frame_x(0), 0.5 - l / (2.0 * w));
    EXPECT_DOUBLE_EQ(lb.to_frame_y(0), 0.5 - l / (2.0 * h));
    EXPECT_DOUBLE_EQ(lb.to_frame_x(1), 0.5 + l / (2.0 * w));
    EXPECT_DOUBLE_EQ(lb.to_frame_y(1), 0.5 + l / (2.0 * h));
  }
}

TEST(Letterbox, PaddingIsMinusOneAndTheImageIsScaled) {
  // A 4x2 white frame letterboxed into 4x4: rows 0 and 3 are padding.
  Image im{4, 2, std::vector<std::uint8_t>(4 * 2 * 3, 255)};
  std::vector<float> out(4 * 4 * 3);
  ASSERT_TRUE(fm::sample_region(im.view(), {2, 1, 4, 4, 0}, {4, 2.0f / 255, -1, true},
                                out.data()));
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u)
      EXPECT_FLOAT_EQ(out[(v * 4 + u) * 3], (v == 0 || v == 3) ? -1.0f : 1.0f)
          << u << "," << v;
}

TEST(Detection, DecodeBoxesKeypointsAndThreshold) {
  std::vector<float> reg(896 * 16, 0.0f), cls(896, -100.0f);
  // Anchor 3 (3/32, 1/32): centre shifted by (+12.8, -6.4) px, 25.6 x 12.8 box.
  float* r = &reg[3 * 16];
  r[0] = 12.8f; r[1] = -6.4f; r[2] = 25.6f; r[3] = 12.8f;
  r[4] = 1.28f; r[5] = 2.56f;
  cls[3] = 2.0f;
  // Anchor 600: exactly at the threshold (score 0.5 with logit 0) passes.
  cls[600] = 0.0f;
  // Anchor 700: negative width is dropped whatever its score.
  cls[700] = 5.0f;
  reg[700 * 16 + 2] = -1.0f;
  // Anchor 701: a NaN score never passes.
  cls[701] = std::numeric_limits<float>::quiet_NaN();
  std::vector<fm::Detection> dets;
  fm::decode_detections(reg.data(), cls.data(), 0.5f, dets);
  ASSERT_EQ(dets.size(), 2u);
  EXPECT_EQ(dets[1].score, 0.5f);
  const auto& d = dets[0];
  EXPECT_NEAR(d.score, 1 / (1 + std::exp(-2.0)), 1e-6);
  EXPECT_NEAR(d.xmin, 3 / 32.0 + 0.1 - 0.1, 1e-6);
  EXPECT_NEAR(d.xmax, 3 / 32.0 + 0.1 + 0.1, 1e-6);
  EXPECT_NEAR(d.ymin, 1 / 32.0 - 0.05 - 0.05, 1e-6);
  EXPECT_NEAR(d.ymax, 1 / 32.0 - 0.05 + 0.05, 1e-6);
  EXPECT_NEAR(d.keypoints[0], 3 / 32.0 + 0.01, 1e-6);
  EXPECT_NEAR(d.keypoints[1], 1 / 32.0 + 0.02, 1e-6);
  EXPECT_NEAR(d.keypoints[2], 3 / 32.0, 1e-6);  // untouched keypoints sit on the anchor
}

namespace {
fm::Detection box(float score, double x0, double y0, double x1, double y1, double kp) {
  fm::Detection d;
  d.score = score;
  d.xmin = x0; d.ymin = y0; d.xmax = x1; d.ymax = y1;
  d.keypoints.fill(kp);
  return d;
}
}  // namespace

TEST(Detection, WeightedSuppressionBlendsOverlapsAndKeepsOrder) {
  std::vector<fm::Detection> sorted{
      box(0.9f, 0.0, 0.0, 1.0, 1.0, 0.2),   // top
      box(0.8f, 2.0, 2.0, 3.0, 3.0, 0.7),   // apart: second output
      box(0.3f, 0.2, 0.0, 1.2, 1.0, 0.6),   // IoU 0.67 with the top: blended in
      box(0.2f, 0.7, 0.0, 1.7, 1.0, 0.9)};  // IoU 0.18: its own group later
  std::vector<fm::Detection> out;
  fm::weighted_nms(sorted, 10, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FLOAT_EQ(out[0].score, 0.9f);
  EXPECT_NEAR(out[0].xmin, (0.9 * 0.0 + 0.3 * 0.2) / 1.2, 1e-6);
  EXPECT_NEAR(out[0].xmax, (0.9 * 1.0 + 0.3 * 1.2) / 1.2, 1e-6);
  EXPECT_NEAR(out[0].keypoints[5], (0.9 * 0.2 + 0.3 * 0.6) / 1.2, 1e-6);
  EXPECT_FLOAT_EQ(out[1].score, 0.8f);
  EXPECT_DOUBLE_EQ(out[1].xmin, 2.0);
  EXPECT_FLOAT_EQ(out[2].score, 0.2f);

  // Asking for one face stops after the first group.
  std::vector<fm::Detection> again{box(0.9f, 0, 0, 1, 1, 0.2), box(0.8f, 2, 2, 3, 3, 0.7)};
  fm::weighted_nms(again, 1, out);
  EXPECT_EQ(out.size(), 1u);
}

TEST(Detection, ZeroAreaTopBoxPassesThroughWithoutNaN) {
  std::vector<fm::Detection> sorted{box(0.9f, 0.5, 0.5, 0.5, 0.6, 0.4),
                                    box(0.5f, 0.0, 0.0, 1.0, 1.0, 0.1)};
  std::vector<fm::Detection> out;
  fm::weighted_nms(sorted, 10, out);
  ASSERT_GE(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0].xmin, 0.5);
  EXPECT_DOUBLE_EQ(out[0].keypoints[0], 0.4);
}

TEST(Roi, NormalizeRadians) {
  struct Case {
    double in, out;
  };
  for (Case c : {Case{0, 0}, Case{pi, -pi}, Case{-pi, -pi}, Case{3 * pi / 2, -pi / 2},
                 Case{-3 * pi / 2, pi / 2}, Case{5 * pi, -pi}, Case{0.25, 0.25}})
    EXPECT_NEAR(fm::normalize_radians(c.in), c.out, 1e-12) << c.in;
}

TEST(Roi, FromDetectionIsSquareInPixelsAndTurnsWithTheEyes) {
  struct Case {
    int w, h;
    double kp1_dy;  // how much lower (in pixels) the image-right eye is
  };
  for (Case c : {Case{640, 480, 0}, Case{640, 480, 20}, Case{480, 640, -20},
                 Case{1024, 1024, 20}}) {
    fm::Detection d;
    // A box of 100 x 80 pixels centred at (300, 200); eyes 60 px apart.
    d.xmin = 250.0 / c.w; d.xmax = 350.0 / c.w;
    d.ymin = 160.0 / c.h; d.ymax = 240.0 / c.h;
    d.keypoints[0] = 270.0 / c.w; d.keypoints[1] = 190.0 / c.h;
    d.keypoints[2] = 330.0 / c.w; d.keypoints[3] = (190.0 + c.kp1_dy) / c.h;
    const fm::NormRect r = fm::roi_from_detection(d, c.w, c.h);
    EXPECT_NEAR(r.xc * c.w, 300, 1e-9);
    EXPECT_NEAR(r.yc * c.h, 200, 1e-9);
    EXPECT_NEAR(r.w * c.w, 150, 1e-9);  // 1.5 x the longer side
    EXPECT_NEAR(r.h * c.h, 150, 1e-9);
    EXPECT_NEAR(r.rotation, std::atan2(c.kp1_dy, 60), 1e-12);
    if (c.w != c.h) {
      EXPECT_NE(r.w, r.h);
    }
  }
}

TEST(Roi, FromLandmarksUsesAllPointsAndTheOuterEyeCorners) {
  fm::FaceLandmarks lm;
  for (auto& p : lm) p = {0.5f, 0.5f, 0};
  lm[33] = {0.4f, 0.45f, 0};
  lm[263] = {0.6f, 0.45f, 0};
  lm[152] = {0.5f, 0.7f, 0};
  lm[477] = {0.65f, 0.5f, 0};  // an iris point still counts for the bounds
  const fm::NormRect r = fm::roi_from_landmarks(lm, 800, 600);
  EXPECT_NEAR(r.xc, 0.525, 1e-6);
  EXPECT_NEAR(r.yc, 0.575, 1e-6);
  // Bounds 200 x 150 px: the square side is 1.5 x 200 px.
  EXPECT_NEAR(r.w * 800, 300, 1e-3);
  EXPECT_NEAR(r.h * 600, 300, 1e-3);
  EXPECT_NEAR(r.rotation, 0, 1e-12);

  // A face entirely left of the frame: the maximum stays at the smallest positive
  // float, so the bounds reach to x = 0.
  for (auto& p : lm) p.x -= 1.0f;
  const fm::NormRect left = fm::roi_from_landmarks(lm, 800, 600);
  EXPECT_NEAR(left.xc, (-0.6 + 0.0) / 2, 1e-6);
}

TEST(Crop, MatchesTheDefinitionInsideAndAcrossTheEdges) {
  const Image im = random_image(37, 23, 7);
  struct Case {
    fm::PixelRegion r;
    bool zero_outside;
  };
  for (Case c : {Case{{18.5, 11.5, 12, 12, 0}, false},     // inside, upright
                 Case{{10.2, 12.7, 15, 15, 0.7}, false},   // inside, turned
                 Case{{2, 3, 30, 30, -2.5}, false},        // mostly outside: edges repeat
                 Case{{36, 22, 9, 9, pi / 2}, false},      // far corner
                 Case{{18.5, 11.5, 37, 37, 0}, true},      // letterbox
                 Case{{5, 20, 40, 40, 0.3}, true}}) {
    constexpr int n = 17;
    std::vector<float> out(n * n * 3);
    ASSERT_TRUE(fm::sample_region(im.view(), c.r, {n, 1, 0, c.zero_outside}, out.data()));
    for (int v = 0; v < n; ++v)
      for (int u = 0; u < n; ++u) {
        double x, y;
        fm::region_sample_point(c.r, n, u, v, x, y);
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_NEAR(out[(v * n + u) * 3 + ch], reference_sample(im, x, y, ch, c.zero_outside),
                      2e-3)
              << "region at " << c.r.cx << "," << c.r.cy << " pixel " << u << "," << v;
      }
  }
}

TEST(Crop, OnePixelWideOrHighFrames) {
  for (auto [w, h] : {std::pair{1, 5}, std::pair{6, 1}, std::pair{1, 1}}) {
    const Image im = random_image(w, h, 5);
    for (bool zero : {false, true}) {
      constexpr int n = 6;
      const fm::PixelRegion r{w / 2.0, h / 2.0, 7, 7, 0.4};
      std::vector<float> out(n * n * 3);
      ASSERT_TRUE(fm::sample_region(im.view(), r, {n, 1, 0, zero}, out.data()));
      for (int v = 0; v < n; ++v)
        for (int u = 0; u < n; ++u) {
          double x, y;
          fm::region_sample_point(r, n, u, v, x, y);
          for (int ch = 0; ch < 3; ++ch)
            ASSERT_NEAR(out[(v * n + u) * 3 + ch], reference_sample(im, x, y, ch, zero), 2e-3)
                << w << "x" << h << " pixel " << u << "," << v;
        }
    }
  }
}

TEST(Crop, WholeFrameAtItsOwnSizeCopiesThePixels) {
  const Image im = random_image(9, 7, 3);
  std::vector<float> out(9 * 9 * 3);
  // Non-square output would distort; use a 9x9 region over a 9x7 frame's first 7 rows
  // centred on pixel rows -1..7 and check the rows that land on pixel centres.
  ASSERT_TRUE(fm::sample_region(im.view(), {4.5, 3.5, 9, 9, 0}, {9, 1, 0, false}, out.data()));
  for (int v = 1; v < 8; ++v)
    for (int u = 0; u < 9; ++u)
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_FLOAT_EQ(out[(v * 9 + u) * 3 + ch], im.px[((v - 1) * 9 + u) * 3 + ch]);
}

TEST(Crop, RejectsEmptyFramesAndNonFiniteRegions) {
  const Image im = random_image(8, 8, 1);
  std::vector<float> out(4 * 4 * 3);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (fm::PixelRegion r : {fm::PixelRegion{nan, 4, 4, 4, 0}, fm::PixelRegion{4, 4, inf, 4, 0},
                            fm::PixelRegion{4, 4, 4, 4, nan}, fm::PixelRegion{1e300, 4, 4, 4, 0}})
    EXPECT_FALSE(fm::sample_region(im.view(), r, {4, 1, 0, false}, out.data()));
  EXPECT_FALSE(fm::sample_region({nullptr, 8, 8, 24}, {4, 4, 4, 4, 0}, {4, 1, 0, false},
                                 out.data()));
  EXPECT_FALSE(fm::sample_region({im.px.data(), 8, 8, 10}, {4, 4, 4, 4, 0}, {4, 1, 0, false},
                                 out.data()));
}

// A mirrored view of a frame reads exactly what the frame mirrored in memory
// reads: the same samples, bit for bit, on both sampling paths.
TEST(Crop, MirroredViewSamplesAsTheFlippedFrame) {
  for (auto [w, h] : {std::pair{37, 23}, std::pair{2, 9}, std::pair{1, 5}, std::pair{6, 1}}) {
    const Image im = random_image(w, h, 13);
    Image flipped = im;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          flipped.px[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
              im.px[(static_cast<std::size_t>(y) * w + (w - 1 - x)) * 3 + c];
    fm::ImageView mirrored = im.view();
    mirrored.mirrored = true;
    for (bool zero : {false, true})
      for (fm::PixelRegion r : {fm::PixelRegion{w / 2.0, h / 2.0, 12, 12, 0.0},
                                fm::PixelRegion{w * 0.3, h * 0.6, 15, 15, 0.7},
                                fm::PixelRegion{1, 2, 30, 30, -2.5},
                                fm::PixelRegion{w - 0.5, h - 0.5, 9, 9, pi / 2}}) {
        constexpr int n = 19;
        std::vector<float> want(n * n * 3), got(n * n * 3);
        ASSERT_TRUE(fm::sample_region(flipped.view(), r, {n, 0.5f, 0.25f, zero}, want.data()));
        ASSERT_TRUE(fm::sample_region(mirrored, r, {n, 0.5f, 0.25f, zero}, got.data()));
        ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)))
            << w << "x" << h << " region at " << r.cx << "," << r.cy;
      }
  }
}

// A view of a frame stored blue first reads what the frame with red and blue
// swapped in memory reads, bit for bit, mirrored or not, on both sampling paths.
TEST(Crop, BlueFirstViewSamplesAsTheSwappedFrame) {
  for (auto [w, h] : {std::pair{37, 23}, std::pair{1, 5}}) {
    const Image im = random_image(w, h, 17);
    Image swapped = im;
    for (std::size_t i = 0; i + 2 < swapped.px.size(); i += 3) std::swap(swapped.px[i], swapped.px[i + 2]);
    for (bool mirrored : {false, true}) {
      fm::ImageView blue_first = im.view(), plain = swapped.view();
      blue_first.blue_first = true;
      blue_first.mirrored = plain.mirrored = mirrored;
      for (bool zero : {false, true}) {
        constexpr int n = 19;
        const fm::PixelRegion r{w * 0.3, h * 0.6, 15, 15, 0.7};
        std::vector<float> want(n * n * 3), got(n * n * 3);
        ASSERT_TRUE(fm::sample_region(plain, r, {n, 0.5f, 0.25f, zero}, want.data()));
        ASSERT_TRUE(fm::sample_region(blue_first, r, {n, 0.5f, 0.25f, zero}, got.data()));
        ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)))
            << w << "x" << h << (mirrored ? " mirrored" : "");
      }
    }
  }
}

// Pixels outside a region's read bounds never reach its samples: changing them
// all leaves the crop unchanged, for plain and mirrored views.
TEST(Crop, ReadBoundsHoldEveryPixelTheCropReads) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> uni(0, 1);
  const int w = 64, h = 48;
  const Image im = random_image(w, h, 21);
  for (int i = 0; i < 200; ++i) {
    const fm::PixelRegion r{uni(rng) * 80 - 8, uni(rng) * 64 - 8, 4 + uni(rng) * 40,
                            4 + uni(rng) * 40, (uni(rng) - 0.5) * 2 * pi};
    constexpr int n = 16;
    fm::PixelBounds b;
    ASSERT_TRUE(fm::region_read_bounds(r, n, w, h, b));
    ASSERT_TRUE(0 <= b.left && b.left < b.right && b.right <= w);
    ASSERT_TRUE(0 <= b.top && b.top < b.bottom && b.bottom <= h);
    for (bool mirrored : {false, true}) {
      Image poisoned = im;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int stored_x = mirrored ? w - 1 - x : x;
          if (x >= b.left && x < b.right && y >= b.top && y < b.bottom) continue;
          for (int c = 0; c < 3; ++c)
            poisoned.px[(static_cast<std::size_t>(y) * w + stored_x) * 3 + c] ^= 0xA5;
        }
      fm::ImageView clean = im.view(), dirty = poisoned.view();
      clean.mirrored = dirty.mirrored = mirrored;
      std::vector<float> want(n * n * 3), got(n * n * 3);
      ASSERT_TRUE(fm::sample_region(clean, r, {n, 1, 0, false}, want.data()));
      ASSERT_TRUE(fm::sample_region(dirty, r, {n, 1, 0, false}, got.data()));
      ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)))
          << "region " << i << " at " << r.cx << "," << r.cy << " mirrored " << mirrored;
    }
  }
  fm::PixelBounds b;
  EXPECT_FALSE(fm::region_read_bounds({std::nan(""), 4, 4, 4, 0}, 8, w, h, b));
  EXPECT_FALSE(fm::region_read_bounds({4, 4, 4, 4, 0}, 8, 0, h, b));
}

// The crop and the projection must be inverse to each other: the point that crop
// pixel (u, v) samples, plus half a pixel, is where model point (u+1/2, v+1/2) lands.
TEST(CropAndProjection, AgreeForRandomRegions) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> uni(0, 1);
  for (int trial = 0; trial < 40; ++trial) {
    const int w = 200 + static_cast<int>(uni(rng) * 800), h = 150 + static_cast<int>(uni(rng) * 600);
    const double side = 40 + uni(rng) * 300;
    fm::NormRect roi{uni(rng), uni(rng), side / w, side / h,
                     trial == 0 ? pi / 2 : (uni(rng) - 0.5) * 2 * pi};
    const fm::PixelRegion region{roi.xc * w, roi.yc * h, roi.w * w, roi.h * h, roi.rotation};
    fm::CropLandmarks pts{};
    std::vector<std::pair<int, int>> uv;
    for (int i = 0; i < 478; ++i) {
      const int u = static_cast<int>(uni(rng) * 192), v = static_cast<int>(uni(rng) * 192);
      uv.emplace_back(u, v);
      pts[i] = {u + 0.5f, v + 0.5f, 0};
    }
    fm::FaceLandmarks lm;
    fm::project_landmarks(pts, roi, lm);
    for (int i = 0; i < 478; ++i) {
      double x, y;
      fm::region_sample_point(region, 192, uv[i].first, uv[i].second, x, y);
      ASSERT_NEAR(lm[i].x * w, x + 0.5, 1e-3) << "trial " << trial;
      ASSERT_NEAR(lm[i].y * h, y + 0.5, 1e-3) << "trial " << trial;
    }
  }
  // Turned by +90 degrees, crop row 0 runs down the region's right edge.
  const fm::PixelRegion r{100, 100, 192, 192, pi / 2};
  double x0, y0, x1, y1;
  fm::region_sample_point(r, 192, 0, 0, x0, y0);
  fm::region_sample_point(r, 192, 191, 0, x1, y1);
  EXPECT_NEAR(x0 + 0.5, 100 + 95.5, 1e-9);
  EXPECT_NEAR(x1 + 0.5, 100 + 95.5, 1e-9);
  EXPECT_NEAR(y0 + 0.5, 100 - 95.5, 1e-9);
  EXPECT_NEAR(y1 + 0.5, 100 + 95.5, 1e-9);
  // The centre of the model's square lands on the region's centre.
  fm::CropLandmarks centre{};
  for (auto& p : centre) p = {96, 96, 0};
  fm::FaceLandmarks lm;
  fm::project_landmarks(centre, {0.3, 0.6, 0.2, 0.25, 1.0}, lm);
  EXPECT_NEAR(lm[0].x, 0.3, 1e-7);
  EXPECT_NEAR(lm[0].y, 0.6, 1e-7);
}

TEST(Merge, RefinedPartsReplaceTheMeshAndIrisesGetTheContourDepth) {
  std::vector<float> mesh(468 * 3), lips(160), leye(142), reye(142), liris(10), riris(10);
  for (int i = 0; i < 468; ++i) {
    mesh[3 * i] = 10 + 0.1f * i;
    mesh[3 * i + 1] = 20 + 0.2f * i;
    mesh[3 * i + 2] = -5 + 0.01f * i;
  }
  auto fill = [](std::vector<float>& v, float base) {
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = base + static_cast<float>(i);
  };
  fill(lips, 1000); fill(leye, 2000); fill(reye, 3000); fill(liris, 4000); fill(riris, 5000);
  fm::CropLandmarks m;
  fm::merge_landmarks({mesh.data(), lips.data(), leye.data(), reye.data(), liris.data(),
                       riris.data()},
                      m);
  namespace t = fm::tables;
  // Lips and eyes: refined x, y; the mesh z stays.
  for (std::size_t i = 0; i < t::kLipsIndex.size(); ++i) {
    const int k = t::kLipsIndex[i];
    EXPECT_FLOAT_EQ(m[k][0], lips[2 * i]);
    EXPECT_FLOAT_EQ(m[k][1], lips[2 * i + 1]);
    EXPECT_FLOAT_EQ(m[k][2], mesh[3 * k + 2]);
  }
  EXPECT_FLOAT_EQ(m[33][0], leye[0]);    // the left-eye table starts at 33
  EXPECT_FLOAT_EQ(m[263][0], reye[0]);   // the right-eye table starts at 263
  EXPECT_FLOAT_EQ(m[263][2], mesh[3 * 263 + 2]);
  // Irises: 468..472 and 473..477, z the mean mesh z of the 16 contour points.
  auto mean_z = [&](std::initializer_list<int> idx) {
    double s = 0;
    for (int k : idx) s += mesh[3 * k + 2];
    return static_cast<float>(s / idx.size());
  };
  const float lz = mean_z({33, 7, 163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157, 173});
  const float rz = mean_z({263, 249, 390, 373, 374, 380, 381, 382, 362, 466, 388, 387, 386, 385, 384, 398});
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(m[468 + i][0], liris[2 * i]);
    EXPECT_FLOAT_EQ(m[468 + i][1], liris[2 * i + 1]);
    EXPECT_FLOAT_EQ(m[468 + i][2], lz);
    EXPECT_FLOAT_EQ(m[473 + i][0], riris[2 * i]);
    EXPECT_FLOAT_EQ(m[473 + i][2], rz);
  }
  // Untouched mesh points keep all three values; nothing is left at the origin.
  EXPECT_FLOAT_EQ(m[1][0], mesh[3]);
  EXPECT_FLOAT_EQ(m[1][2], mesh[5]);
  for (std::size_t i = 0; i < m.size(); ++i)
    EXPECT_FALSE(m[i][0] == 0 && m[i][1] == 0 && m[i][2] == 0) << i;
}

TEST(Projection, ScalesZLikeXAndRotatesAboutTheCentre) {
  fm::CropLandmarks pts{};
  pts[0] = {192, 96, 19.2f};  // right edge of the crop, depth 0.1 crop widths
  fm::FaceLandmarks lm;
  // 200 x 200 px region at (320, 240) of a 640x480 frame, turned +90 degrees.
  fm::project_landmarks(pts, {0.5, 0.5, 200.0 / 640, 200.0 / 480, pi / 2}, lm);
  EXPECT_NEAR(lm[0].x * 640, 320, 1e-3);
  EXPECT_NEAR(lm[0].y * 480, 340, 1e-3);  // +x of the crop points down the screen
  EXPECT_NEAR(lm[0].z, 0.1 * 200.0 / 640, 1e-7);
}
