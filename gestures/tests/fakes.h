#pragma once
// Synthetic faces for the gesture tests, and the recording desktop they run on.
#include <cmath>
#include <cstddef>

#include "base/landmarks.h"
#include "testing/fakes.h"

namespace quorin::testing {

// A synthetic face whose signals come out at chosen values: the head measure of
// mode 1 at the default speed (one offset unit is 1/400 of the frame), each
// eye's value and the mouth's value.
struct Face {
  double headX = 0.0, headY = 0.0;  // head offset units
  double leftEye = 20.0, rightEye = 20.0;  // eye values; 0 or below closes the lids
  double kiss = 50.0;  // 50 relaxed; a pucker lowers it
};

inline LandmarkArray make_face(const Face& f) {
  LandmarkArray lm;
  for (auto& p : lm) p = {0.5, 0.5, 0.0};
  // Raw head values 256 + offset: exact in binary for whole and half offsets.
  lm[6] = {(256.0 + f.headX) / 400.0, (256.0 + f.headY) / 400.0, 0.0};

  // Each over-eye span is 3 x 0.04 = 0.12; an eye value v needs a lid gap g with
  // 3g / 0.12 * 50 - 9 = v.
  auto eye = [&lm](const int (&over_top)[3], const int (&over_bottom)[3], const int (&top)[3],
                   const int (&bottom)[3], double cx, double value) {
    const double gap = value > 0.0 ? (value + 9.0) * 0.12 / 150.0 : 0.0;
    for (int k = 0; k < 3; ++k) {
      lm[over_top[k]] = {cx, 0.38, 0.0};
      lm[over_bottom[k]] = {cx, 0.42, 0.0};
      lm[top[k]] = {cx, 0.40 - gap / 2, 0.0};
      lm[bottom[k]] = {cx, 0.40 + gap / 2, 0.0};
    }
  };
  eye({258, 257, 259}, {254, 253, 252}, {385, 386, 387}, {373, 374, 380}, 0.6, f.rightEye);
  eye({28, 27, 29}, {22, 23, 24}, {158, 159, 160}, {153, 145, 144}, 0.4, f.leftEye);

  // Iris distance 0.1; the mouth width w across three point pairs gives
  // kiss = (3w / 0.1 - 1) * 50.
  lm[469] = {0.45, 0.40, 0.0};
  lm[476] = {0.55, 0.40, 0.0};
  const double w = 0.1 * (f.kiss / 50.0 + 1.0) / 3.0;
  for (int i : {178, 80, 41}) lm[i] = {0.5 - w / 2, 0.7, 0.0};
  for (int i : {318, 415, 272}) lm[i] = {0.5 + w / 2, 0.7, 0.0};

  // The points only the adaptive measures read: each eye's corners level with
  // its lids (its openness is the lid gap over 0.1), the mouth's corners as
  // wide as the kiss's points, its inner lips closed and its outer lips fuller
  // as the kiss falls below 50 (1.8 times as tall at 10, a pucker).
  const double lips = 0.02 * (1.0 + std::fmax(0.0, 50.0 - f.kiss) / 50.0);
  lm[0] = {0.5, 0.7 - lips / 2, 0.0};
  lm[17] = {0.5, 0.7 + lips / 2, 0.0};
  lm[362] = {0.55, 0.40, 0.0};
  lm[263] = {0.65, 0.40, 0.0};
  lm[133] = {0.45, 0.40, 0.0};
  lm[33] = {0.35, 0.40, 0.0};
  lm[61] = {0.5 - w / 2, 0.7, 0.0};
  lm[291] = {0.5 + w / 2, 0.7, 0.0};
  lm[13] = {0.5, 0.699, 0.0};
  lm[14] = {0.5, 0.701, 0.0};
  return lm;
}

// A face for the adaptive measures: each eye's openness as a share of the open
// eye, the mouth's width and outer lip height as shares of the relaxed mouth,
// its inner opening over its width, the head offset in the head mapping's
// units (mode 1, default speed), and the head turned sideways (`turn`: the
// face's width in the picture as a share of its width facing the camera).
struct AdaptiveFace {
  double headX = 0.0;
  double right = 1.0, left = 1.0;
  double mouth = 1.0, lips = 1.0, opening = 0.02;
  double turn = 1.0;
};

inline LandmarkArray make_adaptive_face(const AdaptiveFace& f) {
  LandmarkArray lm;
  for (auto& p : lm) p = {0.5, 0.5, 0.0};
  lm[6] = {(256.0 + f.headX) / 400.0, 256.0 / 400.0, 0.0};
  auto x = [&f](double at) { return 0.5 + (at - 0.5) * f.turn; };
  auto eye = [&](int inner, int outer, const int (&top)[3], const int (&bottom)[3], double x0, double x1,
                 double open) {
    lm[static_cast<std::size_t>(inner)] = {x(x0), 0.40, 0.0};
    lm[static_cast<std::size_t>(outer)] = {x(x1), 0.40, 0.0};
    const double gap = 0.3 * std::fabs(x1 - x0) * f.turn * open;
    for (int k = 0; k < 3; ++k) {
      const double at = x(x0 + (x1 - x0) * (k + 1) / 4.0);
      lm[static_cast<std::size_t>(top[k])] = {at, 0.40 - gap / 2, 0.0};
      lm[static_cast<std::size_t>(bottom[k])] = {at, 0.40 + gap / 2, 0.0};
    }
  };
  eye(362, 263, {385, 386, 387}, {380, 374, 373}, 0.55, 0.65, f.right);
  eye(133, 33, {158, 159, 160}, {153, 145, 144}, 0.45, 0.35, f.left);
  const double w = 0.12 * f.mouth, h = 0.04 * f.lips, gap = w * f.turn * f.opening;
  lm[61] = {x(0.5 - w / 2), 0.7, 0.0};
  lm[291] = {x(0.5 + w / 2), 0.7, 0.0};
  lm[0] = {0.5, 0.7 - h / 2, 0.0};
  lm[17] = {0.5, 0.7 + h / 2, 0.0};
  lm[13] = {0.5, 0.7 - gap / 2, 0.0};
  lm[14] = {0.5, 0.7 + gap / 2, 0.0};
  return lm;
}

}  // namespace quorin::testing
