#pragma once
// One frame's time and rate as the processing loop's clock (core/frame_clock.h)
// gives them to the steps of that frame, and the time without a face before it
// from the loop's one clock of that time (core/face_search.h): a value handed
// in with the frame, not shared state.
#include <optional>

namespace quorin {

struct FrameTiming {
  double frame_time = 0.0;      // the frame's time on the loop's frame clock, in seconds
  std::optional<int> fpsReal;   // the rate of the last frame interval; unset until one is known
  double fpsRealMean = 30.0;    // its running mean: a processed frame stands for 1 / fpsRealMean seconds
  // On a frame with a face: seconds from the frame with a face before it (from
  // the loop's start, before the first); 0 on the others.
  double face_gap = 0.0;
};

}  // namespace quorin
