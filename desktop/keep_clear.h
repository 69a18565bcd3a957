#pragma once
// Areas of the screen that feedback windows and notes keep clear of: the boxes
// that ask the user something (the exit questions), the set-up window and the
// click-type strip. A window that would cover one moves above or below it.
// Pure geometry, free of Qt and Xlib.
#include <array>
#include <span>
#include <vector>

#include "base/dwell.h"  // ScreenRect

namespace quorin {

// Whether two non-empty rectangles share a pixel.
inline bool overlaps(const ScreenRect& a, const ScreenRect& b) {
  return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.x < b.x + b.width && b.x < a.x + a.width &&
         a.y < b.y + b.height && b.y < a.y + a.height;
}

// Pixels left between a moved window and the area it keeps clear of.
inline constexpr int kKeepClearGap = 8;

// Where `window` goes so that it covers none of `areas`: where it is when it
// covers none; otherwise the nearest place straight above or below one of the
// areas (kKeepClearGap away) that covers none and lies on the screen; failing
// that, left or right of them; failing all, where it is.
ScreenRect clear_of(const ScreenRect& window, std::span<const ScreenRect> areas, int screen_width,
                    int screen_height);

// Who an area to keep clear of belongs to.
enum class ClearOwner { Questions, SetupWindow, ClickStrip };

// The areas of every owner together; each owner's areas replace only its own.
class KeepClearAreas {
 public:
  // Replaces `owner`'s areas and gives back everyone's.
  std::vector<ScreenRect> set(ClearOwner owner, std::vector<ScreenRect> areas);

 private:
  std::array<std::vector<ScreenRect>, 3> areas_;
};

}  // namespace quorin
