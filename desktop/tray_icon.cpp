#include "desktop/tray_icon.h"

#include <QApplication>
#include <QColor>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "desktop/resources.h"

namespace quorin {

// An existing file is left untouched, whatever it holds. QSaveFile writes to a temporary file and
// commit() moves it into place, so a failure on the way leaves nothing at `path`.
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

namespace {

// A symbol drawn in `fill` with a black (or white) outline round it.
void draw_symbol(QPainter& p, const QPainterPath& path, const QColor& fill, const QColor& outline, double width) {
  p.setPen(QPen(outline, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(fill);
  p.drawPath(path);
}

}  // namespace

QImage tray_picture(TrayState state, int side) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.scale(side / 32.0, side / 32.0);  // drawn on a 32 x 32 grid
  QColor tile, symbol = Qt::white, outline = Qt::black;
  switch (state) {
    case TrayState::Tracking: tile = QColor("#1e8e3e"); break;
    case TrayState::Paused: tile = QColor("#1a56c4"); break;
    case TrayState::WaitingForCamera: tile = QColor("#6b6b6b"); break;
    case TrayState::NoFace:
      tile = QColor("#ffd21f");
      symbol = Qt::black;
      outline = Qt::white;
      break;
    case TrayState::Scrolling:
      tile = QColor("#25c0ab");
      symbol = Qt::black;
      outline = Qt::white;
      break;
  }
  p.setPen(QPen(Qt::black, 2));
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
  QPainterPath path;
  switch (state) {
    case TrayState::Tracking: {
      // The pointer's arrow.
      const QPointF arrow[] = {{9, 5}, {9, 25}, {14, 20.5}, {18, 28}, {21.5, 26.5}, {17.5, 19}, {24, 19}};
      path.addPolygon(QPolygonF(QList<QPointF>(std::begin(arrow), std::end(arrow))));
      path.closeSubpath();
      break;
    }
    case TrayState::Paused:
      path.addRect(QRectF(8.5, 7, 5.5, 18));
      path.addRect(QRectF(18, 7, 5.5, 18));
      break;
    case TrayState::WaitingForCamera: {
      // A camera, struck through.
      path.addRoundedRect(QRectF(5, 10, 17, 13), 2, 2);
      const QPointF lens[] = {{22, 14}, {28, 10.5}, {28, 22.5}, {22, 19}};
      path.addPolygon(QPolygonF(QList<QPointF>(std::begin(lens), std::end(lens))));
      path.closeSubpath();
      draw_symbol(p, path, symbol, outline, 1.5);
      p.setPen(QPen(outline, 6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(6, 27), QPointF(26, 5));
      p.setPen(QPen(symbol, 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(6, 27), QPointF(26, 5));
      return image;
    }
    case TrayState::NoFace: {
      QFont font("DejaVu Sans");
      font.setBold(true);
      font.setPixelSize(26);
      path.addText(QPointF(0, 0), font, "?");
      const QRectF box = path.boundingRect();
      path.translate(16 - box.center().x(), 16 - box.center().y());
      break;
    }
    case TrayState::Scrolling: {
      const QPointF up[] = {{16, 3.5}, {25, 13}, {7, 13}};
      const QPointF down[] = {{16, 28.5}, {25, 19}, {7, 19}};
      path.addPolygon(QPolygonF(QList<QPointF>(std::begin(up), std::end(up))));
      path.closeSubpath();
      path.addPolygon(QPolygonF(QList<QPointF>(std::begin(down), std::end(down))));
      path.closeSubpath();
      break;
    }
  }
  draw_symbol(p, path, symbol, outline, 1.5);
  return image;
}

QIcon tray_state_icon(TrayState state) {
  QIcon icon;
  for (const int side : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(tray_picture(state, side)));
  return icon;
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

namespace {

// The entry says how to undo it, hands-free.
const char* const kPauseEntry = "Pause (close your eyes 2 s to resume)";

HandsFreeSizes screen_sizes() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return hands_free_sizes(screen ? screen->geometry().height() : 0);
}

// Large buttons and text for a question or a notice box.
void make_hands_free(QMessageBox& box) {
  const HandsFreeSizes sizes = screen_sizes();
  box.setStyleSheet(QString("QLabel { font-size: %1px; }"
                            " QPushButton { font-size: %1px; min-height: %2px; min-width: %3px; padding: 0 %4px; }")
                        .arg(sizes.text_px)
                        .arg(sizes.row)
                        .arg(sizes.row * 2)
                        .arg(sizes.text_px));
}

}  // namespace

void make_hands_free(QMenu& menu) {
  const HandsFreeSizes sizes = screen_sizes();
  // The row height is the text's line plus the padding above and below it.
  QFont font = menu.font();
  font.setPixelSize(sizes.text_px);
  const int line = QFontMetrics(font).height();
  const int pad = std::max(4, (sizes.row - line + 1) / 2);
  menu.setStyleSheet(QString("QMenu { font-size: %1px; }"
                             " QMenu::item { padding: %2px %3px %2px %4px; }"
                             " QMenu::separator { height: %5px; }")
                         .arg(sizes.text_px)
                         .arg(pad)
                         .arg(sizes.text_px * 2)
                         .arg(sizes.text_px)
                         .arg(std::max(2, sizes.row / 6)));
}

void show_notice(const QString& title, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok);
  make_hands_free(*box);
  box->setWindowModality(Qt::NonModal);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  box->setAttribute(Qt::WA_ShowWithoutActivating);
  box->setAttribute(Qt::WA_QuitOnClose, false);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
  box->raise();
}

void TrayIcon::add_pause_menu(TrayRequests& pause, const MenuActions& actions) {
  pause_ = &pause;
  menu_ = std::make_unique<QMenu>();
  QAction* toggle = menu_->addAction(kPauseEntry);
  QAction* recentre = menu_->addAction("Re-centre");
  if (actions.open_settings || actions.toggle_keyboard || actions.run_check) menu_->addSeparator();
  if (actions.open_settings) connect(menu_->addAction("Settings\u2026"), &QAction::triggered, this, actions.open_settings);
  if (actions.toggle_keyboard) connect(menu_->addAction("Keyboard"), &QAction::triggered, this, actions.toggle_keyboard);
  if (actions.run_check) connect(menu_->addAction("Check\u2026"), &QAction::triggered, this, actions.run_check);
  menu_->addSeparator();
  QAction* exit = menu_->addAction("Exit\u2026");
  make_hands_free(*menu_);
  connect(menu_.get(), &QMenu::aboutToShow, this,
          [this, toggle] { toggle->setText(pause_->paused_view.load() ? "Resume" : kPauseEntry); });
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

void TrayIcon::add_setup_entry(std::function<void()> open) {
  if (!menu_) return;
  QAction* before = menu_->actions().isEmpty() ? nullptr : menu_->actions().back();
  auto* entry = new QAction("Set up\u2026", menu_.get());
  menu_->insertAction(before, entry);
  connect(entry, &QAction::triggered, this, [open = std::move(open)] { open(); });
}

void TrayIcon::show_exit_confirmation() {
  ask("Confirm Exit", "Are you sure you want to exit the program?", &TrayIcon::ask_final);
}

void TrayIcon::ask_final() {
  ask("Final Confirmation", "Are you really sure you want to exit the program?", &TrayIcon::exit_confirmed);
}

void TrayIcon::ask(const QString& title, const QString& text, void (TrayIcon::*on_yes)()) {
  auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
  make_hands_free(*box);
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

void TrayIcon::follow_state(const TrayStatus& status, std::chrono::milliseconds poll) {
  status_ = &status;
  state_timer_.disconnect();
  connect(&state_timer_, &QTimer::timeout, this, [this] { show_state(status_->now()); });
  state_timer_.start(poll);
}

void TrayIcon::show_state(TrayState state) {
  if (shown_state_ == state) return;
  shown_state_ = state;
  setIcon(tray_state_icon(state));
  emit pictureChanged();
}

void TrayIcon::exit_confirmed() {
  running_ = false;
  // A hidden icon also stops TrayWatcher::check() from bringing the fallback window back.
  hide();
  QCoreApplication::quit();
}

namespace {
constexpr int kFallbackSize = 32;
}

TrayFallbackWindow::TrayFallbackWindow(const QIcon& icon, TrayIcon& tray)
    // Placed by itself in the corner, not by the window manager or the
    // compositor, and above every other window.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::X11BypassWindowManagerHint),
      icon_(icon),
      tray_(tray) {
  setWindowTitle("Accessibility Program");
  setToolTip("Accessibility Program");
  setFixedSize(kFallbackSize, kFallbackSize);
  // The state's picture when one is shown already, and each one after it.
  if (tray_.shown_state()) icon_ = tray_.icon();
  connect(&tray_, &TrayIcon::pictureChanged, this, [this] {
    icon_ = tray_.icon();
    update();
  });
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
  // QRect::right() is the last column inside the area, hence the + 1: an area 1920 wide from 0
  // gives 1919 + 1 - 32 = 1888.
  move(area.right() + 1 - width(), area.top());
}

void TrayFallbackWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    tray_.on_tray_activated(QSystemTrayIcon::Trigger);
  } else if (event->button() == Qt::RightButton) {
    // on_tray_activated() ignores a context request once there is a menu, so this window has to
    // pop the menu up itself.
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

// The window was made without a parent, so it is deleted here; the pointer is null when none was
// made.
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
    } else if (window_->isVisible()) {
      window_->raise();  // back above a window mapped since (a fullscreen one)
    }
  }
  // Once a tray has been there from the start or within the grace period,
  // nothing more is watched.
  if (!window_) return;
  timer_.setSingleShot(false);
  timer_.start(poll_);
}

}  // namespace quorin
