// The six facial distance signals and the eye-openness level.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "gestures/gestures.h"

namespace quorin {

namespace {

// Face-mesh indices. The lid points are the middle three of each lid contour;
// the over-eye points lie on the next ring outward; 469 and 476 on the outlines
// of the two irises; the mouth points left and right of the mouth's centre.
constexpr std::array<int, 3> kOverRightEyeTop{258, 257, 259};
constexpr std::array<int, 3> kOverRightEyeBottom{254, 253, 252};
constexpr std::array<int, 3> kRightEyeTop{385, 386, 387};
constexpr std::array<int, 3> kRightEyeBottom{373, 374, 380};
constexpr std::array<int, 3> kOverLeftEyeTop{28, 27, 29};
constexpr std::array<int, 3> kOverLeftEyeBottom{22, 23, 24};
constexpr std::array<int, 3> kLeftEyeTop{158, 159, 160};
constexpr std::array<int, 3> kLeftEyeBottom{153, 145, 144};
constexpr std::array<int, 1> kIrisDistanceTop{469};
constexpr std::array<int, 1> kIrisDistanceBottom{476};
constexpr std::array<int, 3> kKissTop{178, 80, 41};
constexpr std::array<int, 3> kKissBottom{318, 415, 272};

const std::array<SignalDefinition, 6> kSignals{{
    {Signal::OverRightEye, "overRightEye", &Args::enableRightEye, kOverRightEyeTop, kOverRightEyeBottom},
    {Signal::RightEye, "rightEye", &Args::enableRightEye, kRightEyeTop, kRightEyeBottom},
    {Signal::OverLeftEye, "overLeftEye", &Args::enableLeftEye, kOverLeftEyeTop, kOverLeftEyeBottom},
    {Signal::LeftEye, "leftEye", &Args::enableLeftEye, kLeftEyeTop, kLeftEyeBottom},
    {Signal::IrisDistance, "irisDistance", &Args::enableKiss, kIrisDistanceTop, kIrisDistanceBottom},
    {Signal::Kiss, "kiss", &Args::enableKiss, kKissTop, kKissBottom},
}};

// The value of a size reference; an unset one reads as NaN, so that every
// comparison with the signal divided by it fails.
double reference(const SignalState& s) { return s.value.value_or(std::nan("")); }

double value_of(const SignalState& s) { return s.value.value_or(std::nan("")); }

}  // namespace

std::span<const SignalDefinition> signal_definitions() { return kSignals; }

void calculate_distance2D(GestureState& state, const LandmarkArray& landmarks,
                          std::string_view var_name, std::span<const int> top_indices,
                          std::span<const int> bottom_indices) {
  const std::optional<Signal> id = signal_by_name(var_name);
  if (!id) throw std::invalid_argument("unknown facial signal: " + std::string(var_name));
  calculate_distance2D(state, landmarks, *id, top_indices, bottom_indices);
}

void calculate_distance2D(GestureState& state, const LandmarkArray& landmarks, Signal id,
                          std::span<const int> top_indices, std::span<const int> bottom_indices) {
  SignalState* signal = &state.signal(id);
  if (top_indices.size() != bottom_indices.size())
    throw std::invalid_argument("landmark index lists of unequal length for " +
                                std::string(signal_name(id)));

  double top_x = 0.0, top_y = 0.0, bottom_x = 0.0, bottom_y = 0.0;
  auto point = [&](int i) -> const std::array<double, 3>& {
    if (i < 0 || i >= kNumLandmarks)
      throw std::out_of_range("landmark index " + std::to_string(i) + " out of range");
    return landmarks[static_cast<std::size_t>(i)];
  };
  for (int i : top_indices) {
    top_x += point(i)[0];
    top_y += point(i)[1];
  }
  for (int i : bottom_indices) {
    bottom_x += point(i)[0];
    bottom_y += point(i)[1];
  }
  double dx = bottom_x - top_x;
  double dy = bottom_y - top_y;
  if (dx < 0.0) dx = 0.0;
  if (dy < 0.0) dy = 0.0;
  const double d = dx + dy;

  // The division by a size reference of 0 follows IEEE 754 (+inf or NaN); the
  // clamp below leaves both unchanged.
  double value = d;
  if (id == Signal::RightEye || id == Signal::LeftEye) {
    const double over = reference(id == Signal::RightEye ? state.overRightEye : state.overLeftEye);
    value = d / over * 50.0 - 9.0;
    if (value < 0.0) value = 0.0;
  } else if (id == Signal::Kiss) {
    value = (d / reference(state.irisDistance) - 1.0) * 50.0;
  }

  signal->value = value;
  // The statistics start from the first finite value: a value of +inf or NaN
  // would otherwise stay in them for the rest of the run.
  if (!signal->created && std::isfinite(value)) {
    signal->Old = value;
    signal->Mean = value;
    signal->Normalized = value;
    signal->Confirmation = 1;
    signal->clicked = false;
    signal->created = true;
  }
}

void follow_statistics(SignalState& sig, double v, double fps, bool slow) {
  if (slow) {
    const double old = (sig.Old * fps + v) / (fps + 1.0);
    if (std::isfinite(old)) sig.Old = old;
  }
  sig.Mean = (v + sig.Mean) / 2.0;
  sig.Normalized = (v + sig.Old) / 2.0;
}

void update_eyes_open(GestureState& s) {
  const double L = value_of(s.leftEye);
  const double R = value_of(s.rightEye);
  const SignalState& l = s.leftEye;
  const SignalState& r = s.rightEye;

  // Closed: both eyes at once, either against the fast average (a quick
  // closure) or against the midpoint that leans on the slow average.
  if ((L < l.Mean * 0.68 && R < r.Mean * 0.68) ||
      (L < l.Normalized * 0.4 && R < r.Normalized * 0.4)) {
    s.eyesOpen = 0;
    s.waitFrames = std::max(0, whole_part(s.timing.fpsRealMean));
    return;
  }
  if (s.eyesOpen == 0) {
    s.eyesOpen = 3;
    return;
  }
  if (L > l.Normalized * 0.8 && R > r.Normalized * 0.8) {
    const double xabs = s.head.mousePointXabs.value_or(0.0);
    const double yabs = s.head.mousePointYabs.value_or(0.0);
    const bool still = xabs <= 1.0 && yabs <= 1.0 && s.head.mousePointXabsOld <= 1.0 &&
                       s.head.mousePointYabsOld <= 1.0;
    s.eyesOpen = (L > l.Old * 0.85 && R > r.Old * 0.85 && still) ? 10 : 5;
    // The head is moving back toward neutral.
    if (s.head.mousePointYabsOld > yabs || s.head.mousePointXabsOld > xabs) s.eyesOpen = 3;
  }
}

}  // namespace quorin
