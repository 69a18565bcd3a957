#pragma once
// One frame's time and rate as the processing loop's clock (core/frame_clock.h)
// gives them to the steps of that frame: a value handed in with the frame, not
// shared state.
#include <optional>

namespace quorin {

struct FrameTiming {
  double frame_time = 0.0;      // the frame's time on the loop's frame clock, in seconds
  std::optional<int> fpsReal;   // the rate of the last frame interval; unset until one is known
  double fpsRealMean = 30.0;    // its running mean: a processed frame stands for 1 / fpsRealMean seconds
};

}  // namespace quorin
