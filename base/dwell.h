#pragma once
// Dwell clicking's side that crosses threads: the strip of click-type buttons
// on the screen and its mailboxes. The strip's window (desktop/) shows what the
// dwell machine (gestures/dwell.h) publishes and posts the clicks made on it.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace quorin {

// The strip's buttons, left to right.
enum class StripButton { Left, Right, Double, Drag, Pause };
inline constexpr int kStripButtonCount = 5;

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(double px, double py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  bool operator==(const ScreenRect&) const = default;
};

// The strip's buttons on a screen of that size: squares of a twentieth of the
// screen height (at least 32 pixels) in a row at the top edge, centred across,
// where the pointer stops when the head pushes it up. An empty screen size
// reads as 1920 x 1080.
std::array<ScreenRect, kStripButtonCount> click_strip_layout(int screen_width, int screen_height);
// The strip button at (x, y) on a screen of that size, if any.
std::optional<StripButton> strip_button_at(double x, double y, int screen_width, int screen_height);

// The strip's mailboxes, crossing threads between the dwell machine and the
// strip's window.
struct StripMailbox {
  // Written by the processing thread for the strip's window: the button shown
  // as chosen (a StripButton) and whether a drag is held.
  std::atomic<int> shownButton{static_cast<int>(StripButton::Left)};
  std::atomic<bool> shownDragHeld{false};
  // Written by the strip's window when it is clicked (a StripButton, -1 for
  // none); the processing thread takes it at its next frame.
  std::atomic<int> stripClick{-1};
  // Written by the strip's window: where it really is on the desktop (its
  // first button, packed by publish_strip_place); 0 until it has been placed.
  std::atomic<std::uint64_t> stripPlaced{0};
};

// The strip's window says where it is: the rectangle of its first button (the
// others follow it to the right, squares of the same side).
void publish_strip_place(StripMailbox& m, const ScreenRect& first_button);
// What the window last published; nothing before it was placed.
std::optional<ScreenRect> strip_place(const StripMailbox& m);
// The strip button at (x, y): where the window really is once it has said so,
// else where the layout of a screen of that size puts it.
std::optional<StripButton> strip_button_at(const StripMailbox& m, double x, double y, int screen_width,
                                           int screen_height);

}  // namespace quorin
