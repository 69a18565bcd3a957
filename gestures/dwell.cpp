// The dwell machine: one classification of the frame into an event, one
// transition per event, and the counting of frames without one.
#include "gestures/dwell.h"

#include <algorithm>
#include <cmath>

#include "gestures/gestures.h"

namespace quorin {

int dwell_frames(int ms, double fps) {
  // A rate just below a whole number of frames (29.9999) must not cost a frame
  // more than the whole number.
  const double frames = std::ceil(static_cast<double>(ms) * fps / 1000.0 - 1e-6);
  return std::max(1, whole_part(frames));
}

double dwell_radius(int screen_height) {
  const double lines = screen_height > 0 ? screen_height : 1080.0;
  return kDwellRadiusAt1080 * lines / 1080.0;
}

bool dwell_blocked(const GestureState& s) {
  return s.paused || s.stopCursor || s.action == kScrollModeAction || s.clicked;
}

namespace {

bool within_radius(const DwellState& d, const DwellFrame& f) {
  return std::hypot(f.x - d.anchorX, f.y - d.anchorY) <= f.radius;
}

void place_anchor(DwellState& d, const DwellFrame& f) {
  d.anchored = true;
  d.anchorX = f.x;
  d.anchorY = f.y;
}

void show_ring(const DwellState& d, const DwellFrame& f, Feedback& feedback) {
  const double progress = d.framesNeeded > 0 ? std::min(1.0, static_cast<double>(d.frames) / d.framesNeeded) : 1.0;
  feedback.show_dwell_ring({true, f.x, f.y, progress});
}

void hide_ring(Feedback& feedback) { feedback.show_dwell_ring({}); }

ClickType type_of(StripButton b) {
  switch (b) {
    case StripButton::Right: return ClickType::Right;
    case StripButton::Double: return ClickType::Double;
    case StripButton::Drag: return ClickType::Drag;
    case StripButton::Left:
    case StripButton::Pause: break;
  }
  return ClickType::Left;
}

// A strip button chosen: the type for the next dwell click (the chosen type
// again goes back to a left click), or the pause.
void choose(GestureState& s, StripButton b) {
  if (b == StripButton::Pause) {
    s.paused = true;
    return;
  }
  const ClickType t = type_of(b);
  s.dwell.next = t == s.dwell.next ? ClickType::Left : t;
}

// The end of a dwell: a held drag is let go wherever the dwell ends; otherwise
// a dwell on the strip chooses, and anywhere else it clicks.
void complete(GestureState& s, const DwellFrame& f, PointerAccess& pointer) {
  DwellState& d = s.dwell;
  if (d.dragHeld) {
    pointer.release(MouseButton::Left);
    d.dragHeld = false;
    d.next = ClickType::Left;
    return;
  }
  if (f.strip) {
    choose(s, *f.strip);
    return;
  }
  switch (d.next) {
    case ClickType::Left:
      pointer.press(MouseButton::Left);
      pointer.release(MouseButton::Left);
      break;
    case ClickType::Right:
      pointer.press(MouseButton::Right);
      pointer.release(MouseButton::Right);
      break;
    case ClickType::Double:
      for (int i = 0; i < 2; ++i) {
        pointer.press(MouseButton::Left);
        pointer.release(MouseButton::Left);
      }
      break;
    case ClickType::Drag:
      pointer.press(MouseButton::Left);
      d.dragHeld = true;
      return;  // the type stays until the release
  }
  d.next = ClickType::Left;
}

// What the strip's window shows.
void publish(GestureState& s) {
  DwellState& d = s.dwell;
  StripButton shown = StripButton::Left;
  switch (d.next) {
    case ClickType::Left: shown = StripButton::Left; break;
    case ClickType::Right: shown = StripButton::Right; break;
    case ClickType::Double: shown = StripButton::Double; break;
    case ClickType::Drag: shown = StripButton::Drag; break;
  }
  if (s.paused) shown = StripButton::Pause;
  s.shared.strip.shownButton.store(static_cast<int>(shown), std::memory_order_relaxed);
  s.shared.strip.shownDragHeld.store(d.dragHeld, std::memory_order_relaxed);
}

}  // namespace

std::optional<DwellEvent> dwell_event(const DwellState& d, const DwellFrame& f) {
  if (f.blocked) {
    if (d.phase == DwellPhase::Blocked) return std::nullopt;
    return DwellEvent::Block;
  }
  const bool inside = within_radius(d, f);
  switch (d.phase) {
    case DwellPhase::Blocked: return DwellEvent::Unblock;
    case DwellPhase::Rest: return inside ? std::nullopt : std::optional{DwellEvent::Moved};
    case DwellPhase::Moving: return inside ? std::optional{DwellEvent::Still} : std::nullopt;
    case DwellPhase::Dwelling:
      if (!inside) return DwellEvent::Moved;
      if (d.frames + 1 >= d.framesNeeded) return DwellEvent::Timeout;
      return std::nullopt;
  }
  return std::nullopt;
}

void dwell_machine_step(GestureState& s, const DwellFrame& f, PointerAccess& pointer, Feedback& feedback,
                        GestureTrace* trace) {
  DwellState& d = s.dwell;
  d.x = f.x;
  d.y = f.y;
  if (!d.anchored) place_anchor(d, f);  // the first frame: where the pointer rests

  const std::optional<DwellEvent> event = dwell_event(d, f);
  if (!event) {
    // Frames without an event: a moving pointer carries the radius with it, a
    // resting one is counted.
    if (d.phase == DwellPhase::Moving) place_anchor(d, f);
    if (d.phase == DwellPhase::Dwelling) {
      ++d.frames;
      show_ring(d, f, feedback);
    }
    return;
  }

  const DwellPhase from = d.phase;
  DwellPhase to = from;
  switch (*event) {
    case DwellEvent::Block:
      if (from == DwellPhase::Dwelling) hide_ring(feedback);
      to = DwellPhase::Blocked;
      break;
    case DwellEvent::Unblock:
      // The pointer rests where the block left it: it has to move first.
      place_anchor(d, f);
      to = DwellPhase::Rest;
      break;
    case DwellEvent::Moved:
      if (from == DwellPhase::Dwelling) hide_ring(feedback);
      place_anchor(d, f);
      to = DwellPhase::Moving;
      break;
    case DwellEvent::Still:
      d.frames = 1;
      d.framesNeeded = f.frames_needed;
      to = DwellPhase::Dwelling;
      show_ring(d, f, feedback);
      break;
    case DwellEvent::Timeout:
      hide_ring(feedback);
      complete(s, f, pointer);
      place_anchor(d, f);
      to = DwellPhase::Rest;
      break;
  }
  d.phase = to;
  if (trace) trace->transition(MachineId::Dwell, dwell_phase_name(from), dwell_event_name(*event), dwell_phase_name(to));
}

void dwell_step(GestureState& s, const Args& args, PointerAccess& pointer, Feedback& feedback, GestureTrace* trace) {
  if (args.dwellClick <= 0) return;
  DwellState& d = s.dwell;

  // A click on the strip's window chooses like a dwell on it; not while a drag
  // holds the button, whose release comes first.
  const int clicked = s.shared.strip.stripClick.exchange(-1, std::memory_order_relaxed);
  if (clicked >= 0 && clicked < kStripButtonCount && !d.dragHeld) choose(s, static_cast<StripButton>(clicked));

  const auto [x, y] = pointer.get_mouse_position();
  const int width = s.shared.screen_width.load(std::memory_order_relaxed);
  const int height = s.shared.screen_height.load(std::memory_order_relaxed);
  DwellFrame f;
  f.x = x;
  f.y = y;
  f.blocked = dwell_blocked(s);
  f.frames_needed = dwell_frames(args.dwellClick, s.timing.fpsRealMean);
  f.radius = dwell_radius(height);
  f.strip = strip_button_at(s.shared.strip, x, y, width, height);
  dwell_machine_step(s, f, pointer, feedback, trace);
  publish(s);
}

}  // namespace quorin
