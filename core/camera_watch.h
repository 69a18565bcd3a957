#pragma once
// Camera trouble said and waited out: while the camera cannot be used, a
// feedback window says why in the user's words and one line on standard error
// names the device and the cause; the camera is probed every second, and as
// soon as it opens, tracking starts again and "Ready" is shown once its first
// frame has arrived.
#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>

#include "base/interfaces.h"
#include "camera/camera_probe.h"
#include "camera/video_source.h"
#include "core/processing_loop.h"

namespace quorin {

// The feedback window for a camera problem: its text, centred on the screen.
TooltipRequest camera_problem_request(CameraProblem problem);

class CameraWatch final : public CameraRecovery {
 public:
  CameraWatch(CameraProbe& probe, WebcamSource& source, Feedback& feedback, std::ostream& err,
              const std::atomic<bool>& running, const std::atomic<int>& screen_height)
      : probe_(probe),
        source_(source),
        feedback_(feedback),
        err_(err),
        running_(running),
        screen_height_(screen_height) {}

  // Start-up: whether the camera opened. When it did not, the probe says why,
  // and that is shown and written in place of "Ready".
  bool check_at_start();

  bool wait_for_camera(bool frames_came) override;
  // Shows "Ready", with one line on standard error when trouble was reported.
  void camera_back() override;

  // Set while the camera cannot be used (from a failed start or a lost stream
  // until the first frame of the camera back), for the tray icon's picture.
  std::atomic<bool>* waiting = nullptr;

  // Waits between two probes; a second by default.
  std::function<void(std::chrono::milliseconds)> sleep{};
  std::chrono::milliseconds interval{1000};

 private:
  // Shows and writes `status` unless it is what was said last.
  void report(const CameraStatus& status);

  CameraProbe& probe_;
  WebcamSource& source_;
  Feedback& feedback_;
  std::ostream& err_;
  const std::atomic<bool>& running_;
  const std::atomic<int>& screen_height_;
  std::optional<CameraStatus> said_;  // the trouble on screen now
};

}  // namespace quorin
