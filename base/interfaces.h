#pragma once
// The two ways the gesture engine reaches the desktop. The desktop subsystem
// implements them; tests use recording fakes.
#include <string>
#include <utility>

namespace quorin {

// One coordinate of a feedback request: a number of screen pixels, the word
// "center", or empty (hide requests carry no position).
struct TooltipCoord {
  enum class Kind { Number, Center, Empty };
  Kind kind = Kind::Empty;
  double value = 0.0;

  static TooltipCoord number(double v) { return {Kind::Number, v}; }
  static TooltipCoord center() { return {Kind::Center, 0.0}; }
  static TooltipCoord empty() { return {Kind::Empty, 0.0}; }
  bool operator==(const TooltipCoord&) const = default;
};

// One feedback request: text ("" for a plain square, "hide" to remove the
// window), text colour, background colour, x, y.
struct TooltipRequest {
  std::string text;
  std::string color;
  std::string bg;
  TooltipCoord mouseX;
  TooltipCoord mouseY;
  bool operator==(const TooltipRequest&) const = default;
};

// The dwell ring: a ring round the pointer that fills while the pointer rests,
// before a dwell click. It is a window of its own beside the feedback window.
struct DwellRingRequest {
  bool visible = false;  // false removes the ring
  double x = 0.0, y = 0.0;  // its centre: the pointer
  double progress = 0.0;    // the part filled, 0 to 1
  bool operator==(const DwellRingRequest&) const = default;
};

class Feedback {
 public:
  virtual ~Feedback() = default;
  // Posts one request and returns at once; requests are carried out in order.
  virtual void show_tooltip(const TooltipRequest& request) = 0;
  // Posts the lasting note near the top of the screen, which lives beside the
  // gesture feedback window: a new note replaces the last, "hide" removes it.
  // Where no separate note window exists, the note takes the feedback window.
  virtual void show_note(const TooltipRequest& request) { show_tooltip(request); }

  // Posts the dwell ring's new look and returns at once; only the last one
  // posted matters. Where no ring can be shown, nothing happens.
  virtual void show_dwell_ring(const DwellRingRequest&) {}
};

enum class MouseButton { Left, Right };

class PointerAccess {
 public:
  virtual ~PointerAccess() = default;
  // The pointer position as the desktop part knows it (may re-measure the screen).
  virtual std::pair<double, double> get_mouse_position() = 0;
  // Moves the pointer by a whole-pixel step, clamped to the screen.
  virtual void set_mouse_position(int delta_x, int delta_y) = 0;
  virtual void press(MouseButton button) = 0;
  virtual void release(MouseButton button) = 0;
  // Scrolls by whole notches: horizontal first (positive scrolls right), then
  // vertical (positive scrolls up).
  virtual void scroll(int horizontal, int vertical) = 0;
};

}  // namespace quorin
