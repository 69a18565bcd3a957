#include "ui/style.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "desktop/tooltip.h"

namespace quorin::ui {

namespace {
int scaled(double base, double scale) { return static_cast<int>(std::lround(base * scale)); }
}  // namespace

Style Style::for_screen_height(int lines) {
  if (lines <= 0) lines = 1080;
  Style s;
  s.scale = std::max(0.75, lines / 1080.0);
  s.control_height = scaled(56, s.scale);
  s.text_px = scaled(20, s.scale);
  s.heading_px = scaled(26, s.scale);
  s.gap = scaled(12, s.scale);
  s.edge = std::max(2, scaled(3, s.scale));
  s.ring_radius = dwell_ring_radius(lines);
  s.rest_radius = scaled(12, s.scale);
  return s;
}

Style Style::current() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return for_screen_height(screen ? screen->geometry().height() : 1080);
}

QFont Style::font(int pixel_size, bool bold) const {
  QFont f;
  f.setPixelSize(pixel_size);
  f.setBold(bold);
  return f;
}

void apply_style(QWidget& window, const Style& style) {
  QPalette p = window.palette();
  p.setColor(QPalette::Window, QColor(kBackgroundColor));
  p.setColor(QPalette::WindowText, QColor(kTextColor));
  p.setColor(QPalette::Base, QColor(kBackgroundColor));
  p.setColor(QPalette::Text, QColor(kTextColor));
  p.setColor(QPalette::Button, QColor(kControlColor));
  p.setColor(QPalette::ButtonText, QColor(kTextColor));
  window.setPalette(p);
  window.setAutoFillBackground(true);
  window.setFont(style.font(style.text_px));
}

}  // namespace quorin::ui
