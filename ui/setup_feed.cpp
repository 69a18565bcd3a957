#include "ui/setup_feed.h"

namespace quorin::ui {

void SetupFeed::set_wanted(bool on) {
  wanted_ = on;
  if (on) return;
  std::lock_guard lock(mutex_);
  queue_.clear();
}

void SetupFeed::push(const SetupSample& sample, const cv::Mat& picture) {
  std::lock_guard lock(mutex_);
  if (queue_.size() >= kMaxQueued) queue_.erase(queue_.begin());
  queue_.push_back(sample);
  latest_ = sample;
  if (!picture.empty()) picture_ = picture;
}

std::vector<SetupSample> SetupFeed::take() {
  std::lock_guard lock(mutex_);
  std::vector<SetupSample> out;
  out.swap(queue_);
  return out;
}

cv::Mat SetupFeed::picture() const {
  std::lock_guard lock(mutex_);
  return picture_;
}

SetupSample SetupFeed::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

void SetupFeed::forget_picture() {
  std::lock_guard lock(mutex_);
  picture_ = cv::Mat();
  latest_ = SetupSample{};
}

}  // namespace quorin::ui
