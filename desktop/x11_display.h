#pragma once
// The process's connections to the X display, and what happens when the display
// goes away (the X server ends, the session closes). Free of Xlib, so that Qt
// code may include it.
//
// Xlib's own answer to a broken connection is exit() on whichever thread meets
// it, which runs the process's exit-time destructors while the other threads
// still use what they destroy. Instead, every connection of ours opens through
// open_x_display(); the first thread that meets a broken connection, of ours or
// of another library in the process, calls the handler given to
// on_display_lost(), which ends the process in an orderly way. A connection found
// broken is left in Xlib's "broken" state, in which every later call on it
// returns at once, and unlocked, so that no other thread waits on it forever.
#include <optional>
#include <string>

namespace quorin {

// Makes Xlib safe for several threads and installs the handlers of X protocol
// errors (reported once, never fatal) and of broken connections. Must run before
// any other Xlib call in the process; later calls do nothing.
void init_x_threads();

// `handler` is called with the display's name on the thread that finds a
// connection broken. It is expected not to return; when it does (the thread is
// already ending the process), that thread goes on with the broken connection.
void on_display_lost(void (*handler)(const std::string& display));

// The name of the display of this process ("DISPLAY" from the environment, or
// "(DISPLAY is not set)").
std::string x_display_name();

// Whether the process can show windows at all: an X display that opens (on a
// Wayland session, its XWayland), or a Qt platform that needs no display
// (QT_QPA_PLATFORM offscreen or minimal). No value when there is one; otherwise
// one sentence naming what is missing: on a Wayland session without an X
// display, XWayland.
std::optional<std::string> missing_display();

// Qt's windows go through the X display, on Wayland sessions too (XWayland),
// where Quorin places them itself above other windows: QT_QPA_PLATFORM becomes
// "xcb" unless it is set. Call before any thread starts.
void prefer_x11_toolkit();

}  // namespace quorin
