// The adaptive recogniser of winks, blinks and puckers: measures relative to
// the user's own levels, gestures decided by their duration.
#include "gestures/adaptive.h"

#include <algorithm>
#include <cmath>

namespace quorin {

namespace {

// Lid pairs, upper point first, column by column, and the eye's corners.
constexpr std::array<std::array<int, 2>, 3> kRightLids{{{385, 380}, {386, 374}, {387, 373}}};
constexpr std::array<std::array<int, 2>, 3> kLeftLids{{{158, 153}, {159, 145}, {160, 144}}};
constexpr std::array<int, 2> kRightCorners{362, 263};
constexpr std::array<int, 2> kLeftCorners{133, 33};
constexpr int kMouthLeft = 61, kMouthRight = 291;   // outer corners of the lips
constexpr int kInnerUpper = 13, kInnerLower = 14;  // middle of the inner lip contours
constexpr int kOuterEyeRight = 263, kOuterEyeLeft = 33;

// Ten seconds of frames at 30 frames per second.
constexpr std::size_t kLevelFrames = 300;
// Slack for durations summed from frame times: six frames of 1/30 s may add up to slightly less
// than 0.2 and must still count as 0.2.
constexpr double kEps = 1e-9;

struct Point {
  double x, y;
};

// Only x is scaled: at an aspect of 1.5, an x of 0.4 becomes 0.6, comparable with y. Without this,
// ratios of horizontal to vertical distances would depend on the frame's shape.
Point at(const LandmarkArray& lm, int i, double aspect) {
  const auto& p = lm[static_cast<std::size_t>(i)];
  return {p[0] * aspect, p[1]};  // in units of the frame's height
}

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The mean lid gap measured across the eye (perpendicular to the line of its
// corners, so that a tilted head does not open it), over the eye's width.
double eye_openness(const LandmarkArray& lm, const std::array<std::array<int, 2>, 3>& lids,
                    const std::array<int, 2>& corners, double aspect) {
  const Point c0 = at(lm, corners[0], aspect), c1 = at(lm, corners[1], aspect);
  const double width = distance(c0, c1);
  // Written as a negation so that a NaN width is caught as well as zero.
  if (!(width > 0.0)) return std::nan("");
  // The unit normal of the corner line. For a level eye it is (0, 1) or (0, -1), so the gap is
  // simply the vertical distance between the lids.
  const double nx = -(c1.y - c0.y) / width, ny = (c1.x - c0.x) / width;
  double gap = 0.0;
  for (const auto& pair : lids) {
    const Point top = at(lm, pair[0], aspect), bottom = at(lm, pair[1], aspect);
    // The absolute value is taken per pair, so neither the direction of the normal nor the order
    // of the two lid points matters.
    gap += std::fabs((bottom.x - top.x) * nx + (bottom.y - top.y) * ny);
  }
  return gap / static_cast<double>(lids.size()) / width;
}

// A missing level is NaN, fails the comparison and gives NaN again, so callers need no separate
// test for it.
double ratio(double a, double b) { return b > 0.0 ? a / b : std::nan(""); }

}  // namespace

FaceMeasures measure_face(const LandmarkArray& lm, double aspect) {
  // A zero, negative, NaN or infinite aspect falls back to a square frame instead of spoiling
  // every distance.
  if (!(aspect > 0.0) || !std::isfinite(aspect)) aspect = 1.0;
  FaceMeasures m;
  m.right_eye = eye_openness(lm, kRightLids, kRightCorners, aspect);
  m.left_eye = eye_openness(lm, kLeftLids, kLeftCorners, aspect);
  const double mouth = distance(at(lm, kMouthLeft, aspect), at(lm, kMouthRight, aspect));
  const double eyes = distance(at(lm, kOuterEyeLeft, aspect), at(lm, kOuterEyeRight, aspect));
  m.mouth_width = ratio(mouth, eyes);
  m.mouth_opening = ratio(distance(at(lm, kInnerUpper, aspect), at(lm, kInnerLower, aspect)), mouth);
  return m;
}

std::string_view eye_state_name(EyeState s) {
  switch (s) {
    case EyeState::Open: return "open";
    case EyeState::Closing: return "closing";
    case EyeState::Held: return "held";
    case EyeState::Shut: return "shut";
  }
  // Reached only by a value outside the enumeration. Without a default case, compilers can warn
  // when a new state has no name.
  return "?";
}

std::string_view mouth_state_name(MouthState s) {
  switch (s) {
    case MouthState::Relaxed: return "relaxed";
    case MouthState::Puckering: return "puckering";
    case MouthState::Puckered: return "puckered";
  }
  return "?";
}

std::string_view eye_event_name(EyeEvent e) {
  switch (e) {
    case EyeEvent::None: return "none";
    case EyeEvent::Learning: return "learning";
    case EyeEvent::BothShut: return "both-shut";
    case EyeEvent::OneShut: return "one-shut";
    case EyeEvent::Unclear: return "unclear";
    case EyeEvent::Reopened: return "reopened";
    case EyeEvent::TooLong: return "too-long";
    case EyeEvent::Pressed: return "pressed";
    case EyeEvent::Blocked: return "blocked";
    case EyeEvent::StillShut: return "still-shut";
    case EyeEvent::OpenFrame: return "open-frame";
    case EyeEvent::Released: return "released";
  }
  return "?";
}

// ---------------------------------------------------------------------------

void RunningLevel::add(double v) {
  // A frame that could not be measured takes no place in the window, so size() counts usable
  // values only.
  if (!std::isfinite(v)) return;
  if (values_.size() < capacity_) {
    values_.push_back(v);
  } else {
    // Once full, next_ points at the oldest value, which is overwritten.
    values_[next_] = v;
    next_ = (next_ + 1) % capacity_;
  }
  update();
}

void RunningLevel::update() {
  // Selection reorders its input, so it works on a copy; values_ must keep its order for the ring
  // to replace the oldest value.
  scratch_ = values_;
  // Nearest rank, rounded: with 15 values and a percentile of 0.8, 0.8 * 14 + 0.5 = 11.7 gives
  // index 11. The percentile must lie between 0 and 1, and add() ensures there is at least one
  // value.
  const auto k = static_cast<std::size_t>(percentile_ * static_cast<double>(scratch_.size() - 1) + 0.5);
  std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(k), scratch_.end());
  level_ = scratch_[k];
}

// ---------------------------------------------------------------------------

AdaptiveMachine::AdaptiveMachine()
    : right_level_(kLevelFrames, T::kOpenPercentile),
      left_level_(kLevelFrames, T::kOpenPercentile),
      mouth_level_(kLevelFrames, 0.5),
      right_n_(std::nan("")),
      left_n_(std::nan("")),
      mouth_n_(std::nan("")) {}

// The order matters: the eyes see the mouth state of the previous frame, the mouth sees the eye
// state just updated. If a wink and a pucker fall due together, the wink wins.
AdaptiveOutput AdaptiveMachine::step(const AdaptiveInput& in) {
  AdaptiveOutput out;
  eyes(in, out);
  mouth(in, out);
  return out;
}

void AdaptiveMachine::eyes(const AdaptiveInput& in, AdaptiveOutput& out) {
  const double dt = in.dt;
  auto learn = [&] {
    right_level_.add(in.measures.right_eye);
    left_level_.add(in.measures.left_eye);
  };
  // Compared with the level before this frame is learnt, so a frame does not influence its own
  // reading.
  right_n_ = ratio(in.measures.right_eye, right_level_.level());
  left_n_ = ratio(in.measures.left_eye, left_level_.level());
  // Both eyes need enough finite values, so one eye that cannot be measured prolongs the learning
  // for both.
  if (right_level_.size() < T::kLevelFrames || left_level_.size() < T::kLevelFrames) {
    learn();
    out.event = EyeEvent::Learning;
    return;
  }
  // NaN compares false: an eye that cannot be measured is neither shut nor open.
  const std::array<double, 2> n{right_n_, left_n_};
  const std::array<bool, 2> shut{n[0] < T::kClosed, n[1] < T::kClosed};
  const std::array<bool, 2> open{n[0] > T::kOpen, n[1] > T::kOpen};
  const std::array<bool, 2> enabled{in.right_enabled, in.left_enabled};

  switch (eye_) {
    case EyeState::Open:
      if (!shut[0] && !shut[1]) {
        learn();
        out.event = EyeEvent::None;
        return;
      }
      // The frame that starts a closure falls through and is counted, so at 30 frames per second a
      // clean wink presses on its sixth shut frame.
      eye_ = EyeState::Closing;
      closing_time_ = both_time_ = 0.0;
      one_time_ = {0.0, 0.0};
      [[fallthrough]];
    case EyeState::Closing: {
      closing_time_ += dt;
      out.hold_pointer = true;
      if (shut[0] && shut[1]) {
        both_time_ += dt;
        // A wink needs an unbroken run of one eye alone, so a frame with both shut starts that run
        // again. The time with both shut is kept for the whole closure.
        one_time_ = {0.0, 0.0};
        out.event = EyeEvent::BothShut;
        // Strictly longer: at 30 frames per second, 15 frames with both shut are still allowed and
        // the 16th ends the chance of a wink.
        if (both_time_ > T::kBothShutTime + kEps) {
          eye_ = EyeState::Shut;
          shut_time_ = 0.0;
          out.event = EyeEvent::TooLong;
          out.hold_pointer = false;
        }
        return;
      }
      for (int e = 0; e < 2; ++e) {
        const int f = 1 - e;
        if (!(shut[e] && open[f])) {
          one_time_[e] = 0.0;
          continue;
        }
        one_time_[e] += dt;
        out.event = EyeEvent::OneShut;
        // Returning here keeps the state Closing and the pointer held until the wink is long
        // enough.
        if (one_time_[e] + kEps < T::kWinkTime) return;
        if (enabled[e] && !in.scroll_mode && !in.other_gesture && mouth_ != MouthState::Puckered) {
          eye_ = EyeState::Held;
          held_ = e == 0 ? Eye::Right : Eye::Left;
          open_time_ = 0.0;
          out.press = held_;
          out.event = EyeEvent::Pressed;
        } else {
          // A wink that may not act is waited out without holding the pointer.
          eye_ = EyeState::Shut;
          shut_time_ = 0.0;
          out.event = EyeEvent::Blocked;
        }
        // The pointer is freed in the very frame of the press, so it can move while the eye stays
        // shut.
        out.hold_pointer = false;
        return;
      }
      if (open[0] && open[1]) {
        eye_ = EyeState::Open;
        out.event = EyeEvent::Reopened;
        out.hold_pointer = false;
        return;
      }
      if (out.event == EyeEvent::None) out.event = EyeEvent::Unclear;
      // Reached only when neither eye winks, both are not shut and both are not open, so it limits
      // half-closed or unmeasurable eyes.
      if (closing_time_ > T::kClosingTime + kEps) {
        eye_ = EyeState::Shut;
        shut_time_ = 0.0;
        out.event = EyeEvent::TooLong;
        out.hold_pointer = false;
      }
      return;
    }
    case EyeState::Shut:
      shut_time_ += dt;
      // After a long closure the levels follow again, so that a lasting change
      // (light, distance) cannot keep the eyes "shut" for good.
      if (shut_time_ > T::kRelearnAfter) learn();
      if (open[0] && open[1]) {
        eye_ = EyeState::Open;
        out.event = EyeEvent::Reopened;
      } else {
        out.event = EyeEvent::StillShut;
      }
      return;
    case EyeState::Held: {
      const int e = held_ == Eye::Right ? 0 : 1, f = 1 - e;
      // With the other eye at 0.7, the held eye counts as open from 0.56, although kOpen is 0.6.
      // The other eye's closing does not release by itself.
      const bool reopened = open[e] || (open[f] && n[e] >= T::kOpenAsOtherEye * n[f]);
      if (!reopened) {
        // Any frame that is not open restarts the count, so the release needs consecutive open
        // frames.
        open_time_ = 0.0;
        out.event = EyeEvent::StillShut;
        return;
      }
      open_time_ += dt;
      if (open_time_ + kEps < T::kReleaseTime) {
        out.event = EyeEvent::OpenFrame;
        return;
      }
      eye_ = EyeState::Open;
      out.release = held_;
      out.event = EyeEvent::Released;
      return;
    }
  }
}

void AdaptiveMachine::mouth(const AdaptiveInput& in, AdaptiveOutput& out) {
  mouth_n_ = ratio(in.measures.mouth_width, mouth_level_.level());
  if (mouth_level_.size() < T::kLevelFrames) {
    mouth_level_.add(in.measures.mouth_width);
    return;
  }
  // NaN in either measure makes this false, so an unmeasured mouth ends a starting pucker and
  // counts towards releasing a held one.
  const bool pucker = mouth_n_ < T::kPuckerWidth && in.measures.mouth_opening < T::kLipsClosed;
  switch (mouth_) {
    case MouthState::Relaxed:
      if (!pucker) {
        // The neutral width learns only here once it is known; learning during a pucker would
        // lower it until the pucker looked relaxed.
        mouth_level_.add(in.measures.mouth_width);
        return;
      }
      mouth_ = MouthState::Puckering;
      pucker_time_ = 0.0;
      [[fallthrough]];
    case MouthState::Puckering:
      if (!pucker) {
        mouth_ = MouthState::Relaxed;
        return;
      }
      pucker_time_ += in.dt;
      // Like the wink, the pucker acts only while no other gesture is held; it
      // fires as soon as that ends, if the lips are still pushed out.
      if (pucker_time_ + kEps >= T::kPuckerTime && in.mouth_enabled && eye_ != EyeState::Held &&
          !in.other_gesture) {
        // Changing the state makes pucker_fired last one frame; the mouth must relax before it can
        // fire again.
        mouth_ = MouthState::Puckered;
        relax_time_ = 0.0;
        out.pucker_fired = true;
      }
      return;
    case MouthState::Puckered:
      if (pucker) {
        // A single narrow frame cancels the release count, so flicker around the threshold does
        // not end the pucker.
        relax_time_ = 0.0;
        return;
      }
      relax_time_ += in.dt;
      if (relax_time_ + kEps >= T::kPuckerRelease) {
        mouth_ = MouthState::Relaxed;
        out.pucker_released = true;
      }
      return;
  }
}

}  // namespace quorin
