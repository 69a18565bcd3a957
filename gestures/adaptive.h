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
// The cases of the eyes, one processed frame per character at 30 frames a
// second, after the levels are learnt: 'o' both eyes open, 'r' the right eye
// shut and the left open, 'l' the reverse, 'b' both shut, 'h' the right shut
// and the left half shut, 'n' both narrowed to just below kClosed; then the
// states entered.
//
//   ooooorrrrrrrrrroooooooooo             closing > held > open    wink: held after 0.2 s of R alone, open 0.1 s after
//   ooooollllllllllooooooooooo            closing > held > open    the left eye's wink
//   ooooobbbbrrrrrrrrrroooooooooo         closing > held > open    a wink that starts with both eyes (< 0.5 s)
//   ooooobbbbbbbbbbbbbbbbrrrrrrrrrroooooo  closing > shut > open   both shut too long: no wink after it
//   ooooobbbbbooooooooo                   closing > open           blink: nothing
//   ooooohhhhhhhhhhhhoooooooooo           closing > open           lopsided blink, the other eye half shut
//   ooooobbrrrrrooooooooo                 closing > open           lopsided blink, one eye alone too briefly
//   ooooobbbbbbbbbbbbbbbbbbbbrrrrroooooo  closing > shut > open    long closure: shut until both are open again
//   ooooonnnnnnnnnnnnnnnnnnnnnnnnnoooo    closing > shut > open    narrowed eyes
//   ooooohhhhhhhhhhhhhhhhhhhhhhhhhhhrrrrroooo  closing > shut > open   undecided for 0.7 s: shut
//   ooooorrrrrrrrrrorrrrrrrrrroooooooooo  closing > held > open    one open frame does not release
//   ooooorrrrrrrrrrbbbbrrrrrrrrrroooooooo  closing > held > open   the other eye blinks while held
//
// While Closing the pointer stands still, so that a wink presses where the
// pointer was when the eye began to close, however the head moves with it;
// a blink or a short closure lets it go on from there.
//
// The mouth. Its width and its outer lip height (top of the upper lip to the
// bottom of the lower lip), each over the distance of the outer eye corners and
// divided by its neutral level (the median of its last ten seconds while
// relaxed), and its opening (inner lips) over its width. Lips pushed forward
// into a pucker make the mouth narrower and the lips fuller, taller as seen
// from the front: narrower by kPuckerNarrower and taller by kPuckerTaller (or
// by kPuckerSpreads times the measure's own frame-to-frame spread at rest,
// where that is more), with the lips closed (opening below kLipsClosed), for
// kPuckerTime, is a pucker; it ends when the mouth has been back within
// kPuckerHold of both changes, or open, for kPuckerRelease. Speech opens the
// mouth, an "O" is open, a smile widens it, lips pressed together grow thinner:
// none of them is a pucker.
#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "base/landmarks.h"
#include "gestures/machine.h"
#include "settings/calibration.h"

