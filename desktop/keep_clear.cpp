#include "desktop/keep_clear.h"

#include <cstdlib>
#include <optional>
#include <utility>

namespace quorin {

namespace {

bool covers_any(const ScreenRect& r, std::span<const ScreenRect> areas) {
  for (const ScreenRect& a : areas)
    if (overlaps(r, a)) return true;
  return false;
}

bool on_screen(const ScreenRect& r, int screen_width, int screen_height) {
  return r.x >= 0 && r.y >= 0 && r.x + r.width <= screen_width && r.y + r.height <= screen_height;
}

}  // namespace

ScreenRect clear_of(const ScreenRect& window, std::span<const ScreenRect> areas, int screen_width,
                    int screen_height) {
  if (!covers_any(window, areas)) return window;
  std::optional<ScreenRect> best;
  long best_distance = 0;
  const auto consider = [&](ScreenRect candidate) {
    if (covers_any(candidate, areas) || !on_screen(candidate, screen_width, screen_height)) return;
    const long distance = std::labs(static_cast<long>(candidate.x) - window.x) +
                          std::labs(static_cast<long>(candidate.y) - window.y);
    if (!best || distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  };
  for (const ScreenRect& a : areas) {
    ScreenRect r = window;
    r.y = a.y - kKeepClearGap - window.height;
    consider(r);
    r.y = a.y + a.height + kKeepClearGap;
    consider(r);
  }
  if (best) return *best;
  for (const ScreenRect& a : areas) {
    ScreenRect r = window;
    r.x = a.x - kKeepClearGap - window.width;
    consider(r);
    r.x = a.x + a.width + kKeepClearGap;
    consider(r);
  }
  return best ? *best : window;
}

std::vector<ScreenRect> KeepClearAreas::set(ClearOwner owner, std::vector<ScreenRect> areas) {
  areas_.at(static_cast<std::size_t>(owner)) = std::move(areas);
  std::vector<ScreenRect> all;
  for (const std::vector<ScreenRect>& a : areas_) all.insert(all.end(), a.begin(), a.end());
  return all;
}

}  // namespace quorin
