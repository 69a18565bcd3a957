#pragma once
// The processing loop's clock: each delivered frame's time and the frame-rate
// estimate (`fpsReal` of the last interval, its running mean `fpsRealMean`).
// The loop owns it; the frame's steps get its FrameTiming as a value.
#include "base/frame_timing.h"

namespace quorin {

class FrameClock {
 public:
  // `fps`: the start of the mean (option fps), before any frame was timed.
  explicit FrameClock(double fps) { restart(fps); }

  // The time the first interval runs from: the loop's start, or the moment
  // the camera came back.
  void start(double now) { timing_.frame_time = now; }
  // A delivered frame at `now`: its time, the rate of the interval since the
  // last and the mean. An interval that is not positive (two equal frame
  // times) or so short that its rate is no int has no rate: the estimate keeps
  // its values for that frame.
  void tick(double now);
  // A new camera stream: the estimate starts over from `fps`, with no rate
  // and the time 0 until start() is called.
  void restart(double fps);

  const FrameTiming& timing() const { return timing_; }

 private:
  FrameTiming timing_;
};

}  // namespace quorin
