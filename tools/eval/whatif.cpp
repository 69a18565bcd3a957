#include "tools/eval/whatif.h"

#include <array>
#include <charconv>
#include <cmath>
#include <span>

#include "tools/eval/events.h"

namespace quorin::eval {

namespace {

// The five middle points of each lid contour (the engine uses the middle three).
constexpr std::array<int, 5> kRightWideTop{384, 385, 386, 387, 388};
// The order of points inside a contour does not matter because they are summed, but top and bottom
// need equally many points.
constexpr std::array<int, 5> kRightWideBottom{381, 380, 374, 373, 390};
constexpr std::array<int, 5> kLeftWideTop{157, 158, 159, 160, 161};
constexpr std::array<int, 5> kLeftWideBottom{154, 153, 145, 144, 163};
// The engine's upper-lid points and the centre of the iris of the same eye.
constexpr std::array<int, 3> kRightTop{385, 386, 387};
constexpr std::array<int, 3> kLeftTop{158, 159, 160};
constexpr int kRightIrisCentre = 473;
constexpr int kLeftIrisCentre = 468;

// A gap of `pairs` point pairs, scaled to three pairs, as an eye value
// relative to the size reference `over` (the sum over three pairs).
double eye_value(double gap, int pairs, double over) {
  // Scaling to three pairs lets a five-pair sum share the three-pair size reference. A gap of 1.0
  // over 5 pairs with a reference of 1.5 gives 0.6 / 1.5 * 50 - 9 = 11.
  const double v = gap * 3.0 / pairs / over * 50.0 - 9.0;
  // A NaN fails this comparison and is returned as it is, so a missing reference is not mistaken
  // for a closed eye.
  return v < 0.0 ? 0.0 : v;
}

// Sums the bottom points minus the top points on each axis. A negative axis counts as 0 instead of
// reducing the other: dx = -0.02 and dy = 0.06 give 0.06.
double lid_gap(const LandmarkArray& lm, std::span<const int> top, std::span<const int> bottom) {
  double dx = 0.0, dy = 0.0;
  for (int i : bottom) {
    dx += lm[static_cast<std::size_t>(i)][0];
    dy += lm[static_cast<std::size_t>(i)][1];
  }
  for (int i : top) {
    dx -= lm[static_cast<std::size_t>(i)][0];
    dy -= lm[static_cast<std::size_t>(i)][1];
  }
  return (dx > 0.0 ? dx : 0.0) + (dy > 0.0 ? dy : 0.0);
}

// How far the upper lid is above the iris centre, as a full lid gap (twice
// that distance) over three pairs.
double iris_gap(const LandmarkArray& lm, std::span<const int> top, int centre) {
  // Only the vertical distance is used. With the centre at 0.50 and three lid points at 0.48 the
  // sum is 0.06 and the result 0.12; a lid on average at or below the centre gives 0.
  double d = 0.0;
  for (int i : top) d += lm[static_cast<std::size_t>(centre)][1] - lm[static_cast<std::size_t>(i)][1];
  return d > 0.0 ? 2.0 * d : 0.0;
}

double reference(const SignalState& s) { return s.value.value_or(std::nan("")); }

std::optional<double> number(std::string_view text) {
  double v = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check rejects trailing characters such as "3x", and the finite check rejects "inf" and
  // "nan", which `from_chars` accepts.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

}  // namespace

WhatIf parse_whatif(std::string_view spec) {
  WhatIf w;
  w.spec = std::string(spec);
  if (spec == "none") return w;
  std::string_view rest = spec;
  // Takes one item per pass: "closed=3+eyelid=iris" sets `closed_frames` to 3, then the eyelid. An
  // empty item, as after a trailing '+', has an empty key and is rejected as unknown. A repeated
  // key overwrites the earlier value, and "none" is accepted only on its own.
  while (true) {
    const std::size_t plus = rest.find('+');
    const std::string_view item = rest.substr(0, plus);
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    const auto n = number(value);
    auto bad = [&](const char* why) {
      return InputError("what-if '" + std::string(item) + "': " + why);
    };
    if (key == "eyelid") {
      if (value == "wide")
        w.eyelid = Eyelid::Wide;
      else if (value == "iris")
        w.eyelid = Eyelid::Iris;
      else
        throw bad("the eyelid is 'wide' or 'iris'");
    } else if (key == "closed" || key == "release") {
      // An item without '=' has an empty value and so no number, and fails here. The range and
      // whole-number tests come before the cast, which is therefore exact.
      if (!n || *n < 1 || *n > 1000 || *n != std::floor(*n)) throw bad("a whole number of frames from 1 to 1000");
      (key == "closed" ? w.rules.closed_frames : w.rules.release_frames) = static_cast<int>(*n);
    } else if (key == "other-eye") {
      if (!n || *n < 0.0 || *n > 2.0) throw bad("a fraction from 0 to 2");
      w.rules.other_eye = *n;
    } else {
      throw bad("unknown (known: none, eyelid=wide, eyelid=iris, closed=N, release=N, other-eye=F)");
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  return w;
}

EyeMeasures eye_measures(const GestureState& s, const LandmarkArray& lm) {
  const double over_right = reference(s.overRightEye);
  const double over_left = reference(s.overLeftEye);
  EyeMeasures m;
  m.right_wide = eye_value(lid_gap(lm, kRightWideTop, kRightWideBottom), 5, over_right);
  m.left_wide = eye_value(lid_gap(lm, kLeftWideTop, kLeftWideBottom), 5, over_left);
  m.right_iris = eye_value(iris_gap(lm, kRightTop, kRightIrisCentre), 3, over_right);
  m.left_iris = eye_value(iris_gap(lm, kLeftTop, kLeftIrisCentre), 3, over_left);
  return m;
}

ClassicRules classic_rules(const WhatIf& w, const Args& args) {
  ClassicRules rules;
  rules.confirm = w.rules;
  if (w.eyelid == Eyelid::Standard) return rules;
  const bool wide = w.eyelid == Eyelid::Wide;
  const bool right = args.enableRightEye, left = args.enableLeftEye;
  rules.eye_values = [wide, right, left](GestureState& s, const LandmarkArray& landmarks,
                                         std::array<bool, 2> created_before) {
    const EyeMeasures m = eye_measures(s, landmarks);
    // A signal created in this frame takes its statistics from the new value.
    auto replace = [](SignalState& sig, bool was_created, double v) {
      sig.value = v;
      if (!was_created && sig.created && std::isfinite(v)) sig.Old = sig.Mean = sig.Normalized = v;
    };
    if (right) replace(s.rightEye, created_before[0], wide ? m.right_wide : m.right_iris);
    if (left) replace(s.leftEye, created_before[1], wide ? m.left_wide : m.left_iris);
  };
  return rules;
}

}  // namespace quorin::eval
