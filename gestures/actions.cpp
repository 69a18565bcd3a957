// The action dispatcher and scroll mode.
#include <array>
#include <cmath>

#include "gestures/gestures.h"

namespace quorin {

namespace {

// Shared by three release rows. Its colours stay empty, yet the mouse position is still sent along
// with it through at().
constexpr ActionTooltip kHide{"hide", "", ""};

// An empty optional means leave as it is, which differs from false: releaseOptions1 clears
// stopCursor, while releaseLeft does not touch it. An eleventh row needs a larger array size to
// compile.
const std::array<ActionEntry, 10> kActions{{
    {"pressLeft", ActionTooltip{"", "#000000", "#00b600"}, MouseAction::PressLeft,
     ActionWait::Zero, std::nullopt, false},
    {"releaseLeft", kHide, MouseAction::ReleaseLeft, std::nullopt, std::nullopt, false},
    {"showOptions1", ActionTooltip{"", "#000000", "#b6b63d"}, std::nullopt, std::nullopt, true,
     false},
    {"releaseOptions1", kHide, std::nullopt, std::nullopt, false, false},
    {"pressRight", ActionTooltip{"", "#000000", "#b6b63d"}, MouseAction::PressRight, std::nullopt,
     std::nullopt, false},
    {"releaseRight", kHide, MouseAction::ReleaseRight, ActionWait::HalfFps, std::nullopt, false},
    {"clickLeft", std::nullopt, MouseAction::ClickLeft, ActionWait::HalfFps, std::nullopt, false},
    {"clickRight", std::nullopt, MouseAction::ClickRight, ActionWait::HalfFps, std::nullopt,
     false},
    {"enableCursor", std::nullopt, std::nullopt, std::nullopt, false, false},
    {"releaseScrollV", ActionTooltip{"", "#000000", "#25c0ab"}, std::nullopt, std::nullopt,
     std::nullopt, true},
}};

int half_fps(const GestureState& s) {
  const int frames = whole_part(s.timing.fpsRealMean / 2.0);
  return frames > 0 ? frames : 0;
}

void perform(MouseAction a, PointerAccess& pointer) {
  switch (a) {
    case MouseAction::PressLeft: pointer.press(MouseButton::Left); break;
    case MouseAction::ReleaseLeft: pointer.release(MouseButton::Left); break;
    case MouseAction::PressRight: pointer.press(MouseButton::Right); break;
    case MouseAction::ReleaseRight: pointer.release(MouseButton::Right); break;
    case MouseAction::ClickLeft:
      pointer.press(MouseButton::Left);
      pointer.release(MouseButton::Left);
      break;
    case MouseAction::ClickRight:
      pointer.press(MouseButton::Right);
      pointer.release(MouseButton::Right);
      break;
  }
}

TooltipRequest at(const ActionTooltip& t, double x, double y) {
  return {std::string(t.text), std::string(t.color), std::string(t.bg), TooltipCoord::number(x),
          TooltipCoord::number(y)};
}

}  // namespace

std::span<const ActionEntry> action_table() { return kActions; }

// Exact, case-sensitive match. The pointer leads into the static table, so it stays valid for the
// whole run; an unknown name gives nullptr.
const ActionEntry* find_action(std::string_view name) {
  for (const ActionEntry& e : kActions)
    if (e.name == name) return &e;
  return nullptr;
}

ScrollState scroll_state(const GestureState& s) { return s.stopCursor ? ScrollState::On : ScrollState::Off; }

void make_action(GestureState& s, PointerAccess& pointer, Feedback& feedback,
                 std::string_view action_type, GestureTrace* trace) {
  s.action = std::string(action_type);
  const ActionEntry* row = find_action(action_type);
  if (row == nullptr) return;

  const auto [x, y] = pointer.get_mouse_position();
  // In scroll mode the table's feedback and button actions are suppressed.
  if (row->tooltip && !s.stopCursor) feedback.show_tooltip(at(*row->tooltip, x, y));
  if (row->mouse_action && !s.stopCursor) perform(*row->mouse_action, pointer);
  if (row->cursor_stop) s.stopCursor = *row->cursor_stop;
  if (row->wait) s.waitFrames = *row->wait == ActionWait::Zero ? 0 : half_fps(s);

  if (row->scroll_action) {
    const ScrollState from = scroll_state(s);
    if (s.stopCursor) {
      s.stopCursor = false;
      s.action.clear();
      feedback.show_tooltip({"hide", "", "", TooltipCoord::empty(), TooltipCoord::empty()});
    } else {
      feedback.show_tooltip(at(ActionTooltip{"", "#000000", "#25c0ab"}, x, y));
      s.stopCursor = true;
      s.action = std::string(kScrollModeAction);
    }
    s.waitFrames = half_fps(s);
    if (trace)
      trace->transition(MachineId::Scroll, scroll_state_name(from), scroll_event_name(ScrollEvent::Toggle),
                        scroll_state_name(scroll_state(s)));
  }
}

void show_pucker_square(PointerAccess& pointer, Feedback& feedback) {
  const auto [x, y] = pointer.get_mouse_position();
  feedback.show_tooltip({"", "#000000", "#ff0000", TooltipCoord::number(x), TooltipCoord::number(y)});
}

void scroll_step(GestureState& s, PointerAccess& pointer) {
  double& accY = s.scrollValueAccumulatedY;
  double& accX = s.scrollValueAccumulatedX;
  // The pointer step per frame over the frame rate: notches per second equal the
  // step in pixels. A step that is not finite (a frame rate of 0) adds nothing,
  // so the accumulator cannot get stuck at NaN.
  const double addY = s.head.mousePointYApply / s.timing.fpsRealMean;
  const double addX = s.head.mousePointXApply / s.timing.fpsRealMean;
  if (std::isfinite(addY)) accY += addY;
  if (std::isfinite(addX)) accX += addX;

  // At most one request: a positive vertical step scrolls down (a negative
  // notch count); the fraction left at an emission is dropped.
  if (std::fabs(accY) >= 1.0 && std::fabs(accX) >= 1.0) {
    pointer.scroll(whole_part(accX), whole_part(-accY));
    accY = 0.0;
    accX = 0.0;
  }
  if (std::fabs(accY) >= 1.0) {
    pointer.scroll(0, whole_part(-accY));
    accY = 0.0;
  }
  if (std::fabs(accX) >= 1.0) {
    pointer.scroll(whole_part(accX), 0);
    accX = 0.0;
  }
}

}  // namespace quorin
