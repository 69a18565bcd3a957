#include "core/app_exit.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "text/printable.h"

namespace quorin {

namespace {

std::mutex hooks_mutex;
std::vector<std::function<void()>> hooks;

const char* program_name = "quorin";

// The thread that ends the process, once one does.
std::atomic<std::thread::id> ending_thread{};

enum class Ending { ThisThread, AlreadyThisThread, OtherThread };

Ending claim_ending() {
  std::thread::id none{};
  const std::thread::id self = std::this_thread::get_id();
  if (ending_thread.compare_exchange_strong(none, self)) return Ending::ThisThread;
  return none == self ? Ending::AlreadyThisThread : Ending::OtherThread;
}

// Another thread is ending the process: this one waits for the end.
[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

[[noreturn]] void finish(int status) {
  run_exit_hooks();
  status = output_status(status);
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

// Set from install_exit_handling() until the event loop has returned.
std::atomic<bool> guard_library_exit{false};

// Reached through exit(), which nothing of ours calls while the program runs: a
// library ending the process on its own. Its exit-time destructors must not run
// while other threads still work.
void on_library_exit() {
  if (!guard_library_exit) return;
  switch (claim_ending()) {
    case Ending::OtherThread: wait_for_the_end();
    case Ending::AlreadyThisThread: ::_exit(1);
    case Ending::ThisThread: finish(1);
  }
}

QtMessageHandler previous_message_handler = nullptr;

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Qt's X11 platform calls exit() right after this warning.
  if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"))) {
    const char* display = std::getenv("DISPLAY");
    end_on_display_loss(display && *display ? printable(display) : "(DISPLAY is not set)");
  }
  if (previous_message_handler) {
    previous_message_handler(type, context, message);
  } else {
    const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
  }
}

// The self-pipe: the signal handler writes one byte, the event loop reads it.
int quit_pipe[2] = {-1, -1};
volatile sig_atomic_t quit_pipe_write = -1;

extern "C" void on_quit_signal(int) {
  const int saved = errno;
  const char byte = 1;
  if (quit_pipe_write >= 0) {
    ssize_t n = ::write(quit_pipe_write, &byte, 1);  // async-signal-safe; never blocks
    (void)n;
  }
  errno = saved;
}

void on_terminate() {
  // Reached by an exception nothing caught: a failed start-up step. Nothing is
  // unwound, so every object the hooks and background threads use is intact.
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::cerr << program_name << ": error: " << printable(ex.what()) << std::endl;
    } catch (...) {
      std::cerr << program_name << ": error: unknown exception" << std::endl;
    }
  } else {
    std::cerr << program_name << ": error: terminated" << std::endl;
  }
  exit_process(1);
}

}  // namespace

void add_exit_hook(std::function<void()> hook) {
  std::lock_guard lock(hooks_mutex);
  hooks.push_back(std::move(hook));
}

void run_exit_hooks() {
  for (;;) {
    std::function<void()> hook;
    {
      // Taken one at a time so a hook may register another or end the process.
      std::lock_guard lock(hooks_mutex);
      if (hooks.empty()) return;
      hook = std::move(hooks.back());
      hooks.pop_back();
    }
    try {
      hook();
    } catch (const std::exception& e) {
      std::cerr << program_name << ": error in exit hook: " << printable(e.what()) << std::endl;
    } catch (...) {
      std::cerr << program_name << ": error in exit hook" << std::endl;
    }
  }
}

void install_exit_handling() {
  std::set_terminate(on_terminate);
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(on_library_exit);
    previous_message_handler = qInstallMessageHandler(on_qt_message);
  });
  guard_library_exit = true;
  ::signal(SIGPIPE, SIG_IGN);
  if (quit_pipe[0] < 0) {
    if (::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      std::cerr << "quorin: cannot create the signal pipe; quit signals end the process at once"
                << std::endl;
      return;
    }
    quit_pipe_write = quit_pipe[1];
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    // The first signal asks for a clean end; the handler then reverts to the
    // default, so a second one ends a process that no longer responds.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  }
}

int run_event_loop() {
  std::unique_ptr<QSocketNotifier> notifier;
  if (quit_pipe[0] >= 0) {
    notifier = std::make_unique<QSocketNotifier>(quit_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
      char buf[64];
      while (::read(quit_pipe[0], buf, sizeof buf) > 0) {
      }
      QCoreApplication::exit(0);
    });
  }
  const int status = QCoreApplication::exec();
  guard_library_exit = false;
  return status;
}

void exit_process(int status) {
  // A hook that ends the process itself only finishes the end already begun.
  if (claim_ending() == Ending::OtherThread) wait_for_the_end();
  finish(status);
}

void set_program_name(const char* name) { program_name = name; }

int output_status(int status) {
  errno = 0;
  const bool flush_failed = std::fflush(stdout) != 0;
  const int err = errno;
  std::cout.flush();
  if (status != 0 || !(flush_failed || std::ferror(stdout) || std::cout.fail())) return status;
  std::string line = std::string(program_name) + ": error: cannot write standard output";
  if (flush_failed && err != 0) line += std::string(": ") + std::strerror(err);
  line += "\n";
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  return 1;
}

void end_on_display_loss(const std::string& display) {
  switch (claim_ending()) {
    case Ending::OtherThread: wait_for_the_end();
    case Ending::AlreadyThisThread: return;
    case Ending::ThisThread: break;
  }
  const std::string line = std::string(program_name) + ": the display " + display +
                           " is gone (the X server ended or the session closed); ending\n";
  // One write, so that the line is never mixed with another thread's output.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  finish(1);
}

}  // namespace quorin
