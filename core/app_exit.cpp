#include "core/app_exit.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

namespace quorin {

namespace {

std::mutex hooks_mutex;
std::vector<std::function<void()>> hooks;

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
      std::cerr << "quorin: error: " << ex.what() << std::endl;
    } catch (...) {
      std::cerr << "quorin: error: unknown exception" << std::endl;
    }
  } else {
    std::cerr << "quorin: error: terminated" << std::endl;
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
      std::cerr << "quorin: error in exit hook: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "quorin: error in exit hook" << std::endl;
    }
  }
}

void install_exit_handling() {
  std::set_terminate(on_terminate);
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
  return QCoreApplication::exec();
}

void exit_process(int status) {
  run_exit_hooks();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace quorin
