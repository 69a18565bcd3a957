#pragma once
// What the entries of the tray icon's menu and the click-type strip's extra
// buttons do beyond pausing and exiting, set once at start-up: the settings
// window, the on-screen keyboard, the checks. Each runs on the main thread; an
// action left empty leaves its entry out.
#include <functional>

namespace quorin {

struct MenuActions {
  std::function<void()> open_settings;    // "Settings…"
  std::function<void()> toggle_keyboard;  // "Keyboard": shows or hides the on-screen keyboard
  std::function<void()> run_check;        // "Check…": the checks of quorin-check in a window
};

// Sizes for a person who points with the head: rows and buttons at least 48
// pixels high and text at least 16 pixels on a screen of 1080 lines, growing
// with taller screens.
struct HandsFreeSizes {
  int row = 48;      // height of a menu row or a button
  int text_px = 18;  // pixel size of their text
};
inline HandsFreeSizes hands_free_sizes(int screen_height) {
  const int h = screen_height < 1080 ? 1080 : screen_height > 17280 ? 17280 : screen_height;
  return {48 * h / 1080, 18 * h / 1080};
}

}  // namespace quorin
