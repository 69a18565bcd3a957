#pragma once
// The tray icon, the program's only lasting window, and the way to end the
// program: a click asks twice whether to exit. Qt only: no Xlib here.
#include <QIcon>
#include <QSystemTrayIcon>
#include <atomic>
#include <string>

namespace quorin {

// "icon.png" in the resource directory, written first (a 32 x 32 red PNG) when
// no file is there. Throws std::runtime_error when it cannot be written.
std::string make_icon_file();
// Writes the red 32 x 32 PNG at `path` unless a file exists there; the file
// appears whole or not at all.
void ensure_icon_file(const std::string& path);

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

 private:
  void ask(const QString& title, const QString& text, void (TrayIcon::*on_yes)());
  void ask_final();
  void exit_confirmed();

  std::atomic<bool>& running_;
};

}  // namespace quorin