namespace quorin {

// The raw measures of one frame, from its landmarks; NaN where a size is 0.
struct FaceMeasures {
  double right_eye = 0.0, left_eye = 0.0;  // lid gap over the eye's width
  double mouth_width = 0.0;                // mouth width over the outer eye corners' distance
  double mouth_opening = 0.0;              // inner lip gap over the mouth width
  double mouth_height = 0.0;               // outer lip height over the outer eye corners' distance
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
// - mouth: the three puckers of two people are 0.55-0.91 of the neutral width
//   with lips 1.15-1.38 times as tall, closed (opening below 0.03); the width
//   alone does not tell a weak kiss (0.75-0.88) from closed-mouth speech (down
//   to 0.71) or a lip press (0.81-0.85, its lips 1.0-1.2 as tall for 0.13 s,
//   then thinner); an "O" is as narrow (0.42-0.56) but open (0.45-0.87); a
//   smile is wider. The lips' depth from the landmarks' z (lip centre against
//   the corners and the cheeks) moves with the width in every pucker, an "O"
//   and a lip press alike and tells none of them apart. Outside the labelled
//   puckers the closed, narrower and taller mouth lasted at most 0.37 s (an
//   unlabelled pout), speech 0.16 s, a lip press 0.13 s; the weakest kiss held
//   it for 1.4 s from 0.13 s after its first frame. kPuckerTime 0.45 s toggles
//   every pucker within 0.5 s of its first frame; taller by 0.2 missed the
//   weakest kiss, by 0.12 let the pout through at 0.4 s.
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
  static constexpr double kLevelWindow = 10.0;    // s of frames for the levels (at 30 frames a second)
  static constexpr double kOpenPercentile = 0.8;
  static constexpr int kLearnFrames = 15;          // frames before any closure counts
  static constexpr double kPuckerNarrower = 0.07;  // share of the neutral width
  static constexpr double kPuckerTaller = 0.15;    // share of the neutral lip height
  static constexpr double kPuckerSpreads = 4.0;    // times the measure's frame-to-frame spread, at least
  static constexpr double kPuckerHold = 0.7;       // share of both changes that keeps a pucker
  static constexpr double kLipsClosed = 0.1;
  // With a calibration: an eye counts as shut below its own closed level plus
  // kClosedMargin of its range (never below kClosed), and as open kOpenAbove
  // above that; a pucker needs kOwnPuckerShare of the user's own narrowing and
  // lip height (never more than the thresholds above).
  static constexpr double kClosedMargin = 0.2;
  // The highest share an eye counts as shut below, whatever the stored levels
  // say (the set-up stores closed eyes of at most 0.6 of the open ones): an
  // open eye's ordinary flicker never reads as a wink, and a held eye always
  // reopens below kOpenAsOtherEye.
  static constexpr double kShutShareAtMost = 0.7;
  static constexpr double kOpenAbove = 0.1;
  static constexpr double kOwnPuckerShare = 0.5;
  static constexpr double kPuckerTime = 0.45;    // s
  static constexpr double kPuckerRelease = 0.1;  // s
};

// Below which share of its open level an eye counts as shut: kClosed, or with
// the user's own levels of that eye their closed level plus kClosedMargin of
// their range (never below kClosed nor above kShutShareAtMost), for a camera
// that sees a closed eye only half shut.
inline double eye_shut_share(const std::optional<EyeLevels>& own) {
  using T = AdaptiveThresholds;
  if (!own || !(own->open > 0.0)) return T::kClosed;
  const double closed = own->closed / own->open;
  return std::clamp(closed + T::kClosedMargin * (1.0 - closed), T::kClosed, T::kShutShareAtMost);
}

// The eyes' machine. States: Open (nothing closing; the levels learn), Closing
// (an eye is below kClosed: the pointer stands still until it is decided),
// Held (a wink holds its button), Shut (a closure that is no wink, waited out).
// Its input events come from one frame's openness (`eye_event`), and from its
// timers (the *Timeout events); each frame's reason is what decided it.
enum class EyeState { Open, Closing, Held, Shut };
enum class EyeEvent {
  Learning,          // the levels are not known yet
  NoneShut,          // no eye below kClosed, not both above kOpen
  BothOpen,          // both above kOpen
  BothShut,          // both below kClosed
  RightShut,         // the right eye below kClosed, the left open
  LeftShut,          // the left eye below kClosed, the right open
  Unclear,           // an eye below kClosed, the other neither shut nor open
  HeldOpen,          // Held: the held eye is open again
  HeldShut,          // Held: it is not
  WinkTimeout,       // one eye alone shut for kWinkTime
  BothShutTimeout,   // both shut for longer than kBothShutTime
  ClosingTimeout,    // Closing for longer than kClosingTime
  ReleaseTimeout,    // Held: open again for kReleaseTime
};
// What decided a frame, for the trace and the evaluation's explanations.
enum class EyeReason {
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

// The mouth's machine: Relaxed (its neutral levels learn), Puckering (narrower
// and fuller with the lips closed, not yet for kPuckerTime), Puckered (the
// pucker acts until the mouth has relaxed or opened for kPuckerRelease).
//
// The cases of the mouth, one processed frame per character at 30 frames a
// second, after its neutral levels are learnt: 'm' relaxed, 'p' puckered (0.6
// of the neutral width, lips 1.4 times as tall, closed), 'k' a weak kiss (0.85,
// 1.2), 'O' as narrow but open, 's' a smile (wider, lips apart), 'x' lips
// pressed together (narrower, thinner); then the states entered.
//
//   mmmmmppppppppppppppppppppmmmmmmmmmm   puckering > puckered > relaxed   fires after 0.45 s, ends 0.1 s after it
//   mmmmmkkkkkkkkkkkkkkkkkkkkmmmmmmmmmm   puckering > puckered > relaxed   a weak kiss as well
//   mmmmmpppppppppppppmmmmmmmmmm          puckering > relaxed              too short: nothing
//   mmmmmOOOOOOOOOOOOOOOOOOOOmmmmm        (stays relaxed)                  an "O": the lips are apart
//   mmmmmssssssssssssssssssssmmmmm        (stays relaxed)                  a smile
//   mmmmmxxxxxxxxxxxxxxxxxxxxmmmmm        (stays relaxed)                  a lip press
//
// While a wink is held the pucker waits: it fires once the wink lets go, if
// the lips are still pushed out.
enum class MouthState { Relaxed, Puckering, Puckered };
enum class MouthEvent { Learning, Pucker, NoPucker, PuckerTimeout, RelaxTimeout };
enum class Eye { Right, Left };

inline constexpr NameTable<EyeState, 4> eye_state_name{{"open", "closing", "held", "shut"}};
inline constexpr NameTable<EyeEvent, 13> eye_event_name{
    {"learning", "none-shut", "both-open", "both-shut", "right-shut", "left-shut", "unclear", "held-open",
     "held-shut", "wink-timeout", "both-shut-timeout", "closing-timeout", "release-timeout"}};
inline constexpr NameTable<EyeReason, 12> eye_reason_name{
    {"none", "learning", "both-shut", "one-shut", "unclear", "reopened", "too-long", "pressed", "blocked",
     "still-shut", "open-frame", "released"}};
inline constexpr NameTable<MouthState, 3> mouth_state_name{{"relaxed", "puckering", "puckered"}};
inline constexpr NameTable<MouthEvent, 5> mouth_event_name{
    {"learning", "pucker", "no-pucker", "pucker-timeout", "relax-timeout"}};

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
  EyeReason reason = EyeReason::None;
};

class AdaptiveMachine {
 public:
  AdaptiveMachine();
  // Starts from the user's stored levels where the calibration holds them (the
  // rest is learnt as without it), and goes on learning from there.
  explicit AdaptiveMachine(const Calibration& calibration);
  // One frame of both machines, the eyes first; changes of state go to `trace`.
  AdaptiveOutput step(const AdaptiveInput& in, GestureTrace* trace = nullptr);
  // The mouth alone, for frames in which pointer control is paused.
  AdaptiveOutput step_mouth(const AdaptiveInput& in, GestureTrace* trace = nullptr);

