#pragma once
// Rest to activate: what a control of the hands-free windows does with the
// pointer resting on it. Pure logic, fed with the pointer's position and a
// clock; the control (controls.h) draws the ring and acts.
//
//   outside    the pointer is not on the control: nothing is timed
//   resting    the pointer stays within a small radius of where it stopped;
//              the ring fills over the rest time, and a full ring acts
//   acted      the control acted (a rest or a click): nothing is timed until
//              the pointer leaves the radius, so one rest acts once
//
// Moving beyond the radius while resting starts the rest again from there.
#include <chrono>
#include <optional>

namespace quorin::ui {

// The rest time when dwell clicking is off: 1.2 s.
inline constexpr std::chrono::milliseconds kDefaultRestTime{1200};

class RestTracker {
 public:
  enum class Phase { Outside, Resting, Acted };

  RestTracker(std::chrono::milliseconds rest_time, double radius) : rest_time_(rest_time), radius_(radius) {}

  void set_rest_time(std::chrono::milliseconds t) { rest_time_ = t; }
  std::chrono::milliseconds rest_time() const { return rest_time_; }

  // One look at the pointer at time `now`: `inside` tells whether it is on the
  // control (and the control can act). Returns true when this look completes a
  // rest: the control acts now.
  bool feed(double x, double y, bool inside, std::chrono::steady_clock::time_point now);
  // The control acted by a click: the rest under way counts as used.
  void clicked(double x, double y);

  Phase phase() const { return phase_; }
  // How full the ring is, 0 to 1; 0 unless resting.
  double progress(std::chrono::steady_clock::time_point now) const;
  // Where the pointer rests (the ring's centre).
  double anchor_x() const { return ax_; }
  double anchor_y() const { return ay_; }

 private:
  bool near_anchor(double x, double y) const;

  std::chrono::milliseconds rest_time_;
  double radius_;
  Phase phase_ = Phase::Outside;
  double ax_ = 0.0, ay_ = 0.0;
  std::chrono::steady_clock::time_point since_{};
};

}  // namespace quorin::ui
