#include "ui/rest.h"

#include <algorithm>

namespace quorin::ui {

bool RestTracker::near_anchor(double x, double y) const {
  const double dx = x - ax_, dy = y - ay_;
  return dx * dx + dy * dy <= radius_ * radius_;
}

bool RestTracker::feed(double x, double y, bool inside, std::chrono::steady_clock::time_point now) {
  if (!inside) {
    phase_ = Phase::Outside;
    return false;
  }
  switch (phase_) {
    case Phase::Outside:
      break;
    case Phase::Acted:
      if (near_anchor(x, y)) return false;
      break;
    case Phase::Resting:
      if (!near_anchor(x, y)) break;
      if (now - since_ >= rest_time_) {
        phase_ = Phase::Acted;
        return true;
      }
      return false;
  }
  phase_ = Phase::Resting;
  ax_ = x;
  ay_ = y;
  since_ = now;
  return false;
}

void RestTracker::clicked(double x, double y) {
  phase_ = Phase::Acted;
  ax_ = x;
  ay_ = y;
}

double RestTracker::progress(std::chrono::steady_clock::time_point now) const {
  if (phase_ != Phase::Resting || rest_time_.count() <= 0) return 0.0;
  const double done = std::chrono::duration<double>(now - since_).count() /
                      std::chrono::duration<double>(rest_time_).count();
  return std::clamp(done, 0.0, 1.0);
}

}  // namespace quorin::ui
