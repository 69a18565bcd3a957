/*
 * Turns running totals of damaged frames into occasional lines, each covering the growth since the
 * last.
 */
#include "camera/frame_faults.h"

namespace quorin {

// A call held back by the interval leaves `reported_` alone, so nothing is lost: at 60 s, 1
// dropped at 0 s, 4 at 10 s and 6 at 60 s give 1, nothing, 5.
std::optional<std::string> FrameFaultReport::update(const FrameFaults& totals, double now_s) {
  const long long dropped = totals.dropped - reported_.dropped;
  const long long damaged = totals.damaged - reported_.damaged;
  if (dropped <= 0 && damaged <= 0) return std::nullopt;
  if (last_line_s_ && now_s - *last_line_s_ < interval_s_) return std::nullopt;
  last_line_s_ = now_s;
  reported_ = totals;
  return "Damaged camera frames: " + std::to_string(dropped) + " dropped, " +
         std::to_string(damaged) + " with damaged data left out";
}

}  // namespace quorin
