#pragma once
// The adaptive way of reading the eyes and the mouth: each measure is taken
// relative to the user's own range, learnt while running, and a gesture is
// decided by how long a closure or a pucker lasts rather than by its first
// frame.
//
// The eyes. An eye's openness is its lid gap over its width (corner to corner),
// divided by its open level: the 80th percentile of its last ten seconds of
// frames in which nothing was closing. One eye below kClosed while the other is
// above kOpen, for kWinkTime, is a wink; both below kClosed is a blink, which
// never clicks. Time runs in processed frames of 1 / fpsRealMean seconds.
//
//   wink               R ‾‾\________________/‾‾‾   L ‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾   Closing, Held(R) after 0.2 s of R
//                                                                            alone, Open 0.1 s after R reopens
//   wink from a blink  R ‾‾\________________/‾‾‾   L ‾‾\____/‾‾‾‾‾‾‾‾‾‾‾‾‾   both shut (< 0.5 s), then R alone
//                                                                            for 0.2 s: Held(R)
//   blink              R ‾‾\____/‾‾                L ‾‾\____/‾‾              Closing, Open: nothing
//   lopsided blink     R ‾‾\____/‾‾                L ‾‾‾\‾‾/‾‾‾              R alone < 0.2 s, or L not open: nothing
//   long closure       R ‾‾\_________ ... _/‾‾     L ‾‾\_________ ... _/‾‾   both shut > 0.5 s: Shut until both
//                                                                            are open again: nothing
//   narrowed eyes      R ‾‾\__ ... __/‾‾ (half)    L the same                Closing for at most 0.7 s, then Shut
//   noisy frame held   R ____/\______/‾‾‾‾         L ‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾        one open frame does not release: the
//                                                                            eye must stay open for 0.1 s
//
// While Closing the pointer stands still, so that a wink presses where the
// pointer was when the eye began to close, however the head moves with it;
// a blink or a short closure lets it go on from there.
//
// The mouth. Its width over the distance of the outer eye corners, divided by
// its neutral width (the median of its last ten seconds while not puckered),
// and its opening (inner lips) over its width. Narrower than kPuckerWidth with
// the lips closed (opening below kLipsClosed) for kPuckerTime is a pucker; it
// ends when the mouth is wide again or opens, for kPuckerRelease. Speech opens
// the mouth, an "O" is open, a smile widens it: none of them is a pucker.
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "base/landmarks.h"

namespace quorin {

// The raw measures of one frame, from its landmarks; NaN where a size is 0.
struct FaceMeasures {
  double right_eye = 0.0, left_eye = 0.0;  // lid gap over the eye's width
  double mouth_width = 0.0;                // mouth width over the outer eye corners' distance
  double mouth_opening = 0.0;              // inner lip gap over the mouth width
};

// `aspect` is the frame's width over its height: landmarks are normalised to
// each, and distances are taken in pixels.
FaceMeasures measure_face(const LandmarkArray& landmarks, double aspect);

// Thresholds, relative to the user's own levels. Chosen with the labelled
// shared clips (true-colour landmarks; winks of three people, 19 blinks, long
// closures, lowered looks, narrowing, smiles, an "O", speech):
// - wink eye: below 0.5 through every wink (0.07-0.49 after its first frame);
//   the other eye above 0.6 (0.71-1.0). Results stay the same from 0.45 to 0.55
//   and from 0.6 to 0.7.
// - kWinkTime: one-eye closures inside blinks last up to 0.17 s (a blink with
//   one eye misread as open lasted 5 frames), winks press by 0.2 s; 0.15 s gave a
//   false press, 0.3 s missed a wink.
// - kBothShutTime: natural winks start with both eyes shut for 1 to 5 frames.
// - kReleaseTime: 3 frames at 30 fps; 2 to 4 frames gave the same outcomes.
// - mouth: a pucker is 0.55-0.62 of the neutral width with the lips closed
//   (opening 0.01); closed-mouth speech and expressions stay above 0.85, an "O"
//   is as narrow (0.42-0.52) but open (0.45-0.85); no other closed-mouth
//   narrowing on the clips lasted more than 0.23 s.
struct AdaptiveThresholds {
  static constexpr double kClosed = 0.5;
  static constexpr double kOpen = 0.6;
  // Held: the eye also counts as open again when it reaches this share of
  // the other eye's openness while the other eye is open (a level that drifted).
  static constexpr double kOpenAsOtherEye = 0.8;
  static constexpr double kWinkTime = 0.2;        // s
  static constexpr double kBothShutTime = 0.5;    // s
  static constexpr double kClosingTime = 0.7;     // s, longest Closing without a wink
  static constexpr double kReleaseTime = 0.1;     // s
  static constexpr double kRelearnAfter = 2.0;    // s Shut, after which the levels learn again
  static constexpr double kLevelWindow = 10.0;    // s of frames for the levels
  static constexpr double kOpenPercentile = 0.8;
  static constexpr int kLevelFrames = 15;          // frames before any closure counts
  static constexpr double kPuckerWidth = 0.75;
  static constexpr double kLipsClosed = 0.1;
  static constexpr double kPuckerTime = 0.4;     // s
  static constexpr double kPuckerRelease = 0.1;  // s
};

enum class EyeState { Open, Closing, Held, Shut };
enum class MouthState { Relaxed, Puckering, Puckered };
enum class Eye { Right, Left };

// What decided a frame, for the trace and the evaluation's explanations.
enum class EyeEvent {
  None,        // nothing changed
  Learning,    // the levels are not known yet
  BothShut,    // both eyes below kClosed
  OneShut,     // one eye below kClosed, the other open
  Unclear,     // an eye below kClosed, the other neither shut nor open
  Reopened,    // both open again
  TooLong,     // closed or narrowed for longer than a wink can start
  Pressed,     // a wink: its button goes down
  Blocked,     // a wink that may not press (scroll mode, another gesture, eye disabled)
  StillShut,   // held: the eye is not open
  OpenFrame,   // held: the eye is open, not yet for kReleaseTime
  Released,    // held: open for kReleaseTime
};

std::string_view eye_state_name(EyeState s);
std::string_view mouth_state_name(MouthState s);
std::string_view eye_event_name(EyeEvent e);

// The learnt level of one measure: a percentile of its last frames.
class RunningLevel {
 public:
  RunningLevel(std::size_t frames, double percentile) : capacity_(frames), percentile_(percentile) {}
  void add(double v);
  std::size_t size() const { return values_.size(); }
  // The level, or NaN before the first value.
  double level() const { return level_; }

