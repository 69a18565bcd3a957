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
constexpr int kOuterUpper = 0, kOuterLower = 17;   // middle of the outer lip contours
constexpr int kOuterEyeRight = 263, kOuterEyeLeft = 33;

// The frames a level remembers: kLevelWindow at 30 frames per second.
constexpr std::size_t kLevelCapacity = static_cast<std::size_t>(AdaptiveThresholds::kLevelWindow * 30.0);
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
  if (!(aspect > 0.0) || !std::isfinite(aspect)) aspect = 1.0;
  FaceMeasures m;
  m.right_eye = eye_openness(lm, kRightLids, kRightCorners, aspect);
  m.left_eye = eye_openness(lm, kLeftLids, kLeftCorners, aspect);
  const double mouth = distance(at(lm, kMouthLeft, aspect), at(lm, kMouthRight, aspect));
  const double eyes = distance(at(lm, kOuterEyeLeft, aspect), at(lm, kOuterEyeRight, aspect));
  m.mouth_width = ratio(mouth, eyes);
  m.mouth_opening = ratio(distance(at(lm, kInnerUpper, aspect), at(lm, kInnerLower, aspect)), mouth);
  m.mouth_height = ratio(distance(at(lm, kOuterUpper, aspect), at(lm, kOuterLower, aspect)), eyes);
  return m;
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
    : right_level_(kLevelCapacity, T::kOpenPercentile),
      left_level_(kLevelCapacity, T::kOpenPercentile),
      mouth_level_(kLevelCapacity, 0.5),
      height_level_(kLevelCapacity, 0.5),
      width_spread_(kLevelCapacity, 0.5),
      height_spread_(kLevelCapacity, 0.5),
      last_width_(std::nan("")),
      last_height_(std::nan("")),
      right_n_(std::nan("")),
      left_n_(std::nan("")),
      mouth_n_(std::nan("")),
      height_n_(std::nan("")) {}

namespace {

// A learnt level that starts at `value`, as if the learning frames had shown it.
void seed(RunningLevel& level, double value) {
  for (int i = 0; i < AdaptiveThresholds::kLearnFrames; ++i) level.add(value);
}

}  // namespace

AdaptiveMachine::AdaptiveMachine(const Calibration& c) : AdaptiveMachine() {
  // Closures count once both eyes have levels: both come from the calibration
  // or neither.
  if (c.right_eye && c.left_eye) {
    const std::array<EyeLevels, 2> eyes{*c.right_eye, *c.left_eye};
    const std::array<RunningLevel*, 2> levels{&right_level_, &left_level_};
    for (std::size_t e = 0; e < 2; ++e) {
      seed(*levels[e], eyes[e].open);
      closed_at_[e] = eye_shut_share(eyes[e]);
      open_at_[e] = std::max(T::kOpen, closed_at_[e] + T::kOpenAbove);
    }
  }
  if (c.mouth) {
    seed(mouth_level_, c.mouth->width);
    seed(height_level_, c.mouth->height);
    if (c.pucker) {
      pucker_narrower_ =
          std::min(T::kPuckerNarrower, T::kOwnPuckerShare * (1.0 - c.pucker->width / c.mouth->width));
      pucker_taller_ = std::min(T::kPuckerTaller, T::kOwnPuckerShare * (c.pucker->height / c.mouth->height - 1.0));
    }
  }
}

AdaptiveOutput AdaptiveMachine::step(const AdaptiveInput& in, GestureTrace* trace) {
  AdaptiveOutput out;
  trace_ = trace;
  eyes(in, out, trace);
  mouth(in, out, trace);
  trace_ = nullptr;
  return out;
}

AdaptiveOutput AdaptiveMachine::step_mouth(const AdaptiveInput& in, GestureTrace* trace) {
  AdaptiveOutput out;
  trace_ = trace;
  mouth(in, out, trace);
  trace_ = nullptr;
  return out;
}

// ---------------------------------------------------------------------------
// The eyes.

struct AdaptiveMachine::EyeFrame {
  std::array<double, 2> n;      // right, left openness
  std::array<bool, 2> shut, open;
};

EyeEvent AdaptiveMachine::eye_event(const EyeFrame& f) const {
  if (eye_ == EyeState::Held) {
    const int e = held_ == Eye::Right ? 0 : 1, o = 1 - e;
    // The held eye also counts as open again at a share of the other, open
    // eye's openness (a level that drifted).
    const bool reopened = f.open[e] || (f.open[o] && f.n[e] >= T::kOpenAsOtherEye * f.n[o]);
    return reopened ? EyeEvent::HeldOpen : EyeEvent::HeldShut;
  }
  if (f.shut[0] && f.shut[1]) return EyeEvent::BothShut;
  if (f.shut[0] && f.open[1]) return EyeEvent::RightShut;
  if (f.shut[1] && f.open[0]) return EyeEvent::LeftShut;
  if (f.shut[0] || f.shut[1]) return EyeEvent::Unclear;
  if (f.open[0] && f.open[1]) return EyeEvent::BothOpen;
  return EyeEvent::NoneShut;
}

