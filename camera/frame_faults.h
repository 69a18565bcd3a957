#pragma once
// Damaged camera frames, counted, and the line that reports them now and then:
// a camera that sends damaged frames for hours writes a line a minute, not one
// a frame.
#include <optional>
#include <string>

namespace quorin {

struct FrameFaults {
  // Frames not handed out: data that is no readable JPEG image, an image whose
  // size is not the camera's or is none a camera sends, damaged data the own
  // decoder leaves to OpenCV, or data OpenCV could not decode.
  long long dropped = 0;
  // Frames handed out whose data turned out damaged where they were decoded
  // (CameraFrame::damaged); the processing loop leaves them out.
  long long damaged = 0;
};

class FrameFaultReport {
 public:
  explicit FrameFaultReport(double interval_s = 60.0) : interval_s_(interval_s) {}
  // The line to print at `now_s` (seconds on a monotonic clock) for the running
  // totals, or nothing: the first damaged frame is reported at once, later ones
  // at most once per interval, each line counting the frames since the last line.
  std::optional<std::string> update(const FrameFaults& totals, double now_s);

 private:
  double interval_s_;
  FrameFaults reported_;
  std::optional<double> last_line_s_;
};

}  // namespace quorin
