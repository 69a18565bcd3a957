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

namespace {
constexpr std::uint64_t kPlaced = std::uint64_t{1} << 48;
std::uint64_t field(int v) { return static_cast<std::uint64_t>(std::clamp(v, -32768, 32767) + 32768); }
}  // namespace

void publish_strip_place(StripMailbox& d, const ScreenRect& first_button) {
  const std::uint64_t side = static_cast<std::uint64_t>(std::clamp(first_button.width, 1, 65535));
  d.stripPlaced.store(kPlaced | field(first_button.x) << 32 | field(first_button.y) << 16 | side,
                      std::memory_order_relaxed);
}

std::optional<ScreenRect> strip_place(const StripMailbox& d) {
  const std::uint64_t v = d.stripPlaced.load(std::memory_order_relaxed);
  if (!(v & kPlaced)) return std::nullopt;
  const int side = static_cast<int>(v & 0xffff);
  return ScreenRect{static_cast<int>((v >> 32) & 0xffff) - 32768, static_cast<int>((v >> 16) & 0xffff) - 32768, side,
                    side};
}

std::optional<StripButton> strip_button_at(const StripMailbox& d, double x, double y, int screen_width,
                                           int screen_height) {
  const std::optional<ScreenRect> placed = strip_place(d);
  if (!placed) return strip_button_at(x, y, screen_width, screen_height);
  for (int i = 0; i < kStripButtonCount; ++i) {
    const ScreenRect r{placed->x + i * placed->width, placed->y, placed->width, placed->height};
    if (r.contains(x, y)) return static_cast<StripButton>(i);
  }
  return std::nullopt;
}

}  // namespace quorin
