#include "desktop/click_strip.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "desktop/tooltip.h"

namespace quorin {

ClickStrip::ClickStrip(TrackerState& state, std::chrono::milliseconds poll, MenuActions actions)
    // Placed by itself, not by the window manager or the compositor: where the
    // dwell machine looks for it, and above every other window.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::X11BypassWindowManagerHint),
      s_(state) {
  if (actions.open_settings) extras_.push_back({"Settings", std::move(actions.open_settings)});
  if (actions.toggle_keyboard) extras_.push_back({"Keyboard", std::move(actions.toggle_keyboard)});
  setWindowTitle("Click type");
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  // Hiding or closing this window is no reason for the application to quit.
  setAttribute(Qt::WA_QuitOnClose, false);
  refresh();
  connect(&timer_, &QTimer::timeout, this, &ClickStrip::refresh);
  timer_.start(poll);
}

void ClickStrip::place() {
  // On a desktop of several monitors, the top centre of the primary one, never
  // across a seam between two.
  int left = 0, top = 0, width = width_, height = height_;
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary && QGuiApplication::screens().size() > 1) {
    const QRect g = primary->geometry();
    left = g.x();
    top = g.y();
    width = g.width();
    height = g.height();
  }
  const auto rects = click_strip_layout(width, height);
  side_ = rects[0].width;
  // The buttons' labels as large as they fit: up to 3/10 of a button's side.
  label_px_ = 9;
  for (int px = std::max(9, side_ * 3 / 10); px > 9; --px) {
    QFont f = font();
    f.setPixelSize(px);
    f.setBold(true);
    const QFontMetrics m(f);
    bool fits = true;
    for (const char* label : kStripLabels) fits = fits && m.horizontalAdvance(label) <= side_ - 6;
    for (const Extra& e : extras_) fits = fits && m.horizontalAdvance(e.label) <= extra_width() - 6;
    if (fits) {
      label_px_ = px;
      break;
    }
  }
  QFont hint = font();
  hint.setPixelSize(hint_font_px());
  hint.setBold(true);
  const int row = side_ * kStripButtonCount + extra_width() * static_cast<int>(extras_.size());
  const int hint_width = QFontMetrics(hint).horizontalAdvance(kStripPauseHint) + hint_height();
  setGeometry(left + rects[0].x, top + rects[0].y, std::max(row, hint_width), side_ + hint_height());
  publish();
}

// 16 pixels on a 1080-line screen, in a line half as high again.
int ClickStrip::hint_font_px() const { return std::max(12, side_ * 3 / 10); }
int ClickStrip::hint_height() const { return hint_font_px() * 3 / 2; }

ClickStrip::~ClickStrip() {
  if (on_area_ && !area_.empty()) on_area_({});
}

void ClickStrip::tell_area(std::function<void(std::vector<ScreenRect>)> on_area) {
  on_area_ = std::move(on_area);
  area_.clear();
  publish();
}

void ClickStrip::publish() {
  const QRect g = geometry();
  publish_strip_place(s_.strip, {g.x(), g.y(), side_, side_});
  const std::vector<ScreenRect> area{{g.x(), g.y(), g.width(), g.height()}};
  if (on_area_ && area != area_) {
    area_ = area;
    on_area_(area);
  }
}

void ClickStrip::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  publish();
}

int ClickStrip::extra_at(double x) const {
  const double from = side_ * kStripButtonCount;
  if (side_ <= 0 || x < from) return -1;
  const int i = static_cast<int>((x - from) / extra_width());
  return i < static_cast<int>(extras_.size()) ? i : -1;
}

void ClickStrip::refresh() {
  const int w = s_.screen_width.load(std::memory_order_relaxed);
  const int h = s_.screen_height.load(std::memory_order_relaxed);
  if (w != width_ || h != height_) {
    width_ = w;
    height_ = h;
    place();
  }
  const int shown = s_.strip.shownButton.load(std::memory_order_relaxed);
  const bool drag_held = s_.strip.shownDragHeld.load(std::memory_order_relaxed);
  if (shown != shown_ || drag_held != drag_held_) {
    shown_ = shown;
    drag_held_ = drag_held;
    update();
  }
  // Closed from outside, it comes back; covered by a window mapped later (a
  // fullscreen one, say), it comes back on top within a second.
  if (!isVisible()) {
    show();
    raised_.start();
  } else if (!raised_.isValid() || raised_.elapsed() >= 1000) {
    raise();
    raised_.start();
  }
}

void ClickStrip::mousePressEvent(QMouseEvent* event) {
  // The line below the buttons is no button.
  if (side_ > 0 && event->position().y() < side_ &&
      (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)) {
    if (const int extra = extra_at(event->position().x()); extra >= 0) {
      event->accept();
      extras_[extra].action();  // may open a window: nothing of this event is read after it
      return;
    }
    const int i = static_cast<int>(event->position().x()) / side_;
    if (i >= 0 && i < kStripButtonCount) s_.strip.stripClick.store(i, std::memory_order_relaxed);
  }
  event->accept();
}

void ClickStrip::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second click of a double click (a dwell of type Double) would undo what
  // the first did on an extra button: the keyboard shown and hidden again.
  if (event->position().y() < side_ && extra_at(event->position().x()) >= 0) {
    event->accept();
    return;
  }
  mousePressEvent(event);
}

void ClickStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont font = p.font();
  font.setPixelSize(label_px_);
  font.setBold(true);
  p.setFont(font);
  const QColor chosen(kDwellRingColor);
  for (int i = 0; i < kStripButtonCount; ++i) {
    const QRect r(i * side_, 0, side_, side_);
    const bool on = i == shown_;
    p.fillRect(r, on ? chosen : QColor("#f2f2f2"));
    // A held drag: a thick frame round its button.
    const int frame = on && drag_held_ && i == static_cast<int>(StripButton::Drag) ? 5 : 1;
    p.setPen(QPen(QColor("#000000"), frame));
    p.drawRect(r.adjusted(frame / 2, frame / 2, -(frame + 1) / 2, -(frame + 1) / 2));
    p.setPen(on ? QColor("#ffffff") : QColor("#000000"));
    p.drawText(r, Qt::AlignCenter, kStripLabels[i]);
  }
  for (std::size_t k = 0; k < extras_.size(); ++k) {
    const QRect r(side_ * kStripButtonCount + static_cast<int>(k) * extra_width(), 0, extra_width(), side_);
    p.fillRect(r, QColor("#f2f2f2"));
    p.setPen(QPen(QColor("#000000"), 1));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.drawText(r, Qt::AlignCenter, extras_[k].label);
  }
  // How to resume, in the light blue of the "Paused" note, across the window.
  const QRect line(0, side_, width(), hint_height());
  p.fillRect(line, QColor("#8fc7ff"));
  p.setPen(QPen(QColor("#000000"), 1));
  p.drawRect(line.adjusted(0, 0, -1, -1));
  font.setPixelSize(hint_font_px());
  p.setFont(font);
  p.drawText(line, Qt::AlignCenter, kStripPauseHint);
  // Right of the buttons, above a line wider than they are: nothing.
  const int row = side_ * kStripButtonCount + extra_width() * static_cast<int>(extras_.size());
  if (row < width()) p.fillRect(QRect(row, 0, width() - row, side_), QColor("#8fc7ff"));
}

}  // namespace quorin
