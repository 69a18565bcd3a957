#pragma once
// The look of the hands-free windows (the settings window, the first-run set-up):
// sizes that grow with the screen, large text, high contrast. Every control is
// at least 48 pixels high and its text at least 16 pixels on a 1080-line
// screen, and in proportion on others.
#include <QColor>
#include <QFont>

class QWidget;

namespace quorin::ui {

// Text on controls and labels: black on white; a chosen control white on dark
// blue; a control that cannot be used grey on light grey.
inline constexpr const char* kTextColor = "#000000";
inline constexpr const char* kBackgroundColor = "#ffffff";
inline constexpr const char* kControlColor = "#ffffff";
inline constexpr const char* kControlEdgeColor = "#000000";
inline constexpr const char* kChosenColor = "#0b3d91";
inline constexpr const char* kChosenTextColor = "#ffffff";
inline constexpr const char* kDisabledColor = "#d0d0d0";
inline constexpr const char* kDisabledTextColor = "#505050";
// The rest ring's track round its blue fill (the fill is the dwell ring's).
inline constexpr const char* kRingTrackColor = "#e8e8e8";

struct Style {
  double scale = 1.0;       // the screen's lines over 1080
  int control_height = 56;  // every control at least this high
  int text_px = 20;         // text on controls and labels
  int heading_px = 26;      // section headings
  int gap = 12;             // between controls
  int edge = 3;             // a control's outline
  int ring_radius = 20;     // the rest ring's outer radius, as the dwell ring's
  int rest_radius = 12;     // the pointer may wander this far and still rest

  // The sizes for a screen that many lines high (1080 when unknown or 0). Below
  // 1080 lines they shrink with the screen, but never below 3/4 of theirs.
  static Style for_screen_height(int lines);
  // The sizes for the primary screen of the running application (1080 lines
  // when there is none).
  static Style current();

  QFont font(int pixel_size, bool bold = false) const;
};

// Gives `window` and its children the style: the font size, white background,
// black text. Controls of this kit size themselves.
void apply_style(QWidget& window, const Style& style);

}  // namespace quorin::ui
