#pragma once
// The first-run set-up's measures, free of Qt and of any input or output: what
// each step takes from the camera's frames, when a step is complete, and what it
// stores. The window (setup_window.h) feeds the samples the processing thread
// hands over (SetupFeed) and shows what these say.
//
// Steps: Camera (the picture and advice on it), Neutral (a second of steady
// frames looking at the centre), Range (looking towards each edge; the offsets
// reached give the pointer's speeds), Clicks (two left winks, two right winks,
// two puckers, a few natural blinks; the levels measured become the stored
// calibration, and a gesture not made is switched off), Practice (three
// targets and a drag), Start at login.
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "base/live_options.h"
#include "settings/calibration.h"

namespace quorin::ui {

// The face's box in the picture, each coordinate a share of the picture's width
// or height (0 to 1).
struct FaceBox {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
};

// What the set-up learns from one frame.
struct SetupSample {
  double time = 0.0;  // seconds on the frame clock
  bool face = false;
  // The head's raw values as the head mapping computes them at speed 1
  // (|x6 - z6| x 10 and |y6 - z6| x 10): at speed S an offset of d here is an
  // offset of S x d units.
  double head_x = 0.0, head_y = 0.0;
  // The adaptive gesture mode's measures (and the stored calibration's): each
  // eye's lid gap over its width (the eye of the left button, of the right), the
  // mouth's width and its outer lip height over the distance of the outer eye
  // corners, and its inner lip gap over its width.
  double left_eye = std::nan(""), right_eye = std::nan("");
  double mouth = std::nan(""), mouth_height = std::nan(""), mouth_opening = std::nan("");
  FaceBox box;
  double brightness = std::nan("");       // mean of the picture, 0 to 255
  double face_brightness = std::nan("");  // mean inside the face's box
};

// ---- Camera -------------------------------------------------------------------

enum class CameraAdvice { NoFace, Small, OffCentre, Dark, BackLit };

// The same limits as quorin-check's: a picture darker than 40 of 255 is dark, a
// face narrower than 15 % of the picture is small.
inline constexpr double kDarkPictureBelow = 40.0;
inline constexpr double kSmallFaceBelow = 0.15;
// The face's centre further than this share of the picture from its centre.
inline constexpr double kOffCentreBeyond = 0.2;
// Light from behind: the face darker than this share of the picture around it.
inline constexpr double kBackLitBelow = 0.6;

// What to tell the user about this frame (nothing when all is well).
std::vector<CameraAdvice> camera_advice(const SetupSample& sample);
std::string_view advice_text(CameraAdvice advice);

// ---- Neutral pose ---------------------------------------------------------------

// A second of frames in which the head stays within kSteadyRange of where it
// is gives the neutral pose (their mean).
inline constexpr double kNeutralSeconds = 1.0;
// Half the default dead zone (3 units at speed 40 is 0.075 here).
inline constexpr double kSteadyRange = 0.04;

class NeutralPose {
 public:
  void feed(const SetupSample& sample);
  bool done() const { return neutral_.has_value(); }
  // How much of the second is steady so far, 0 to 1.
  double progress() const;
  // The neutral pose, once done.
  std::optional<std::array<double, 2>> neutral() const { return neutral_; }
  void reset() { *this = NeutralPose{}; }

 private:
  std::vector<SetupSample> steady_;
  std::optional<std::array<double, 2>> neutral_;
};

// ---- Range ----------------------------------------------------------------------

enum class Edge { Left, Right, Up, Down };
inline constexpr Edge kEdges[] = {Edge::Left, Edge::Right, Edge::Up, Edge::Down};
std::string_view edge_name(Edge edge);  // "left", "right", "top", "bottom"

// An edge counts as reached once the head has turned at least kMinReach that way
// (2 units at the default speed 40) and has come back halfway; after
// kEdgeSeconds it counts with what was reached.
inline constexpr double kMinReach = 0.05;
inline constexpr double kEdgeSeconds = 5.0;

class RangeMeasure {
 public:
  explicit RangeMeasure(std::array<double, 2> neutral) : neutral_(neutral) {}
  // Starts (or starts again) the edge looked at.
  void look_at(Edge edge, double now);
  Edge edge() const { return edge_; }
  void feed(const SetupSample& sample);
  // The edge looked at is done.
  bool edge_done() const { return edge_done_; }
  // How far the head turned towards `edge` (0 when not at least kMinReach).
  double reached(Edge edge) const;

