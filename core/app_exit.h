#pragma once
// How the process ends: the Qt event loop returns (a confirmed exit, or SIGINT,
// SIGTERM or SIGHUP, which end it with status 0), the exit hooks run once, and
// the process ends without waiting for its background threads and without
// destroying the objects they may still be using.
//
// No Qt or Xlib types in this header.
#include <functional>

namespace quorin {

// Registers `hook` to run once when the process ends through exit_process() or
// through a start-up error (an uncaught exception). Hooks run on the thread that
// ends the process (the main thread but for an exception escaping another
// thread), in reverse order of registration; one that throws is reported on
// standard error and the others still run. Safe to call from any thread.
void add_exit_hook(std::function<void()> hook);

// Runs every hook registered so far that has not run yet.
void run_exit_hooks();

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (a signal that the process
// inherited as ignored stays ignored) and the handler of an uncaught exception
// (its message on standard error, the exit hooks, status 1). A quit signal that
// arrives before the event loop runs ends the loop as soon as it starts. A second
// quit signal ends the process at once.
void install_exit_handling();

// Runs the event loop of the existing Qt application object and returns its
// status; a quit signal ends it with status 0.
int run_event_loop();

// Runs the exit hooks, flushes standard output and error, and ends the process
// with `status`.
[[noreturn]] void exit_process(int status);

}  // namespace quorin
