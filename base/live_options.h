#pragma once
// The options record while the program runs: the settings window makes a whole
// new record for every change and posts it here; the processing thread takes
// the newest once, at the top of a frame, and reads only that record for the
// whole frame. No field of a record is ever written after it was posted.
#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include "settings/options.h"

namespace quorin {

class OptionsMailbox {
 public:
  explicit OptionsMailbox(const Args& first) : latest_(std::make_shared<const Args>(first)) {}

  // Any thread: `next` is the record from the next frame on.
  void post(const Args& next) { latest_.store(std::make_shared<const Args>(next)); }
  // Any thread: the record posted last.
  std::shared_ptr<const Args> latest() const { return latest_.load(); }

 private:
  std::atomic<std::shared_ptr<const Args>> latest_;
};

// The processing thread's side: the record in use, taken from the mailbox.
class OptionsInUse {
 public:
  explicit OptionsInUse(OptionsMailbox& box) : box_(box), current_(box.latest()) {}
  // The newest record when it is not the one in use (it is in use from now);
  // null when nothing new was posted.
  std::shared_ptr<const Args> take_new() {
    std::shared_ptr<const Args> next = box_.latest();
    if (next == current_) return nullptr;
    current_ = next;
    return next;
  }
  const Args& get() const { return *current_; }
  const std::shared_ptr<const Args>& current() const { return current_; }

 private:
  OptionsMailbox& box_;
  std::shared_ptr<const Args> current_;
};

// A neutral pose asked for by another thread (the set-up's averaged steady
// pose): the head's raw values at speed 1 as the head mapping computes them in
// mouseDetectionMode 1 (|x6 - z6| x 10, |y6 - z6| x 10). The processing thread
// takes it at the top of a frame (take_neutral_pose, core/live_options.h).
class NeutralPoseRequest {
 public:
  // Any thread: the pose from the next frame on (a newer post replaces one not yet taken).
  void post(std::array<double, 2> pose) { pose_.store(std::make_shared<const std::array<double, 2>>(pose)); }
  // The processing thread: the pose posted since the last call, if any.
  std::optional<std::array<double, 2>> take() {
    const std::shared_ptr<const std::array<double, 2>> p = pose_.exchange(nullptr);
    if (!p) return std::nullopt;
    return *p;
  }

 private:
  std::atomic<std::shared_ptr<const std::array<double, 2>>> pose_;
};

}  // namespace quorin
