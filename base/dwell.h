#pragma once
// Dwell clicking's shared record: the click types, the strip of click-type
// buttons on the screen, and the dwell machine's state (gestures/dwell.h), which
// lives from frame to frame in the gesture engine's record. The strip's window (desktop/)
// shows what the machine publishes and posts the clicks made on it.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace quorin {

// What the next completed dwell does.
enum class ClickType { Left, Right, Double, Drag };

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

// The dwell machine's states:
//   Rest      the pointer has not left the radius round where it rested (at the
//             start, after a click, after a block): nothing is timed;
//   Moving    the pointer left that radius; every frame it moves on re-centres it;
//   Dwelling  the pointer stays within the radius; the frames are counted;
//   Blocked   scroll mode, a held gesture or a pause: nothing is timed.
enum class DwellPhase { Rest, Moving, Dwelling, Blocked };

// What moved it: the pointer left the radius (Moved), a frame found it within
// the radius after moving (Still), the dwell time was reached (Timeout), a block
// began (Block) or ended (Unblock).
enum class DwellEvent { Moved, Still, Timeout, Block, Unblock };

struct DwellState {
  DwellPhase phase = DwellPhase::Rest;
  bool anchored = false;             // false until the first frame: the anchor is unset
  double anchorX = 0.0, anchorY = 0.0;  // the centre of the radius
  int frames = 0;                    // frames within the radius so far (Dwelling)
  int framesNeeded = 0;              // the dwell time in frames, fixed when the dwell began
  ClickType next = ClickType::Left;
  bool dragHeld = false;  // a dwell drag holds the left button
  double x = 0.0, y = 0.0;  // the pointer at the machine's last frame
};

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
