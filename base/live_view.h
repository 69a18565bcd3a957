#pragma once
// What the settings window shows live of the processing thread: the head's
// offset, the eye and mouth measures with the thresholds that decide them, and
// a small picture of the camera with the face's box. The processing thread
// publishes a whole new snapshot (in one place, at the end of a frame); the
// window reads the latest. Nothing is shared but the pointer to a record that
// is never written after it was published.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorin {

// One measure against the threshold at which it acts. `value` and `threshold`
// are in the same unit; the gesture acts while the value is below the threshold.
struct LiveMeasure {
  bool known = false;  // false until the gesture steps have measured it
  bool enabled = true; // the option that turns the gesture on
  double value = 0.0;
  double threshold = 0.0;
};

// A small picture of the camera: RGB, `width` x `height`, with the face's box
// in its pixels (empty without a face).
struct LivePicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  int boxX = 0, boxY = 0, boxW = 0, boxH = 0;
};

struct LiveSnapshot {
  long long frame = 0;     // the delivered frame's index
  bool face = false;       // this frame found a face
  bool adaptive = false;   // the measures are the adaptive recogniser's
  // The head's offset from the neutral pose, per axis (in the unit the
  // thresholds minimalMouseMove* and slowMouseMove* are given in); unknown
  // before the first processed frame.
  bool offset_known = false;
  double offsetX = 0.0, offsetY = 0.0;
  LiveMeasure rightEye, leftEye, mouth;
  // The latest picture while it is wanted (taken every third frame), else null.
  std::shared_ptr<const LivePicture> picture;
};

class LiveView {
 public:
  // Processing thread.
  void publish(std::shared_ptr<const LiveSnapshot> s) { latest_.store(std::move(s)); }
  // Any thread; null before the first publication.
  std::shared_ptr<const LiveSnapshot> latest() const { return latest_.load(); }

  // Set by the window while it shows the measures (and the picture): the
  // processing thread publishes only then.
  std::atomic<bool> wanted{false};
  std::atomic<bool> picture_wanted{false};

 private:
  std::atomic<std::shared_ptr<const LiveSnapshot>> latest_;
};

}  // namespace quorin
