#include "ui/controls.h"

#include <QCursor>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "desktop/tooltip.h"

namespace quorin::ui {

namespace {

std::chrono::milliseconds g_rest_time = kDefaultRestTime;
bool g_dwell_clicking = false;
const OptionsMailbox* g_options = nullptr;
std::optional<std::chrono::milliseconds> g_trial_rest_time;
std::function<QPoint()> g_pointer_source;

constexpr std::chrono::milliseconds kPoll{30};

}  // namespace

void follow_options(const OptionsMailbox* box) { g_options = box; }
void set_rest_time(std::chrono::milliseconds t) { g_rest_time = t.count() > 0 ? t : kDefaultRestTime; }
void set_trial_rest_time(std::optional<std::chrono::milliseconds> t) {
  g_trial_rest_time = t && t->count() > 0 ? t : std::nullopt;
}
std::chrono::milliseconds rest_time() {
  if (g_trial_rest_time) return *g_trial_rest_time;
  if (g_options)
    if (const std::shared_ptr<const Args> a = g_options->latest(); a && a->dwellClick > 0)
      return std::chrono::milliseconds(a->dwellClick);
  return g_rest_time;
}
void set_dwell_clicking(bool on) { g_dwell_clicking = on; }
bool dwell_clicking() {
  if (g_options)
    if (const std::shared_ptr<const Args> a = g_options->latest()) return a->dwellClick > 0;
  return g_dwell_clicking;
}
void set_pointer_source(std::function<QPoint()> source) { g_pointer_source = std::move(source); }
QPoint pointer_position() { return g_pointer_source ? g_pointer_source() : QCursor::pos(); }

// ---------------------------------------------------------------------------

RestButton::RestButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent), style_(Style::current()), rest_(rest_time(), style_.rest_radius) {
  setText(text);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  setFont(style_.font(style_.text_px, true));
  setMinimumHeight(style_.control_height);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  poll_.setInterval(kPoll);
  connect(&poll_, &QTimer::timeout, this, &RestButton::look_at_pointer);
}

QSize RestButton::sizeHint() const {
  const QFontMetrics m(font());
  const int w = m.horizontalAdvance(text()) + 2 * style_.control_height / 2 + 2 * style_.edge;
  return {std::max(w, style_.control_height * 3 / 2), style_.control_height};
}

double RestButton::ring_progress() const { return rest_.progress(std::chrono::steady_clock::now()); }

void RestButton::look_at_pointer() {
  const QPoint p = mapFromGlobal(pointer_position());
  const bool inside = isEnabled() && isVisible() && rect().contains(p);
  rest_.set_rest_time(rest_time());
  const auto now = std::chrono::steady_clock::now();
  const bool was_resting = rest_.phase() == RestTracker::Phase::Resting;
  const bool act = rest_.feed(p.x(), p.y(), inside, now);
  if (was_resting || rest_.phase() == RestTracker::Phase::Resting || act) update();
  if (!inside && !underMouse()) poll_.stop();
  if (act) {
    by_rest_ = true;
    acted_at_ = now;
    click();
  }
}

void RestButton::enterEvent(QEnterEvent* e) {
  if (!poll_.isActive()) poll_.start();
  look_at_pointer();
  QAbstractButton::enterEvent(e);
}

void RestButton::leaveEvent(QEvent* e) {
  look_at_pointer();
  update();
  QAbstractButton::leaveEvent(e);
}

void RestButton::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) update();
  QAbstractButton::changeEvent(e);
}

void RestButton::mousePressEvent(QMouseEvent* e) {
  const QPointF p = e->position();
  const auto now = std::chrono::steady_clock::now();
  // The dwell click that follows a rest here is the same request.
  if (dwell_clicking() && by_rest_ && rest_.phase() == RestTracker::Phase::Acted &&
      now - acted_at_ < rest_time() + std::chrono::milliseconds(800)) {
    const double dx = p.x() - rest_.anchor_x(), dy = p.y() - rest_.anchor_y();
    if (dx * dx + dy * dy <= double(style_.rest_radius) * style_.rest_radius * 4) {
      by_rest_ = false;
      e->accept();
      return;
    }
  }
  if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) {
    rest_.clicked(p.x(), p.y());
    by_rest_ = false;
    acted_at_ = now;
    update();
    // A right wink acts like a left one: both are the user's click.
    if (e->button() == Qt::RightButton) {
      click();
      e->accept();
      return;
    }
  }
  QAbstractButton::mousePressEvent(e);
}

void RestButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool chosen = isCheckable() && isChecked();
  const bool enabled = isEnabled();
  const QColor face = !enabled ? QColor(kDisabledColor) : chosen ? QColor(kChosenColor) : QColor(kControlColor);
  const QColor ink = !enabled ? QColor(kDisabledTextColor) : chosen ? QColor(kChosenTextColor) : QColor(kTextColor);
  const int e = style_.edge;
  const QRectF r = QRectF(rect()).adjusted(e / 2.0, e / 2.0, -e / 2.0, -e / 2.0);
  p.setPen(QPen(QColor(enabled ? kControlEdgeColor : kDisabledTextColor), e));
  p.setBrush(face);
  p.drawRoundedRect(r, e * 2, e * 2);
  if (isDown()) {
    p.setPen(QPen(QColor(kDwellRingColor), e));
    p.drawRoundedRect(r.adjusted(e, e, -e, -e), e, e);
  }
  p.setPen(ink);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text());

  // The ring, round the resting pointer, filling clockwise from the top.
  const double done = ring_progress();
  if (done > 0.0) {
    const double R = style_.ring_radius, inner = R * 0.55;
    const QPointF c(rest_.anchor_x(), rest_.anchor_y());
    QPainterPath track;
    track.addEllipse(c, R, R);
    QPainterPath hole;
    hole.addEllipse(c, inner, inner);
    track = track.subtracted(hole);
    p.setPen(QPen(QColor("#000000"), 1.5));
    p.setBrush(QColor(kRingTrackColor));
    p.drawPath(track);
    QPainterPath fill;
    fill.moveTo(c);
    fill.arcTo(QRectF(c.x() - R, c.y() - R, 2 * R, 2 * R), 90.0, -360.0 * done);
    fill.closeSubpath();
    fill = fill.intersected(track);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(kDwellRingColor));
    p.drawPath(fill);
  }
}

// ---------------------------------------------------------------------------

Stepper::Stepper(const QString& name, int minimum, int maximum, int step, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(std::max(minimum, maximum)), step_(std::max(1, step)),
      value_(minimum) {
  const Style s = Style::current();
  setFocusPolicy(Qt::NoFocus);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(s.gap);
  name_ = new QLabel(name, this);
  name_->setFont(s.font(s.text_px));
  name_->setMinimumHeight(s.control_height);
  minus_ = new RestButton(QString::fromUtf8("\u2212"), this);
  plus_ = new RestButton("+", this);
  for (RestButton* b : {minus_, plus_}) {
    b->setFont(s.font(s.heading_px, true));
    b->setFixedSize(s.control_height * 2, s.control_height);
  }
  shown_ = new QLabel(this);
  shown_->setFont(s.font(s.heading_px, true));
  shown_->setAlignment(Qt::AlignCenter);
  shown_->setMinimumWidth(s.control_height * 3);
  shown_->setMinimumHeight(s.control_height);
  row->addWidget(name_, 1);
  row->addWidget(minus_);
  row->addWidget(shown_);
  row->addWidget(plus_);
  connect(minus_, &QAbstractButton::clicked, this, [this] { step_by(-1); });
  connect(plus_, &QAbstractButton::clicked, this, [this] { step_by(1); });
  show_value();
}

void Stepper::set_value(int v) {
  value_ = std::clamp(v, minimum_, maximum_);
  show_value();
}

void Stepper::set_unit(const QString& unit) {
  unit_ = unit;
  show_value();
}

void Stepper::step_by(int steps) {
  const long long next = std::clamp<long long>(static_cast<long long>(value_) + 1LL * steps * step_, minimum_, maximum_);
  if (next == value_) return;
  value_ = static_cast<int>(next);
  show_value();
  emit valueChanged(value_);
}

void Stepper::show_value() {
  shown_->setText(unit_.isEmpty() ? QString::number(value_) : QString::number(value_) + " " + unit_);
  minus_->setEnabled(value_ > minimum_);
  plus_->setEnabled(value_ < maximum_);
}

// ---------------------------------------------------------------------------

ChoiceRow::ChoiceRow(const QString& name, const QStringList& choices, QWidget* parent) : QWidget(parent) {
  const Style s = Style::current();
  setFocusPolicy(Qt::NoFocus);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(s.gap);
  auto* label = new QLabel(name, this);
  label->setFont(s.font(s.text_px));
  label->setMinimumHeight(s.control_height);
  row->addWidget(label, 1);
  for (int i = 0; i < choices.size(); ++i) {
    auto* b = new RestButton(choices[i], this);
    b->setCheckable(true);
    b->setMinimumWidth(s.control_height * 2);
    buttons_.push_back(b);
    row->addWidget(b);
    connect(b, &QAbstractButton::clicked, this, [this, i] {
      set_chosen(i);
      emit chosenChanged(i);
    });
  }
}

void ChoiceRow::set_chosen(int i) {
  chosen_ = i;
  for (int k = 0; k < count(); ++k) button(k)->setChecked(k == i);
}

Toggle::Toggle(const QString& name, QWidget* parent) : ChoiceRow(name, {"Off", "On"}, parent) {
  connect(this, &ChoiceRow::chosenChanged, this, [this](int i) { emit toggled(i == 1); });
}

void take_no_focus(QWidget& window) {
  window.setFocusPolicy(Qt::NoFocus);
  for (QWidget* w : window.findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
}

}  // namespace quorin::ui