  EyeState eye_state() const { return eye_; }
  std::optional<Eye> held_eye() const { return eye_ == EyeState::Held ? std::optional<Eye>(held_) : std::nullopt; }
  MouthState mouth_state() const { return mouth_; }
  // This frame's openness of each eye and width of the mouth relative to the
  // user's levels (NaN while unknown).
  double right_openness() const { return right_n_; }
  double left_openness() const { return left_n_; }
  double mouth_narrowness() const { return mouth_n_; }
  double mouth_tallness() const { return height_n_; }
  // Whether the mouth machine holds a pucker (its button-free gesture).
  bool pucker_held() const { return mouth_ == MouthState::Puckered; }

 private:
  using T = AdaptiveThresholds;
  struct EyeFrame;  // one frame's openness, shut and open per eye
  // The frame's input event for the eyes in their state.
  EyeEvent eye_event(const EyeFrame& f) const;
  MouthEvent mouth_event(const AdaptiveInput& in) const;
  void eyes(const AdaptiveInput& in, AdaptiveOutput& out, GestureTrace* trace);
  void mouth(const AdaptiveInput& in, AdaptiveOutput& out, GestureTrace* trace);
  // One handler per state.
  void eyes_open(EyeEvent e, const AdaptiveInput& in, AdaptiveOutput& out);
  void eyes_closing(EyeEvent e, const AdaptiveInput& in, AdaptiveOutput& out);
  void eyes_held(EyeEvent e, const AdaptiveInput& in, AdaptiveOutput& out);
  void eyes_shut(EyeEvent e, const AdaptiveInput& in, AdaptiveOutput& out);
  void enter(EyeState to, EyeEvent why);
  void enter(MouthState to, MouthEvent why);
  void learn_eyes(const AdaptiveInput& in);
  void learn_mouth(const AdaptiveInput& in);

  RunningLevel right_level_, left_level_, mouth_level_, height_level_, width_spread_, height_spread_;
  double last_width_, last_height_;  // the last relaxed frame's, for the spreads
  std::array<double, 2> closed_at_{T::kClosed, T::kClosed}, open_at_{T::kOpen, T::kOpen};  // right, left
  double pucker_narrower_ = T::kPuckerNarrower, pucker_taller_ = T::kPuckerTaller;
  EyeState eye_ = EyeState::Open;
  Eye held_ = Eye::Right;
  double closing_time_ = 0.0, both_time_ = 0.0, shut_time_ = 0.0, open_time_ = 0.0;
  std::array<double, 2> one_time_{0.0, 0.0};  // right, left
  MouthState mouth_ = MouthState::Relaxed;
  double pucker_time_ = 0.0, relax_time_ = 0.0;
  double right_n_, left_n_, mouth_n_, height_n_;
  GestureTrace* trace_ = nullptr;  // this step's sink
};

}  // namespace quorin
