// Head pose to pointer motion: a rate control. The head's offset from the
// neutral pose captured on the first processed frame sets the pointer's speed,
// growing with the square of the offset.
#include <cmath>
#include <limits>

#include "gestures/gestures.h"

namespace quorin {

int whole_part(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<int>::max());
  if (v <= lo) return std::numeric_limits<int>::min();
  if (v >= hi) return std::numeric_limits<int>::max();
  return static_cast<int>(v);  // truncates toward zero
}

namespace {

bool mode_supported(int mode) { return mode == 1 || mode == 2; }

// Mode 2's raw value: three times the fourth power of three times the arctangent.
double mode2_raw(double s) {
  const double t = 3.0 * std::atan(s);
  const double t2 = t * t;
  return 3.0 * t2 * t2;
}

}  // namespace

std::optional<std::pair<double, double>> head_raw_values(const Args& args,
                                                         const LandmarkArray& lm) {
  if (args.mouseDetectionMode == 1) {
    // Landmark 6 alone, between the eyes, scaled by the speed options.
    const auto& p = lm[6];
    return std::pair{std::fabs(p[0] - p[2]) * args.mouseSpeedX * 10.0,
                     std::fabs(p[1] - p[2]) * args.mouseSpeedY * 10.0};
  }
  if (args.mouseDetectionMode == 2) {
    // Landmark 1 plus the mean of three others; the sets differ per axis.
    const double sx = lm[1][0] + (lm[454][0] + lm[473][0] + lm[152][0]) / 3.0;
    const double sy = lm[1][1] + (lm[152][1] + lm[473][1] + lm[34][1]) / 3.0;
    return std::pair{mode2_raw(sx), mode2_raw(sy)};
  }
  return std::nullopt;
}

std::optional<std::string> head_mapping_startup_notice(const Args& args) {
  if (mode_supported(args.mouseDetectionMode)) return std::nullopt;
  return "Head movement is off: mouseDetectionMode " + std::to_string(args.mouseDetectionMode) +
         " is not supported (use 1 or 2)";
}

void map_head_to_pointer(GestureState& s, const Args& args, const LandmarkArray& landmarks,
                         PointerAccess& pointer) {
  const auto raw = head_raw_values(args, landmarks);
  if (!raw) {
    // Head movement is off: the gesture steps see a head at rest.
    s.head.mousePointX = s.head.mousePointY = 0.0;
    s.head.mousePointXabs = s.head.mousePointYabs = 0.0;
    s.head.mousePointXabsOld = s.head.mousePointYabsOld = 0.0;
    return;
  }
  const auto [moveX, moveY] = *raw;
  if (!std::isfinite(moveX) || !std::isfinite(moveY)) return;

  if (!s.head.zeroPointX2 || !s.head.zeroPointY2) {
    s.head.zeroPointX2 = moveX;
    s.head.zeroPointY2 = moveY;
    s.head.mousePointXabs = 0.0;
    s.head.mousePointYabs = 0.0;
  }
  s.head.mousePointX = moveX - *s.head.zeroPointX2;
  s.head.mousePointY = moveY - *s.head.zeroPointY2;
  s.head.mousePointXabsOld = s.head.mousePointXabs.value_or(0.0);
  s.head.mousePointYabsOld = s.head.mousePointYabs.value_or(0.0);
  const double absX = std::fabs(s.head.mousePointX);
  const double absY = std::fabs(s.head.mousePointY);
  s.head.mousePointXabs = absX;
  s.head.mousePointYabs = absY;

  if (s.head.slowMove > 9) --s.head.slowMove;
  // Dead zone, and after a slow step one frame without a step.
  if (!((absX > args.minimalMouseMoveX || absY > args.minimalMouseMoveY) && s.head.slowMove < 10))
    return;

  s.head.mousePointXApply = s.head.mousePointX * absX / args.slowMouseMoveX;
  s.head.mousePointYApply = s.head.mousePointY * absY / args.slowMouseMoveY;
  if (absX < args.slowMouseMoveX && absY < args.slowMouseMoveY) s.head.slowMove = 11;

  // Scroll mode, or an eye closing in the adaptive recogniser: the step is
  // only computed.
  if (s.stopCursor || s.head.holdPointer) return;

  pointer.set_mouse_position(whole_part(s.head.mousePointXApply), whole_part(s.head.mousePointYApply));
  const auto [x, y] = pointer.get_mouse_position();

  // Edge drift: where the pointer could not move along an axis, the neutral pose
  // moves a tenth of the way toward the current pose.
  if (s.head.mousePositionFrameX == x && absX > 1.0)
    s.head.zeroPointX2 = *s.head.zeroPointX2 - (*s.head.zeroPointX2 - moveX) * 0.1;
  if (s.head.mousePositionFrameY == y && absY > 1.0)
    s.head.zeroPointY2 = *s.head.zeroPointY2 - (*s.head.zeroPointY2 - moveY) * 0.1;
  s.head.mousePositionFrameX = x;
  s.head.mousePositionFrameY = y;
}

}  // namespace quorin
