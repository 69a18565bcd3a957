#pragma once
// What the processing thread hands the set-up window: one sample a frame and
// the newest picture, while the window wants them. Thread-safe; the processing
// thread never waits for the window. Free of Qt.
#include <atomic>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "ui/setup_logic.h"

namespace quorin::ui {

class SetupFeed {
 public:
  // Whether samples are wanted (the set-up is open); one atomic read a frame.
  bool wanted() const { return wanted_.load(std::memory_order_relaxed); }
  void set_wanted(bool on);

  // Processing thread: one frame's sample, and its picture (small, B, G, R; may
  // be empty). At most kMaxQueued samples wait; older ones are dropped.
  void push(const SetupSample& sample, const cv::Mat& picture);
  // Main thread: the samples pushed since the last call, oldest first.
  std::vector<SetupSample> take();
  // The newest picture and the sample that came with it (empty before one).
  cv::Mat picture() const;
  SetupSample latest() const;
  // Main thread: forgets the picture and the sample (another camera was chosen;
  // the next picture is its own).
  void forget_picture();

  static constexpr std::size_t kMaxQueued = 600;

 private:
  std::atomic<bool> wanted_{false};
  mutable std::mutex mutex_;
  std::vector<SetupSample> queue_;
  cv::Mat picture_;
  SetupSample latest_;
};

// Pictures handed over are at most this wide (smaller pictures as they are).
inline constexpr int kSetupPictureWidth = 480;

}  // namespace quorin::ui
