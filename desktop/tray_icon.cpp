#include "desktop/tray_icon.h"

#include <QApplication>
#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <iostream>
#include <stdexcept>

#include "desktop/resources.h"

namespace quorin {

void ensure_icon_file(const std::string& path) {
  const QString qpath = QString::fromStdString(path);
  if (QFileInfo::exists(qpath)) return;
  QImage image(32, 32, QImage::Format_RGB888);
  image.fill(QColor(255, 0, 0));
  QSaveFile file(qpath);
  if (!file.open(QIODevice::WriteOnly))
    throw std::runtime_error("cannot write the icon file " + path + ": " + file.errorString().toStdString());
  if (!image.save(&file, "PNG")) {
    file.cancelWriting();
    throw std::runtime_error("cannot write the icon file " + path + ": PNG encoding failed");
  }
  if (!file.commit())
    throw std::runtime_error("cannot write the icon file " + path + ": " + file.errorString().toStdString());
}

std::string make_icon_file() {
  const std::string icon_path = resource_path("icon.png");
  ensure_icon_file(icon_path);
  return icon_path;
}

TrayIcon::TrayIcon(const QIcon& icon, std::atomic<bool>& running, QObject* parent)
    : QSystemTrayIcon(icon, parent), running_(running) {
  setToolTip("Accessibility Program");
  connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::on_tray_activated);
  show();
}

void TrayIcon::on_tray_activated(QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) return;
  std::cout << "Tray icon clicked. Showing confirmation dialog." << std::endl;
  show_exit_confirmation();
}

void TrayIcon::show_exit_confirmation() {
  ask("Confirm Exit", "Are you sure you want to exit the program?", &TrayIcon::ask_final);
}

void TrayIcon::ask_final() {
  ask("Final Confirmation", "Are you really sure you want to exit the program?", &TrayIcon::exit_confirmed);
}

void TrayIcon::ask(const QString& title, const QString& text, void (TrayIcon::*on_yes)()) {
  auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
  // No is the default, so that a stray Enter never ends the program.
  box->setDefaultButton(QMessageBox::No);
  // Message boxes are application-modal by default, which would lock out the
  // tray icon while a question is open.
  box->setWindowModality(Qt::NonModal);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  // Closing a question box is no reason for the application to quit.
  box->setAttribute(Qt::WA_QuitOnClose, false);
  connect(box, &QMessageBox::finished, this, [this, box, on_yes](int) {
    const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
    box->deleteLater();
    if (yes) (this->*on_yes)();
  });
  box->show();
  box->raise();
  box->activateWindow();
}

void TrayIcon::exit_confirmed() {
  running_ = false;
  hide();
  QCoreApplication::quit();
}

}  // namespace quorin