void AdaptiveMachine::enter(EyeState to, EyeEvent why) {
  if (trace_) trace_->transition(MachineId::Eyes, eye_state_name(eye_), eye_event_name(why), eye_state_name(to));
  eye_ = to;
  if (to == EyeState::Shut) shut_time_ = 0.0;
  if (to == EyeState::Held) open_time_ = 0.0;
  if (to == EyeState::Closing) {
    closing_time_ = both_time_ = 0.0;
    one_time_ = {0.0, 0.0};
  }
}

void AdaptiveMachine::learn_eyes(const AdaptiveInput& in) {
  right_level_.add(in.measures.right_eye);
  left_level_.add(in.measures.left_eye);
}

void AdaptiveMachine::eyes(const AdaptiveInput& in, AdaptiveOutput& out, GestureTrace* trace) {
  right_n_ = ratio(in.measures.right_eye, right_level_.level());
  left_n_ = ratio(in.measures.left_eye, left_level_.level());
  EyeEvent e = EyeEvent::Learning;
  if (right_level_.size() < T::kLearnFrames || left_level_.size() < T::kLearnFrames) {
    learn_eyes(in);
    out.reason = EyeReason::Learning;
  } else {
    // NaN compares false: an eye that cannot be measured is neither shut nor open.
    const EyeFrame f{{right_n_, left_n_},
                     {right_n_ < closed_at_[0], left_n_ < closed_at_[1]},
                     {right_n_ > open_at_[0], left_n_ > open_at_[1]}};
    e = eye_event(f);
    switch (eye_) {
      case EyeState::Open: eyes_open(e, in, out); break;
      case EyeState::Closing: eyes_closing(e, in, out); break;
      case EyeState::Held: eyes_held(e, in, out); break;
      case EyeState::Shut: eyes_shut(e, in, out); break;
    }
  }
  if (trace) trace->decided(MachineId::Eyes, eye_reason_name(out.reason));
}

void AdaptiveMachine::eyes_open(EyeEvent e, const AdaptiveInput& in, AdaptiveOutput& out) {
  switch (e) {
    case EyeEvent::BothShut:
    case EyeEvent::RightShut:
    case EyeEvent::LeftShut:
    case EyeEvent::Unclear:
      enter(EyeState::Closing, e);
      eyes_closing(e, in, out);  // the first frame of the closure counts
      return;
    default:
      learn_eyes(in);
      out.reason = EyeReason::None;
      return;
  }
}

void AdaptiveMachine::eyes_closing(EyeEvent e, const AdaptiveInput& in, AdaptiveOutput& out) {
  const double dt = in.dt;
  closing_time_ += dt;
  out.hold_pointer = true;
  switch (e) {
    case EyeEvent::BothShut:
      both_time_ += dt;
      one_time_ = {0.0, 0.0};
      out.reason = EyeReason::BothShut;
      if (both_time_ > T::kBothShutTime + kEps) {
        enter(EyeState::Shut, EyeEvent::BothShutTimeout);
        out.reason = EyeReason::TooLong;
        out.hold_pointer = false;
      }
      return;
    case EyeEvent::RightShut:
    case EyeEvent::LeftShut: {
      const int eye = e == EyeEvent::RightShut ? 0 : 1;
      if (eye == 1) one_time_[0] = 0.0;
      one_time_[eye] += dt;
      out.reason = EyeReason::OneShut;
      if (one_time_[eye] + kEps < T::kWinkTime) return;
      const bool enabled = eye == 0 ? in.right_enabled : in.left_enabled;
      if (enabled && !in.scroll_mode && !in.other_gesture && mouth_ != MouthState::Puckered) {
        held_ = eye == 0 ? Eye::Right : Eye::Left;
        enter(EyeState::Held, EyeEvent::WinkTimeout);
        out.press = held_;
        out.reason = EyeReason::Pressed;
      } else {
        // A wink that may not act is waited out without holding the pointer.
        enter(EyeState::Shut, EyeEvent::WinkTimeout);
        out.reason = EyeReason::Blocked;
      }
      out.hold_pointer = false;
      return;
    }
    case EyeEvent::BothOpen:
      one_time_ = {0.0, 0.0};
      enter(EyeState::Open, e);
      out.reason = EyeReason::Reopened;
      out.hold_pointer = false;
      return;
    default:
      one_time_ = {0.0, 0.0};
      out.reason = EyeReason::Unclear;
      if (closing_time_ > T::kClosingTime + kEps) {
        enter(EyeState::Shut, EyeEvent::ClosingTimeout);
        out.reason = EyeReason::TooLong;
        out.hold_pointer = false;
      }
      return;
  }
}

void AdaptiveMachine::eyes_shut(EyeEvent e, const AdaptiveInput& in, AdaptiveOutput& out) {
  shut_time_ += in.dt;
  // After a long closure the levels follow again, so that a lasting change
  // (light, distance) cannot keep the eyes "shut" for good.
  if (shut_time_ > T::kRelearnAfter) learn_eyes(in);
  if (e == EyeEvent::BothOpen) {
    enter(EyeState::Open, e);
    out.reason = EyeReason::Reopened;
  } else {
    out.reason = EyeReason::StillShut;
  }
}

