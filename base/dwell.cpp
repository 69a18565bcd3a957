#include "base/dwell.h"

#include <algorithm>

namespace quorin {

std::array<ScreenRect, kStripButtonCount> click_strip_layout(int screen_width, int screen_height) {
  if (screen_width <= 0 || screen_height <= 0) {
    screen_width = 1920;
    screen_height = 1080;
  }
  // 54 pixels on a 1080-line screen: a target that a head pointer hits without
  // fine aiming, and a strip of 270 pixels that covers little.
  const int side = std::max(32, screen_height / 20);
  const int left = std::max(0, (screen_width - kStripButtonCount * side) / 2);
  std::array<ScreenRect, kStripButtonCount> rects{};
  for (int i = 0; i < kStripButtonCount; ++i) rects[i] = {left + i * side, 0, side, side};
  return rects;
}

std::optional<StripButton> strip_button_at(double x, double y, int screen_width, int screen_height) {
  const auto rects = click_strip_layout(screen_width, screen_height);
  for (int i = 0; i < kStripButtonCount; ++i)
    if (rects[i].contains(x, y)) return static_cast<StripButton>(i);
  return std::nullopt;
}

}  // namespace quorin
