#pragma once
// The tray icon, the program's only lasting window, and the way to end the
// program: a click asks twice whether to exit. Qt only: no Xlib here.
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/pause_state.h"
#include "desktop/menu_actions.h"
#include "desktop/keep_clear.h"
#include "desktop/tray_state.h"

namespace quorin {

// "icon.png" in the resource directory, written first (a 32 x 32 red PNG) when
// no file is there. Throws std::runtime_error when it cannot be written.
std::string make_icon_file();
// Writes the red 32 x 32 PNG at `path` unless a file exists there; the file
// appears whole or not at all.
void ensure_icon_file(const std::string& path);

// The picture of a state, `side` pixels square: a coloured tile with a black
// edge and a symbol in white on black (black on the light tiles), so that the
// states differ by the symbol's shape alone: an arrow (tracking), two bars
// (paused), a camera struck through (waiting for the camera), a question mark
// (no face in view), arrows up and down (scrolling).
QImage tray_picture(TrayState state, int side);
// The icon of a state, drawn at the sizes panels use.
QIcon tray_state_icon(TrayState state);

class TrayIcon : public QSystemTrayIcon {
  Q_OBJECT

 public:
  // Sets the tooltip, connects the activation handler and shows the icon.
  // `running` is cleared by a confirmed exit.
  TrayIcon(const QIcon& icon, std::atomic<bool>& running, QObject* parent = nullptr);

 public slots:
  // A click (Trigger) or a context request: prints a line and asks the first
  // question. Other activations do nothing.
  void on_tray_activated(QSystemTrayIcon::ActivationReason reason);
  // Opens the first question; each question is a non-blocking box, so several
  // confirmations may be open at once and the event loop keeps running.
  void show_exit_confirmation();

  // Gives the icon its menu: "Pause" ("Resume" while paused), "Re-centre",
  // then "Settings…", "Keyboard" and "Check…" for the actions that are set, and
  // "Exit..." with the exit questions. The first two post requests to the
  // processing thread through `pause` (its atomics only). From then on a
  // context request (a right click) opens the menu instead of the questions.
  // Its rows and text have hands-free sizes (hands_free_sizes).
  void add_pause_menu(TrayRequests& pause, const MenuActions& actions = {});
  // Adds the entry "Set up…" to the menu (after add_pause_menu), before
  // "Exit…"; choosing it calls `open`.
  void add_setup_entry(std::function<void()> open);


 public:
  // Told the screen areas of the question boxes open now, whenever a box
  // appears, moves or goes (the feedback windows keep clear of them).
  std::function<void(std::vector<ScreenRect>)> on_question_areas;
  // The question boxes open now, oldest first.
  std::vector<QMessageBox*> open_questions() const;

  // From now on the picture follows `status`, looked at every `poll`; until
  // the first look the icon given at construction stays.
  void follow_state(const TrayStatus& status, std::chrono::milliseconds poll = std::chrono::milliseconds(250));
  // Shows the picture of `state` (when it is not shown already).
  void show_state(TrayState state);
  // The state shown, if any has been.
  std::optional<TrayState> shown_state() const { return shown_state_; }

 signals:
  // The icon's picture changed.
  void pictureChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void publish_question_areas();
  void ask(const QString& title, const QString& text, void (TrayIcon::*on_yes)());
  void ask_final();
  void exit_confirmed();

  std::atomic<bool>& running_;
  TrayRequests* pause_ = nullptr;
  std::unique_ptr<QMenu> menu_;
  std::vector<QPointer<QMessageBox>> questions_;
  std::vector<ScreenRect> published_;
  const TrayStatus* status_ = nullptr;
  QTimer state_timer_;
  std::optional<TrayState> shown_state_;
};

// Gives a menu rows and text of hands-free sizes for the primary screen.
void make_hands_free(QMenu& menu);

// A box with `text` and one large "OK" button, shown without taking the
// keyboard focus and deleted when it is closed: what an entry of the menu or
// the strip has to say (a keyboard that is not installed, say).
void show_notice(const QString& title, const QString& text);

// The tray icon's stand-in where the desktop has no system tray: a small
// always-on-top window with the same icon in the top-right corner of the screen.
// It never takes the keyboard focus; a left click is the icon's click and a
// right click its context request, with the same line and the same questions.
class TrayFallbackWindow : public QWidget {
  Q_OBJECT

 public:
  // Shows `icon`, and the tray icon's own picture once it changes.
  TrayFallbackWindow(const QIcon& icon, TrayIcon& tray);
  // Moves the window into the top-right corner of the primary screen's free area.
  void place();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QIcon icon_;
  TrayIcon& tray_;
};

// Keeps a way out on screen. When no system tray is there at start and still
// none after `grace`, prints one line and shows the fallback window; from then
// on the window is shown exactly while no tray is there (also after something
// closed it). Where a tray exists nothing is shown.
class TrayWatcher : public QObject {
  Q_OBJECT

 public:
  // `tray_available` says whether a system tray is there now (Qt's own answer in
  // the program; tests may pass their own).
  TrayWatcher(TrayIcon& tray, const QIcon& icon, std::ostream& out,
              std::function<bool()> tray_available = &QSystemTrayIcon::isSystemTrayAvailable,
              std::chrono::milliseconds grace = std::chrono::seconds(5),
              std::chrono::milliseconds poll = std::chrono::seconds(1));
  ~TrayWatcher() override;
  // The fallback window, once made (null before the grace period has passed
  // without a tray).
  TrayFallbackWindow* window() const { return window_; }

 private:
  void check();

  TrayIcon& tray_;
  QIcon icon_;
  std::ostream& out_;
  std::function<bool()> tray_available_;
  QTimer timer_;
  std::chrono::milliseconds poll_;
  TrayFallbackWindow* window_ = nullptr;
  bool announced_ = false;
};

}  // namespace quorin
