// The preview window: a Qt widget on the main thread showing the newest canvas
// handed over by the processing thread.
#include <algorithm>
#include <mutex>
#include <optional>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include "diagnostics/preview.h"

namespace quorin {

namespace {

// Paints the newest canvas scaled into the window (aspect ratio kept, black
// around it); a "q" typed into the window sets the shared flag, and a request
// to close the window (its title bar's close button, the window manager's
// close) sets the other one.
class PreviewWidget : public QWidget {
 public:
  PreviewWidget(std::shared_ptr<std::atomic<bool>> quit_key, std::shared_ptr<std::atomic<bool>> closed)
      : quit_key_(std::move(quit_key)), closed_(std::move(closed)) {
    setWindowTitle(QStringLiteral("Quorin"));
    // The preview is never the window whose closing ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setFocusPolicy(Qt::StrongFocus);
  }

  // Converts the canvas once to the painting format of the backing store.
  void set_canvas(const cv::Mat& mat) {
    image_ = QImage(mat.data, mat.cols, mat.rows, static_cast<qsizetype>(mat.step),
                    QImage::Format_BGR888)
                 .convertToFormat(QImage::Format_RGB32);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (image_.isNull()) return;
    QSize target = image_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect area(QPoint((width() - target.width()) / 2, (height() - target.height()) / 2),
                     target);
    if (area.size() != image_.size()) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    }
    painter.drawImage(area, image_);
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (event->text() == QStringLiteral("q")) {
      quit_key_->store(true);
      return;
    }
    QWidget::keyPressEvent(event);
  }

  // Closing the preview closes it until it is asked for again; tracking goes on.
  void closeEvent(QCloseEvent* event) override {
    closed_->store(true);
    event->accept();
  }

 private:
  std::shared_ptr<std::atomic<bool>> quit_key_;
  std::shared_ptr<std::atomic<bool>> closed_;
  QImage image_;
};

}  // namespace

struct PreviewWindow::Shared {
  std::shared_ptr<std::atomic<bool>> quit_key = std::make_shared<std::atomic<bool>>(false);
  // Set when the user asked to close the window: nothing is shown until the
  // preview is turned off or asked for again.
  std::shared_ptr<std::atomic<bool>> closed_by_user = std::make_shared<std::atomic<bool>>(false);
  // Set when the application's event loop ends: nothing more is handed over,
  // as the application object is about to go.
  std::shared_ptr<std::atomic<bool>> app_quitting = std::make_shared<std::atomic<bool>>(false);

  // The newest canvas not yet shown, and whether a call to present() is queued.
  std::mutex mutex;
  struct Pending {
    cv::Mat canvas;
    int width = 0;
    int height = 0;
  };
  std::optional<Pending> pending;
  bool present_queued = false;

  // Main thread only.
  QPointer<PreviewWidget> widget;

  // Main thread: shows the newest canvas handed over.
  void present() {
    std::optional<Pending> next;
    {
      std::lock_guard lock(mutex);
      next.swap(pending);
      present_queued = false;
    }
    if (!next || closed_by_user->load()) return;
    if (widget.isNull()) {
      widget = new PreviewWidget(quit_key, closed_by_user);
      // The widget must go before the application object does.
      QCoreApplication* app = QCoreApplication::instance();
      QObject::connect(app, &QCoreApplication::aboutToQuit, widget.data(), &QObject::deleteLater);
      QObject::connect(app, &QCoreApplication::aboutToQuit, widget.data(),
                       [flag = app_quitting] { flag->store(true); });
    }
    widget->set_canvas(next->canvas);
    if (next->width > 0 && next->height > 0) {
      widget->resize(std::min(next->width, QWIDGETSIZE_MAX),
                     std::min(next->height, QWIDGETSIZE_MAX));
    }
    if (!widget->isVisible()) widget->show();
  }

  // Main thread.
  void destroy_widget() { delete widget.data(); }
};

PreviewWindow::PreviewWindow() : shared_(std::make_shared<Shared>()) {}

PreviewWindow::~PreviewWindow() { close(); }

void PreviewWindow::show(const cv::Mat& canvas, int width, int height) {
  initialized_ = true;
  if (canvas.empty() || canvas.type() != CV_8UC3) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || shared_->app_quitting->load() || shared_->closed_by_user->load()) return;
  bool post = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending = Shared::Pending{canvas, width, height};
    post = !shared_->present_queued;
    shared_->present_queued = true;
  }
  if (post) {
    QMetaObject::invokeMethod(
        app, [shared = shared_] { shared->present(); }, Qt::QueuedConnection);
  }
}

bool PreviewWindow::take_quit_key() { return shared_->quit_key->exchange(false); }

bool PreviewWindow::closed_by_user() const { return shared_->closed_by_user->load(); }

void PreviewWindow::show_again() { shared_->closed_by_user->store(false); }

void PreviewWindow::close() {
  initialized_ = false;
  shared_->closed_by_user->store(false);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending.reset();
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  if (QThread::currentThread() == app->thread()) {
    shared_->destroy_widget();
  } else {
    QMetaObject::invokeMethod(
        app, [shared = shared_] { shared->destroy_widget(); }, Qt::QueuedConnection);
  }
}

}  // namespace quorin