 private:
  std::size_t capacity_;
  double percentile_;
  std::vector<double> values_;  // ring buffer
  std::size_t next_ = 0;
  double level_ = std::numeric_limits<double>::quiet_NaN();
  mutable std::vector<double> scratch_;
  void update();
};

// One frame's input to the machines.
struct AdaptiveInput {
  FaceMeasures measures;
  double dt = 1.0 / 30.0;  // seconds this frame stands for
  bool right_enabled = true, left_enabled = true, mouth_enabled = true;
  bool scroll_mode = false;   // winks do nothing in scroll mode
  bool other_gesture = false; // a gesture the machines do not own is held
};

// What one frame asks for.
struct AdaptiveOutput {
  std::optional<Eye> press, release;
  bool pucker_fired = false, pucker_released = false;
  bool hold_pointer = false;  // the pointer stands still this frame
  EyeEvent event = EyeEvent::None;
};

class AdaptiveMachine {
 public:
  AdaptiveMachine();
  AdaptiveOutput step(const AdaptiveInput& in);

  EyeState eye_state() const { return eye_; }
  std::optional<Eye> held_eye() const { return eye_ == EyeState::Held ? std::optional<Eye>(held_) : std::nullopt; }
  MouthState mouth_state() const { return mouth_; }
  // This frame's openness of each eye and width of the mouth relative to the
  // user's levels (NaN while unknown).
  double right_openness() const { return right_n_; }
  double left_openness() const { return left_n_; }
  double mouth_narrowness() const { return mouth_n_; }
  // Whether the mouth machine holds a pucker (its button-free gesture).
  bool pucker_held() const { return mouth_ == MouthState::Puckered; }

 private:
  using T = AdaptiveThresholds;
  void eyes(const AdaptiveInput& in, AdaptiveOutput& out);
  void mouth(const AdaptiveInput& in, AdaptiveOutput& out);

  RunningLevel right_level_, left_level_, mouth_level_;
  EyeState eye_ = EyeState::Open;
  Eye held_ = Eye::Right;
  double closing_time_ = 0.0, both_time_ = 0.0, shut_time_ = 0.0, open_time_ = 0.0;
  std::array<double, 2> one_time_{0.0, 0.0};  // right, left
  MouthState mouth_ = MouthState::Relaxed;
  double pucker_time_ = 0.0, relax_time_ = 0.0;
  double right_n_, left_n_, mouth_n_;
};

}  // namespace quorin
