#pragma once
// The calling thread's own Xlib connection to the desktop, opened on first
// use and closed when the thread ends. Xlib errors (a window that vanished
// between two calls) are ignored rather than ending the process.
#include <X11/Xlib.h>

namespace platform::x11 {

// Null when no X display can be opened.
Display* display();

} // namespace platform::x11
