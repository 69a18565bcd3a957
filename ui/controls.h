#pragma once
// The hands-free control kit: large buttons that also act when the pointer
// rests on them, number steppers with large − and + buttons, and rows of choice
// buttons. No control takes the keyboard focus or needs a keyboard; nothing
// here raises or activates a window.
//
// A rest: the pointer stops on a control and stays within a small radius; a
// ring fills round it as the dwell ring does, and when it is full the control
// acts, as if clicked. This works whatever option dwellClick says, also when it
// is 0. A click (a wink) acts at once. One rest acts once: the pointer must
// leave the radius before the next. Where dwell clicking is on, the dwell click
// that follows a rest at the same spot is the same request and is not acted on
// twice.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "base/live_options.h"
#include "ui/rest.h"
#include "ui/style.h"

namespace quorin::ui {

// Kit-wide: how long a rest lasts, and whether dwell clicking is on (the
// option dwellClick above 0). Once the kit follows a mailbox, both come from
// its newest record at each look: with dwell clicking on a rest lasts the
// dwell time, otherwise the time set (kDefaultRestTime unless set). Without a
// mailbox the values set hold. A trial time (the set-up's dwell time being
// tried) holds over both while it is set.
void follow_options(const OptionsMailbox* box);
void set_rest_time(std::chrono::milliseconds t);
void set_trial_rest_time(std::optional<std::chrono::milliseconds> t);
std::chrono::milliseconds rest_time();
void set_dwell_clicking(bool on);
bool dwell_clicking();
// Where the pointer is, in screen coordinates (QCursor::pos unless set; tests
// set their own).
void set_pointer_source(std::function<QPoint()> source);
QPoint pointer_position();

class RestButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit RestButton(const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // How full the ring is now, 0 to 1.
  double ring_progress() const;
  // Acts when the pointer has rested on it for the rest time (a full ring).
  // Public for tests that step the rest themselves.
  void look_at_pointer();

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  Style style_;
  RestTracker rest_;
  QTimer poll_;
  bool by_rest_ = false;  // the last act was a rest
  std::chrono::steady_clock::time_point acted_at_{};
};

// A whole number set by − and + buttons, shown large between them, with its
// name before them. The value stays within [minimum, maximum].
class Stepper : public QWidget {
  Q_OBJECT

 public:
  Stepper(const QString& name, int minimum, int maximum, int step, QWidget* parent = nullptr);
  int value() const { return value_; }
  // Sets the value (clamped) without emitting valueChanged.
  void set_value(int v);
  // A unit shown after the number ("ms"), empty for none.
  void set_unit(const QString& unit);
  QString name() const { return name_->text(); }
  RestButton* minus() const { return minus_; }
  RestButton* plus() const { return plus_; }

 signals:
  // The user changed the value with − or +.
  void valueChanged(int value);

 private:
  void step_by(int steps);
  void show_value();

  int minimum_, maximum_, step_, value_;
  QString unit_;
  QLabel* name_;
  QLabel* shown_;
  RestButton* minus_;
  RestButton* plus_;
};

// A name and a row of buttons of which one is chosen.
class ChoiceRow : public QWidget {
  Q_OBJECT

 public:
  ChoiceRow(const QString& name, const QStringList& choices, QWidget* parent = nullptr);
  int chosen() const { return chosen_; }
  // Shows choice `i` as chosen without emitting chosenChanged.
  void set_chosen(int i);
  RestButton* button(int i) const { return buttons_.at(static_cast<std::size_t>(i)); }
  int count() const { return static_cast<int>(buttons_.size()); }

 signals:
  // The user chose choice `i`.
  void chosenChanged(int i);

 private:
  int chosen_ = -1;
  std::vector<RestButton*> buttons_;
};

// An on/off row: "Off" and "On".
class Toggle : public ChoiceRow {
  Q_OBJECT

 public:
  explicit Toggle(const QString& name, QWidget* parent = nullptr);
  bool on() const { return chosen() == 1; }
  void set_on(bool on) { set_chosen(on ? 1 : 0); }

 signals:
  void toggled(bool on);
};

// Sets every child of `window` to take no keyboard focus (the kit's controls
// already do; labels and plain widgets of the caller follow).
void take_no_focus(QWidget& window);

}  // namespace quorin::ui