void AdaptiveMachine::eyes_held(EyeEvent e, const AdaptiveInput& in, AdaptiveOutput& out) {
  if (e != EyeEvent::HeldOpen) {
    open_time_ = 0.0;
    out.reason = EyeReason::StillShut;
    return;
  }
  open_time_ += in.dt;
  if (open_time_ + kEps < T::kReleaseTime) {
    out.reason = EyeReason::OpenFrame;
    return;
  }
  out.release = held_;
  enter(EyeState::Open, EyeEvent::ReleaseTimeout);
  out.reason = EyeReason::Released;
}

// ---------------------------------------------------------------------------
// The mouth.

MouthEvent AdaptiveMachine::mouth_event(const AdaptiveInput& in) const {
  if (mouth_level_.size() < T::kLearnFrames || height_level_.size() < T::kLearnFrames) return MouthEvent::Learning;
  // The changes a pucker needs: at least its thresholds, and at least a few
  // times what this mouth moves from frame to frame at rest.
  const double width_spread = ratio(width_spread_.level(), mouth_level_.level());
  const double height_spread = ratio(height_spread_.level(), height_level_.level());
  double narrower = pucker_narrower_, taller = pucker_taller_;
  if (std::isfinite(width_spread)) narrower = std::max(narrower, T::kPuckerSpreads * width_spread);
  if (std::isfinite(height_spread)) taller = std::max(taller, T::kPuckerSpreads * height_spread);
  // A pucker that acts is kept while the mouth stays within part of them.
  if (mouth_ == MouthState::Puckered) narrower *= T::kPuckerHold, taller *= T::kPuckerHold;
  // NaN compares false: a mouth that cannot be measured is no pucker.
  const bool pucker =
      mouth_n_ < 1.0 - narrower && height_n_ > 1.0 + taller && in.measures.mouth_opening < T::kLipsClosed;
  return pucker ? MouthEvent::Pucker : MouthEvent::NoPucker;
}

void AdaptiveMachine::enter(MouthState to, MouthEvent why) {
  if (trace_) trace_->transition(MachineId::Mouth, mouth_state_name(mouth_), mouth_event_name(why), mouth_state_name(to));
  mouth_ = to;
  if (to == MouthState::Puckering) pucker_time_ = 0.0;
  if (to == MouthState::Puckered) relax_time_ = 0.0;
}

// The levels follow the relaxed mouth, and the spreads its steps from one
// relaxed frame to the next.
void AdaptiveMachine::learn_mouth(const AdaptiveInput& in) {
  const FaceMeasures& m = in.measures;
  if (std::isfinite(last_width_)) width_spread_.add(std::fabs(m.mouth_width - last_width_));
  if (std::isfinite(last_height_)) height_spread_.add(std::fabs(m.mouth_height - last_height_));
  mouth_level_.add(m.mouth_width);
  height_level_.add(m.mouth_height);
  last_width_ = m.mouth_width;
  last_height_ = m.mouth_height;
}

void AdaptiveMachine::mouth(const AdaptiveInput& in, AdaptiveOutput& out, GestureTrace* trace) {
  mouth_n_ = ratio(in.measures.mouth_width, mouth_level_.level());
  height_n_ = ratio(in.measures.mouth_height, height_level_.level());
  const MouthEvent e = mouth_event(in);
  if (trace) trace->decided(MachineId::Mouth, mouth_event_name(e));
  if (e == MouthEvent::Learning || (mouth_ == MouthState::Relaxed && e == MouthEvent::NoPucker)) {
    learn_mouth(in);
    return;
  }
  // A frame that is not relaxed takes no part in the spreads.
  last_width_ = last_height_ = std::nan("");
  switch (mouth_) {
    case MouthState::Relaxed:
      enter(MouthState::Puckering, e);
      [[fallthrough]];
    case MouthState::Puckering:
      if (e == MouthEvent::NoPucker) {
        enter(MouthState::Relaxed, e);
        return;
      }
      pucker_time_ += in.dt;
      // Like the wink, the pucker acts only while no other gesture is held; it
      // fires as soon as that ends, if the lips are still pushed out.
      if (pucker_time_ + kEps >= T::kPuckerTime && in.mouth_enabled && eye_ != EyeState::Held &&
          !in.other_gesture) {
        enter(MouthState::Puckered, MouthEvent::PuckerTimeout);
        out.pucker_fired = true;
      }
      return;
    case MouthState::Puckered:
      if (e == MouthEvent::Pucker) {
        relax_time_ = 0.0;
        return;
      }
      relax_time_ += in.dt;
      if (relax_time_ + kEps >= T::kPuckerRelease) {
        enter(MouthState::Relaxed, MouthEvent::RelaxTimeout);
        out.pucker_released = true;
      }
      return;
  }
}

}  // namespace quorin
