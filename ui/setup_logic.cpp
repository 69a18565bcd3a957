#include "ui/setup_logic.h"

#include <algorithm>
#include <limits>

namespace quorin::ui {

// ---- Camera -------------------------------------------------------------------

std::vector<CameraAdvice> camera_advice(const SetupSample& s) {
  std::vector<CameraAdvice> advice;
  if (!s.face) {
    advice.push_back(CameraAdvice::NoFace);
  } else {
    if (s.box.width() < kSmallFaceBelow) advice.push_back(CameraAdvice::Small);
    const double cx = (s.box.x0 + s.box.x1) / 2.0, cy = (s.box.y0 + s.box.y1) / 2.0;
    if (std::abs(cx - 0.5) > kOffCentreBeyond || std::abs(cy - 0.5) > kOffCentreBeyond)
      advice.push_back(CameraAdvice::OffCentre);
  }
  if (s.brightness < kDarkPictureBelow) {
    advice.push_back(CameraAdvice::Dark);
  } else if (s.face && s.face_brightness < kBackLitBelow * s.brightness) {
    advice.push_back(CameraAdvice::BackLit);
  }
  return advice;
}

std::string_view advice_text(CameraAdvice advice) {
  switch (advice) {
    case CameraAdvice::NoFace: return "No face in the picture: sit facing the camera, about an arm's length away.";
    case CameraAdvice::Small: return "Your face is small in the picture: move closer to the camera.";
    case CameraAdvice::OffCentre: return "Your face is off the middle of the picture: move or turn the camera.";
    case CameraAdvice::Dark: return "The picture is dark: light your face from the front, or turn on a light.";
    case CameraAdvice::BackLit: return "The light is behind you: turn towards the light, or close the curtain.";
  }
  return "";
}

// ---- Neutral pose ---------------------------------------------------------------

void NeutralPose::feed(const SetupSample& s) {
  if (neutral_) return;
  if (!s.face || !std::isfinite(s.head_x) || !std::isfinite(s.head_y)) {
    steady_.clear();
    return;
  }
  steady_.push_back(s);
  // Keep the frames since the last one outside the range of this one.
  for (std::size_t i = steady_.size(); i-- > 0;) {
    if (std::abs(steady_[i].head_x - s.head_x) > kSteadyRange || std::abs(steady_[i].head_y - s.head_y) > kSteadyRange) {
      steady_.erase(steady_.begin(), steady_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      break;
    }
  }
  if (steady_.size() >= 2 && steady_.back().time - steady_.front().time >= kNeutralSeconds) {
    double x = 0.0, y = 0.0;
    for (const SetupSample& f : steady_) {
      x += f.head_x;
      y += f.head_y;
    }
    neutral_ = std::array<double, 2>{x / steady_.size(), y / steady_.size()};
  }
}

double NeutralPose::progress() const {
  if (neutral_) return 1.0;
  if (steady_.size() < 2) return 0.0;
  return std::clamp((steady_.back().time - steady_.front().time) / kNeutralSeconds, 0.0, 1.0);
}

// ---- Range ----------------------------------------------------------------------

std::string_view edge_name(Edge edge) {
  switch (edge) {
    case Edge::Left: return "left";
    case Edge::Right: return "right";
    case Edge::Up: return "top";
    case Edge::Down: return "bottom";
  }
  return "";
}

void RangeMeasure::look_at(Edge edge, double now) {
  edge_ = edge;
  since_ = now;
  edge_done_ = false;
  reached_[static_cast<std::size_t>(edge)] = 0.0;
}

void RangeMeasure::feed(const SetupSample& s) {
  if (edge_done_) return;
  if (s.time - since_ >= kEdgeSeconds) edge_done_ = true;
  if (!s.face || !std::isfinite(s.head_x) || !std::isfinite(s.head_y)) return;
  // The pointer moves right and down for offsets above the neutral pose.
  const double dx = s.head_x - neutral_[0], dy = s.head_y - neutral_[1];
  double toward = 0.0;
  switch (edge_) {
    case Edge::Left: toward = -dx; break;
    case Edge::Right: toward = dx; break;
    case Edge::Up: toward = -dy; break;
    case Edge::Down: toward = dy; break;
  }
  double& best = reached_[static_cast<std::size_t>(edge_)];
  best = std::max(best, toward);
  if (best >= kMinReach && toward <= best / 2.0) edge_done_ = true;
}

double RangeMeasure::reached(Edge edge) const {
  const double r = reached_[static_cast<std::size_t>(edge)];
  return r >= kMinReach ? r : 0.0;
}

int speed_for(double comfortable, int extent, double fps, int slow, int current) {
  if (!(comfortable > 0.0) || extent <= 0 || !(fps > 0.0) || slow <= 0) return current;
  const double speed = std::sqrt(slow * static_cast<double>(extent) / (fps * kCrossSeconds)) / comfortable;
  if (!std::isfinite(speed)) return current;
  return static_cast<int>(std::lround(std::clamp(speed, static_cast<double>(kMinSpeed), static_cast<double>(kMaxSpeed))));
}

namespace {

// The mean of the edges reached (one alone when the other was not).
double mean_reached(double a, double b) {
  if (a > 0.0 && b > 0.0) return (a + b) / 2.0;
  return std::max(a, b);
}

}  // namespace

Speeds speeds_from_range(const RangeMeasure& range, int screen_width, int screen_height, double fps, int slow_x,
                         int slow_y, Speeds current) {
  const double x = mean_reached(range.reached(Edge::Left), range.reached(Edge::Right)) * kComfortShare;
  const double y = mean_reached(range.reached(Edge::Up), range.reached(Edge::Down)) * kComfortShare;
  return {speed_for(x, screen_width, fps, slow_x, current.x), speed_for(y, screen_height, fps, slow_y, current.y)};
}

// ---- Clicks ---------------------------------------------------------------------

std::string_view click_task_text(ClickTask task) {
  switch (task) {
    case ClickTask::LeftWink: return "Wink your left eye twice";
    case ClickTask::RightWink: return "Wink your right eye twice";
    case ClickTask::Pucker: return "Pucker your lips twice, as for a kiss";
    case ClickTask::Blinks: return "Blink a few times, as you always do";
  }
  return "";
}

void ClickMeasure::start(ClickTask task, double now) {
  *this = ClickMeasure{};
  task_ = task;
  since_ = now_ = now;
}

void ClickMeasure::feed(const SetupSample& s) {
  now_ = s.time;
  if (done()) return;
  samples_.push_back(s);
  recount();
}

bool ClickMeasure::done() const {
  if (task_ == ClickTask::Blinks) return count_ >= kBlinksWanted || now_ - since_ >= kBlinkSeconds;
  return count_ >= kEventsWanted;
}

bool ClickMeasure::failed() const { return !done() && now_ - since_ >= kGestureSeconds; }

namespace {

double median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

}  // namespace

void ClickMeasure::recount() {
  // The signal the task watches, and the one that must stay open (winks).
  const auto value = [this](const SetupSample& s) {
    switch (task_) {
      case ClickTask::LeftWink: return s.left_eye;
      case ClickTask::RightWink: return s.right_eye;
      case ClickTask::Pucker: return s.mouth;
      case ClickTask::Blinks: return (s.left_eye + s.right_eye) / 2.0;
    }
    return std::nan("");
  };
  const auto other = [this](const SetupSample& s) {
    return task_ == ClickTask::LeftWink ? s.right_eye : task_ == ClickTask::RightWink ? s.left_eye : std::nan("");
  };
  const bool wink = task_ == ClickTask::LeftWink || task_ == ClickTask::RightWink;
  std::vector<double> values, others, lefts, rights;
  for (const SetupSample& s : samples_) {
    if (!s.face) continue;
    if (std::isfinite(value(s))) values.push_back(value(s));
    if (std::isfinite(other(s))) others.push_back(other(s));
    if (std::isfinite(s.left_eye)) lefts.push_back(s.left_eye);
    if (std::isfinite(s.right_eye)) rights.push_back(s.right_eye);
  }
  resting_ = median(values);
  const double other_rest = median(others), left_rest = median(lefts), right_rest = median(rights);
  const double close_share = task_ == ClickTask::Pucker ? kPuckerShare : kClosedShare;
  const double open_share = task_ == ClickTask::Pucker ? (1.0 + kPuckerShare) / 2.0 : kOpenShare;
  const int min_frames = task_ == ClickTask::Blinks ? 1 : kMinEventFrames;

  count_ = 0;
  deepest_.clear();
  longest_ = 0.0;
  SetupSample deepest;
  double level_sum = 0.0;
  bool in = false;
  int frames = 0;
  double low = 0.0, start = 0.0, last = 0.0;
  bool other_open = false;
  const auto close_event = [&] {
    if (in && frames >= min_frames && (!wink || other_open)) {
      ++count_;
      deepest_.push_back(deepest);
      level_sum += low;
      longest_ = std::max(longest_, last - start);
    }
    in = false;
  };
  for (const SetupSample& s : samples_) {
    const double v = value(s);
    if (!s.face || !std::isfinite(v) || !(resting_ > 0.0)) {
      close_event();
      continue;
    }
    const bool closed = task_ == ClickTask::Blinks
                            ? s.left_eye < kClosedShare * left_rest && s.right_eye < kClosedShare * right_rest
                            : v < close_share * resting_;
    if (!in && closed) {
      in = true;
      frames = 0;
      low = v;
      deepest = s;
      start = s.time;
      other_open = false;
    }
    if (!in) continue;
    if (v > open_share * resting_) {
      close_event();
      continue;
    }
    ++frames;
    last = s.time;
    if (v <= low) {
      low = v;
      deepest = s;
      // Whether the other eye was open at the wink's deepest.
      if (wink) other_open = other(s) > kOtherOpenShare * other_rest;
    }
  }
  // A gesture still under way counts only once it has ended.
  gesture_level_ = count_ > 0 ? level_sum / count_ : std::nan("");
}

double ClickMeasure::median_of(double SetupSample::*measure) const {
  std::vector<double> v;
  for (const SetupSample& s : samples_)
    if (s.face && std::isfinite(s.*measure)) v.push_back(s.*measure);
  return median(std::move(v));
}

Calibration calibration_from(const ClickMeasure* left_wink, const ClickMeasure* right_wink,
                             const ClickMeasure* pucker) {
  Calibration c;
  const auto eye = [](const ClickMeasure* m, double SetupSample::*measure) -> std::optional<EyeLevels> {
    if (!m || !m->done() || m->deepest().empty()) return std::nullopt;
    double closed = 0.0;
    for (const SetupSample& s : m->deepest()) closed += s.*measure;
    const EyeLevels levels{m->median_of(measure), closed / m->deepest().size()};
    Calibration one;
    one.left_eye = levels;
    if (!valid_calibration(one)) return std::nullopt;
    return levels;
  };
  c.left_eye = eye(left_wink, &SetupSample::left_eye);
  c.right_eye = eye(right_wink, &SetupSample::right_eye);
  if (pucker && pucker->done() && !pucker->deepest().empty()) {
    Calibration mouth;
    mouth.mouth = MouthShape{pucker->median_of(&SetupSample::mouth), pucker->median_of(&SetupSample::mouth_height),
                             pucker->median_of(&SetupSample::mouth_opening)};
    if (valid_calibration(mouth)) {
      c.mouth = mouth.mouth;
      double width = 0.0, height = 0.0;
      for (const SetupSample& s : pucker->deepest()) {
        width += s.mouth;
        height += s.mouth_height;
      }
      mouth.pucker = PuckerShape{width / pucker->deepest().size(), height / pucker->deepest().size()};
      if (valid_calibration(mouth)) c.pucker = mouth.pucker;
    }
  }
  return c;
}

// ---- The steps ------------------------------------------------------------------

SetupStep next_step(SetupStep step) {
  switch (step) {
    case SetupStep::Camera: return SetupStep::Neutral;
    case SetupStep::Neutral: return SetupStep::Range;
    case SetupStep::Range: return SetupStep::Clicks;
    case SetupStep::Clicks: return SetupStep::Practice;
    case SetupStep::Practice: return SetupStep::StartAtLogin;
    case SetupStep::StartAtLogin:
    case SetupStep::Done: break;
  }
  return SetupStep::Done;
}

std::string_view step_title(SetupStep step) {
  switch (step) {
    case SetupStep::Camera: return "Camera";
    case SetupStep::Neutral: return "Neutral pose";
    case SetupStep::Range: return "Range of movement";
    case SetupStep::Clicks: return "Clicks";
    case SetupStep::Practice: return "Practice";
    case SetupStep::StartAtLogin: return "Start at login";
    case SetupStep::Done: break;
  }
  return "";
}

// ---- In force at once ----------------------------------------------------------

Args with_setup_choices(Args args, const SetupChoices& choices) {
  if (choices.speeds) {
    args.mouseSpeedX = choices.speeds->x;
    args.mouseSpeedY = choices.speeds->y;
  }
  if (choices.gestures) {
    args.enableLeftEye = (*choices.gestures)[0];
    args.enableRightEye = (*choices.gestures)[1];
    args.enableKiss = (*choices.gestures)[2];
  }
  if (choices.dwell_click) args.dwellClick = *choices.dwell_click;
  if (choices.calibration) args.calibration = *choices.calibration;
  if (choices.webcamid) args.webcamid = *choices.webcamid;
  return args;
}

std::optional<Args> post_setup_choices(OptionsMailbox* box, const SetupChoices& choices) {
  if (!box) return std::nullopt;
  Args next = with_setup_choices(*box->latest(), choices);
  box->post(next);
  return next;
}

}  // namespace quorin::ui
