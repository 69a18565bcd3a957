#pragma once
// The window of the "Check…" entry, "Quorin check": runs the installed
// quorin-check (beside this program, else on PATH; never through a shell) and
// shows its lines as they come, in large text, with a large "Close" button.
// Qt only.
#include <QByteArray>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace quorin {

// quorin-check beside the running program, else on PATH; empty when neither.
QString check_program_path();

class CheckWindow : public QWidget {
  Q_OBJECT

 public:
  // `program` is what to run (check_program_path() in the program).
  explicit CheckWindow(QString program, QWidget* parent = nullptr);
  // Runs the checks again (also when they are still running: they start over).
  void run();
  // The lines shown so far, and whether the checks are still running.
  QString text() const { return view_->toPlainText(); }
  bool running() const { return process_.state() != QProcess::NotRunning; }
  QPushButton* close_button() const { return close_; }
  QPushButton* again_button() const { return again_; }

 private:
  void take_output();

  QString program_;
  QProcess process_;
  QByteArray pending_;
  QPlainTextEdit* view_;
  QPushButton* again_;
  QPushButton* close_;
};

}  // namespace quorin
