#include "core/camera_watch.h"

#include <ostream>
#include <thread>

#include "desktop/startup.h"

namespace quorin {

TooltipRequest camera_problem_request(CameraProblem problem) {
  return {camera_problem_text(problem), "#000000", "#ff9a00", TooltipCoord::center(), TooltipCoord::center()};
}

void CameraWatch::report(const CameraStatus& status) {
  if (said_ && said_->problem == status.problem && said_->holders == status.holders) return;
  said_ = status;
  feedback_.show_tooltip(camera_problem_request(status.problem));
  err_ << camera_status_line(status) << std::endl;
}

bool CameraWatch::check_at_start() {
  if (source_.is_open()) return true;
  CameraStatus status = probe_.probe();
  // The node looks like a free camera, yet the capture could not open it.
  if (status.problem == CameraProblem::None) status.problem = CameraProblem::NoPictures;
  if (waiting) *waiting = true;
  report(status);
  return false;
}

bool CameraWatch::wait_for_camera(bool frames_came) {
  if (waiting) *waiting = true;
  // Let go of the device, so that the probe and other programs see it free.
  source_.close_device();
  // A stream that ended before its first frame is not reopened at once: the
  // device is given a moment, and the trouble is said meanwhile.
  bool hold_back = !frames_came;
  while (running_.load()) {
    CameraStatus status = probe_.probe();
    if (status.problem == CameraProblem::None) {
      if (!hold_back && source_.reopen()) return true;
      source_.close_device();
      status.problem = CameraProblem::NoPictures;
    }
    report(status);
    hold_back = false;
    if (sleep) {
      sleep(interval);
    } else {
      // In short steps, so that an exit does not wait for the next probe.
      const auto until = std::chrono::steady_clock::now() + interval;
      while (running_.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return false;
}

void CameraWatch::camera_back() {
  if (waiting) *waiting = false;
  if (said_) {
    CameraStatus back;
    back.device = said_->device;
    err_ << camera_status_line(back) << std::endl;
  }
  said_.reset();
  feedback_.show_tooltip(ready_request(screen_height_.load()));
}

}  // namespace quorin
