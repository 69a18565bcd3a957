#include "core/frame_clock.h"

#include <limits>

namespace quorin {

void FrameClock::tick(double now) {
  const double interval = now - timing_.frame_time;
  timing_.frame_time = now;
  if (!(interval > 0.0)) return;
  const double rate = 1.0 / interval;
  if (!(rate < static_cast<double>(std::numeric_limits<int>::max()) + 1.0)) return;
  timing_.fpsReal = static_cast<int>(rate);
  timing_.fpsRealMean = (*timing_.fpsReal + 10.0 * timing_.fpsRealMean) / 11.0;
}

void FrameClock::restart(double fps) {
  timing_ = FrameTiming{};
  timing_.fpsRealMean = fps;
}

}  // namespace quorin