 private:
  std::array<double, 2> neutral_;
  std::array<double, 4> reached_{};
  Edge edge_ = Edge::Left;
  double since_ = 0.0;
  bool edge_done_ = false;
};

// The pointer's speed from the range: a comfortable movement, kComfortShare of
// the mean of what both edges of an axis reached, crosses the screen in
// kCrossSeconds. The head mapping moves the pointer offset x |offset| / slow
// pixels per frame for an offset of speed x d units, so at `fps` frames a
// second the pointer crosses `extent` pixels in a second when
//     fps x (speed x d)^2 / slow = extent / kCrossSeconds,
//     speed = sqrt(slow x extent / (fps x kCrossSeconds)) / d.
// At the defaults (1920 pixels, 30 frames a second, slow 9) a comfortable turn
// of 0.6 here gives speed 40, the default. Speeds are whole numbers between
// kMinSpeed and kMaxSpeed; an axis neither of whose edges was reached keeps
// `current`.
inline constexpr double kComfortShare = 0.75;
inline constexpr double kCrossSeconds = 1.0;
inline constexpr int kMinSpeed = 5;
inline constexpr int kMaxSpeed = 200;

struct Speeds {
  int x = 40, y = 40;
  bool operator==(const Speeds&) const = default;
};
int speed_for(double comfortable, int extent, double fps, int slow, int current);
Speeds speeds_from_range(const RangeMeasure& range, int screen_width, int screen_height, double fps, int slow_x,
                         int slow_y, Speeds current);

// ---- Clicks ---------------------------------------------------------------------

enum class ClickTask { LeftWink, RightWink, Pucker, Blinks };
inline constexpr ClickTask kClickTasks[] = {ClickTask::LeftWink, ClickTask::RightWink, ClickTask::Pucker,
                                            ClickTask::Blinks};
std::string_view click_task_text(ClickTask task);  // what the user is asked to do

// An eye is closed below kClosedShare of its open level (the median of the
// task's frames), open again above kOpenShare; the other eye of a wink stays
// above kOtherOpenShare. A pucker narrows the mouth below kPuckerShare of its
// resting width. A wink or pucker lasts at least kMinEventFrames frames.
inline constexpr double kClosedShare = 0.6;
inline constexpr double kOpenShare = 0.8;
inline constexpr double kOtherOpenShare = 0.75;
inline constexpr double kPuckerShare = 0.85;
inline constexpr int kMinEventFrames = 2;
// Two winks or puckers; three blinks, or as many as came in kBlinkSeconds.
inline constexpr int kEventsWanted = 2;
inline constexpr int kBlinksWanted = 3;
inline constexpr double kBlinkSeconds = 8.0;
// A gesture not made twice in this time counts as one the user cannot make.
inline constexpr double kGestureSeconds = 20.0;

class ClickMeasure {
 public:
  void start(ClickTask task, double now);
  ClickTask task() const { return task_; }
  void feed(const SetupSample& sample);
  // Gestures of the task seen so far.
  int count() const { return count_; }
  bool done() const;
  // The time is up without the gesture made: the user cannot make it.
  bool failed() const;
  // The signal's resting level (the median) and the mean of the lowest value of
  // each gesture seen; NaN before there is one.
  double resting() const { return resting_; }
  double gesture_level() const { return gesture_level_; }
  // The longest gesture seen, in seconds (the blinks' is what a long closure
  // must stay above).
  double longest() const { return longest_; }
  // Each gesture's deepest frame.
  const std::vector<SetupSample>& deepest() const { return deepest_; }
  // The median of a measure over the task's frames with a face.
  double median_of(double SetupSample::*measure) const;

 private:
  void recount();

  ClickTask task_ = ClickTask::LeftWink;
  double since_ = 0.0, now_ = 0.0;
  std::vector<SetupSample> samples_;
  int count_ = 0;
  std::vector<SetupSample> deepest_;
  double resting_ = std::nan(""), gesture_level_ = std::nan(""), longest_ = 0.0;
};

// The stored calibration from the clicks step: an eye from its wink task (open
// at rest, closed as in the winks), the mouth at rest and the pucker from the
// pucker task; a task not given (null), not made or giving levels out of the
// calibration's ranges leaves its part out.
Calibration calibration_from(const ClickMeasure* left_wink, const ClickMeasure* right_wink,
                             const ClickMeasure* pucker);

// ---- Practice -------------------------------------------------------------------

// Three targets clicked and one dragged; a click beside a target is a miss, and
// a miss offers to repeat the clicks step.
inline constexpr int kPracticeTargets = 3;
struct PracticeScore {
  int hits = 0, misses = 0;
  bool dragged = false;
  bool done() const { return hits >= kPracticeTargets && dragged; }
  bool offer_repeat() const { return misses > 0; }
};

// ---- The steps ------------------------------------------------------------------

enum class SetupStep { Camera, Neutral, Range, Clicks, Practice, StartAtLogin, Done };
inline constexpr SetupStep kSetupSteps[] = {SetupStep::Camera,   SetupStep::Neutral,  SetupStep::Range,
                                            SetupStep::Clicks,   SetupStep::Practice, SetupStep::StartAtLogin};
SetupStep next_step(SetupStep step);
std::string_view step_title(SetupStep step);

// ---- In force at once ----------------------------------------------------------

// What the set-up stores, taken into the running program as well: a new record
// made from the one posted last, with only these changed (a part left empty
// stays as it is).
struct SetupChoices {
  std::optional<Speeds> speeds;
  // The left eye's, the right eye's and the pucker's gesture on or off.
  std::optional<std::array<bool, 3>> gestures;
  std::optional<int> dwell_click;  // ms; 0 is off
  std::optional<Calibration> calibration;
  std::optional<int> webcamid;  // the camera chosen: the loop reopens it
};
Args with_setup_choices(Args args, const SetupChoices& choices);
// Posts with_setup_choices(latest) to `box` and gives back the record posted;
// nothing without a box.
std::optional<Args> post_setup_choices(OptionsMailbox* box, const SetupChoices& choices);

}  // namespace quorin::ui
