#pragma once
// The click-type strip of dwell clicking: a small always-on-top window at the
// top of the screen with the buttons "Left", "Right", "Double", "Drag" and
// "Pause". The dwell machine (on the processing thread) decides what a dwell on
// a button does, from the same layout (click_strip_layout); this window shows
// the type chosen, and a click made on it with a button of the mouse (or a
// wink) is posted to the machine. To their right, outside that layout, the
// buttons "Settings" and "Keyboard" (for the actions that are set): a dwell
// there is an ordinary click, and a click runs the action. It never takes the
// keyboard focus. Below them all, a line says how a pause is undone
// (kStripPauseHint); it is no button, and a click or a dwell there does nothing.
// Qt only.
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <vector>

#include "base/tracker_state.h"
#include "desktop/menu_actions.h"

namespace quorin {

// The buttons' texts, left to right.
inline constexpr std::array<const char*, kStripButtonCount> kStripLabels{"Left", "Right", "Double", "Drag",
                                                                         "Pause"};

// How a pause is undone, whatever gestures are on (the eyes' resume works with
// the pucker off too), as the tray's entry and the "Paused" note say it.
inline constexpr const char* kStripPauseHint = "After Pause: close your eyes 2 s to resume";

class ClickStrip : public QWidget {
  Q_OBJECT

 public:
  // Reads the screen size and what the machine publishes in `state` every
  // `poll`, and follows them.
  // `actions`: open_settings and toggle_keyboard give the two extra buttons.
  explicit ClickStrip(TrackerState& state, std::chrono::milliseconds poll = std::chrono::milliseconds(100),
                      MenuActions actions = {});
  // Moves and sizes the window to the strip's layout on the current screen size
  // (on the primary monitor where there are several), and tells the dwell
  // machine where it is.
  void place();
  ~ClickStrip() override;
  // Told where the window is, now and whenever that changes (nothing once it
  // is gone): the notes and feedback windows keep clear of it.
  void tell_area(std::function<void(std::vector<ScreenRect>)> on_area);
  // The button shown as chosen, and whether a drag is held, as last shown.
  int shown_button() const { return shown_; }
  bool shown_drag_held() const { return drag_held_; }
  // The height of the line below the buttons, and the pixel size of its text
  // and of the buttons' texts.
  int hint_height() const;
  int hint_font_px() const;
  int label_font_px() const { return label_px_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void publish();
  // The extra buttons: their texts and actions, left to right, and where the
  // first of them begins in the window.
  struct Extra {
    const char* label;
    std::function<void()> action;
  };
  std::vector<Extra> extras_;
  int extra_width() const { return side_ * 3 / 2; }
  int extra_at(double x) const;

  TrackerState& s_;
  std::function<void(std::vector<ScreenRect>)> on_area_;
  std::vector<ScreenRect> area_;  // as last told
  QTimer timer_;
  int width_ = -1, height_ = -1;  // the screen size placed for
  int side_ = 0;
  int label_px_ = 9;  // the largest text every button's label fits in
  int shown_ = -1;
  bool drag_held_ = false;
  QElapsedTimer raised_;  // since the window was last raised
};

}  // namespace quorin
