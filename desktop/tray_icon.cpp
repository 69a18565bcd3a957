#include "desktop/tray_icon.h"

#include <QApplication>
#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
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
  if (reason == QSystemTrayIcon::Context && contextMenu()) return;  // the menu opens instead
  std::cout << "Tray icon clicked. Showing confirmation dialog." << std::endl;
  show_exit_confirmation();
}

void TrayIcon::add_pause_menu(PauseControl& pause) {
  pause_ = &pause;
  menu_ = std::make_unique<QMenu>();
  QAction* toggle = menu_->addAction("Pause");
  QAction* recentre = menu_->addAction("Re-centre");
  menu_->addSeparator();
  QAction* exit = menu_->addAction("Exit\u2026");
  connect(menu_.get(), &QMenu::aboutToShow, this,
          [this, toggle] { toggle->setText(pause_->paused_view.load() ? "Resume" : "Pause"); });
  // What the entry said when it was chosen is what is asked for.
  connect(toggle, &QAction::triggered, this, [this, toggle] {
    pause_->requests.fetch_or(toggle->text() == "Resume" ? kRequestResume : kRequestPause);
  });
  connect(recentre, &QAction::triggered, this, [this] { pause_->requests.fetch_or(kRequestRecentre); });
  connect(exit, &QAction::triggered, this, [this] {
    std::cout << "Tray icon clicked. Showing confirmation dialog." << std::endl;
    show_exit_confirmation();
  });
  setContextMenu(menu_.get());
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
  // Feedback windows and notes keep clear of the box while it is open.
  questions_.emplace_back(box);
  box->installEventFilter(this);
  connect(box, &QMessageBox::finished, this, [this, box, on_yes](int) {
    const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
    box->removeEventFilter(this);
    std::erase_if(questions_, [box](const QPointer<QMessageBox>& q) { return q.isNull() || q == box; });
    publish_question_areas();
    box->deleteLater();
    if (yes) (this->*on_yes)();
  });
  box->show();
  box->raise();
  box->activateWindow();
}

std::vector<QMessageBox*> TrayIcon::open_questions() const {
  std::vector<QMessageBox*> open;
  for (const QPointer<QMessageBox>& q : questions_)
    if (!q.isNull()) open.push_back(q.data());
  return open;
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize: publish_question_areas(); break;
    default: break;
  }
  return QSystemTrayIcon::eventFilter(watched, event);
}

void TrayIcon::publish_question_areas() {
  std::vector<ScreenRect> areas;
  for (QMessageBox* box : open_questions()) {
    if (!box->isVisible()) continue;
    const QRect r = box->frameGeometry();
    areas.push_back({r.x(), r.y(), r.width(), r.height()});
  }
  if (areas == published_) return;
  published_ = areas;
  if (on_question_areas) on_question_areas(std::move(areas));
}

void TrayIcon::exit_confirmed() {
  running_ = false;
  hide();
  QCoreApplication::quit();
}

namespace {
constexpr int kFallbackSize = 32;
}

TrayFallbackWindow::TrayFallbackWindow(const QIcon& icon, TrayIcon& tray)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      icon_(icon),
      tray_(tray) {
  setWindowTitle("Accessibility Program");
  setToolTip("Accessibility Program");
  setFixedSize(kFallbackSize, kFallbackSize);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  // Hiding or closing this window is no reason for the application to quit.
  setAttribute(Qt::WA_QuitOnClose, false);
  place();
}

void TrayFallbackWindow::place() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  move(area.right() + 1 - width(), area.top());
}

void TrayFallbackWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    tray_.on_tray_activated(QSystemTrayIcon::Trigger);
  } else if (event->button() == Qt::RightButton) {
    if (QMenu* menu = tray_.contextMenu()) {
      menu->popup(event->globalPosition().toPoint());
    } else {
      tray_.on_tray_activated(QSystemTrayIcon::Context);
    }
  }
  event->accept();
}

void TrayFallbackWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  icon_.paint(&painter, rect());
}

TrayWatcher::TrayWatcher(TrayIcon& tray, const QIcon& icon, std::ostream& out, std::function<bool()> tray_available,
                         std::chrono::milliseconds grace, std::chrono::milliseconds poll)
    : tray_(tray), icon_(icon), out_(out), tray_available_(std::move(tray_available)), poll_(poll) {
  if (tray_available_()) return;  // a tray now: nothing to watch
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &TrayWatcher::check);
  timer_.start(grace);
}

TrayWatcher::~TrayWatcher() { delete window_; }

void TrayWatcher::check() {
  const bool tray_there = tray_available_();
  if (!tray_there && !window_) window_ = new TrayFallbackWindow(icon_, tray_);
  if (!tray_there && !announced_) {
    announced_ = true;
    out_ << "No system tray found: the exit icon is in the top-right corner of the screen." << std::endl;
  }
  if (window_) {
    if (tray_there) {
      window_->hide();
    } else if (!window_->isVisible() && tray_.isVisible()) {
      window_->place();
      window_->show();
      window_->raise();
    }
  }
  // Once a tray has been there from the start or within the grace period,
  // nothing more is watched.
  if (!window_) return;
  timer_.setSingleShot(false);
  timer_.start(poll_);
}

}  // namespace quorin
