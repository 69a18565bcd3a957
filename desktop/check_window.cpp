#include "desktop/check_window.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "desktop/menu_actions.h"

namespace quorin {

QString check_program_path() {
  const QString beside = QCoreApplication::applicationDirPath() + "/quorin-check";
  if (QFileInfo(beside).isExecutable()) return beside;
  return QStandardPaths::findExecutable("quorin-check");
}

CheckWindow::CheckWindow(QString program, QWidget* parent)
    : QWidget(parent, Qt::Window), program_(std::move(program)) {
  setWindowTitle("Quorin check");
  setAttribute(Qt::WA_QuitOnClose, false);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
  const HandsFreeSizes sizes = hands_free_sizes(screen ? screen->geometry().height() : 0);

  view_ = new QPlainTextEdit(this);
  view_->setReadOnly(true);
  view_->setFocusPolicy(Qt::NoFocus);
  view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(sizes.text_px);
  view_->setFont(mono);
  // Black on white, whatever the desktop's theme.
  view_->setStyleSheet("QPlainTextEdit { color: #000000; background: #ffffff; }");

  again_ = new QPushButton("Check again", this);
  close_ = new QPushButton("Close", this);
  for (QPushButton* b : {again_, close_}) {
    QFont f = b->font();
    f.setPixelSize(sizes.text_px);
    b->setFont(f);
    b->setMinimumSize(sizes.row * 4, sizes.row);
    b->setFocusPolicy(Qt::NoFocus);
  }
  connect(again_, &QPushButton::clicked, this, &CheckWindow::run);
  connect(close_, &QPushButton::clicked, this, &QWidget::close);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(again_);
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(view_, 1);
  layout->addLayout(buttons);

  // Most of the screen: the lines are long and must be readable from a distance.
  resize(area.width() * 3 / 4, area.height() * 2 / 3);
  move(area.center() - rect().center());

  process_.setProcessChannelMode(QProcess::MergedChannels);
  connect(&process_, &QProcess::readyReadStandardOutput, this, &CheckWindow::take_output);
  connect(&process_, &QProcess::finished, this, [this](int status, QProcess::ExitStatus how) {
    take_output();
    view_->appendPlainText(how == QProcess::NormalExit && status == 0 ? "\nAll checks done."
                                                                      : "\nAll checks done; some failed.");
  });
  connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart)
      view_->appendPlainText("quorin-check could not be started: " + process_.errorString());
  });
}

void CheckWindow::run() {
  if (running()) {
    process_.kill();
    process_.waitForFinished(1000);
  }
  view_->clear();
  pending_.clear();
  if (program_.isEmpty()) {
    view_->appendPlainText("quorin-check is not installed beside Quorin: the checks cannot run.");
    return;
  }
  view_->appendPlainText("Checking what Quorin needs. This takes about half a minute.\n");
  process_.start(program_, QStringList{});
}

void CheckWindow::take_output() {
  // Whole lines only; the rest waits for its end (or for the end of the run).
  pending_ += process_.readAllStandardOutput();
  const bool done = process_.state() == QProcess::NotRunning;
  for (qsizetype nl; (nl = pending_.indexOf('\n')) >= 0 || (done && !pending_.isEmpty());) {
    const QByteArray line = nl >= 0 ? pending_.left(nl) : pending_;
    pending_.remove(0, nl >= 0 ? nl + 1 : pending_.size());
    view_->appendPlainText(QString::fromUtf8(line));
  }
}

}  // namespace quorin
