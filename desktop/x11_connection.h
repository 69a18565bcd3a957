#pragma once
// Opening a connection to the X display for the desktop code (see x11_display.h).
// Includes Xlib: not for Qt code.
#include <X11/Xlib.h>

namespace quorin {

// XOpenDisplay(nullptr), with the handling of a broken connection described in
// x11_display.h. Null when the display does not open.
Display* open_x_display();

}  // namespace quorin
