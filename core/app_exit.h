#pragma once
// How the process ends: the Qt event loop returns (a confirmed exit, or SIGINT,
// SIGTERM or SIGHUP, which end it with status 0), the exit hooks run once, and
// the process ends without waiting for its background threads and without
// destroying the objects they may still be using.
//
// The process ends once, through exit_process() (or end_on_display_loss(), which
// ends in it): the first thread to get there ends it; another thread that gets
// there meanwhile waits for the end.
//
// No Qt or Xlib types in this header.
#include <functional>
#include <string>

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
// quit signal ends the process at once. SIGPIPE is ignored: a write to a closed
// pipe or a broken display connection fails instead of killing the process with
// a button held. From here until the event loop returns, an exit() from anywhere
// (a library's) runs the exit hooks and ends with status 1; Qt's message that its X connection broke ends the process
// through end_on_display_loss().
void install_exit_handling();

// Runs the event loop of the existing Qt application object and returns its
// status; a quit signal ends it with status 0.
int run_event_loop();

// Runs the exit hooks, flushes standard output and error, and ends the process
// with `status`.
[[noreturn]] void exit_process(int status);

// `status`, or 1 after one line on standard error when standard output could not
// be written (a full disk, a closed pipe): what was asked for did not happen.
int output_status(int status);

// The program's name at the start of its error lines ("quorin" unless set).
void set_program_name(const char* name);

// Ends the process because the connection to `display` broke (the X server
// ended, the session closed): one line on standard error, the exit hooks, status
// 1. Safe on any thread. Returns only on the thread that is already ending the
// process (an exit hook that met the broken connection), so that it goes on.
// install_exit_handling() routes the ends that Qt and Xlib would take on their
// own (Qt's exit() when its connection breaks, any library's exit()) here.
void end_on_display_loss(const std::string& display);

}  // namespace quorin
