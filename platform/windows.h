#pragma once
// Windows of the desktop. Plain C++; see platform/linux/ for X11.
// All functions are safe on any thread and return empty values (0, false,
// "") when there is no display or the window has gone.
#include "platform/geometry.h"

#include <cstdint>
#include <string>

namespace platform {

// A native window handle (an X11 window id); 0 means none.
using WindowId = std::uint64_t;

// A desktop session whose windows and pointer can be read (on Linux: an X11
// or XWayland display). Without one the capture cannot work at all.
bool desktopSessionAvailable();

// The window the user works in (the window manager's active window, else the
// window with the input focus).
WindowId foregroundWindow();

// The innermost visible window under a screen point.
WindowId windowAtPoint(Point p);

// The outermost ancestor below the desktop root (with a window manager: the
// frame around the application's window).
WindowId topLevelWindow(WindowId window);

// The direct parent, 0 for the desktop root or on failure.
WindowId parentWindow(WindowId window);

// Screen rectangle of a window; false when it cannot be read.
bool windowRect(WindowId window, Rect* out);

bool windowVisible(WindowId window);

// Text of a window (its title), UTF-8.
std::string windowText(WindowId window);

// The window's class (for X11 the class part of WM_CLASS).
std::string windowClassName(WindowId window);

// A desktop notification (a tray balloon shown by the desktop's notification
// service): the window, or the application window inside its frame, has the
// notification window type.
bool windowIsNotification(WindowId window);

// Process that owns a window, 0 when it cannot be told. Looks at the
// application window inside a frame too.
int windowProcessId(WindowId window);

// Full path of a process's executable (UTF-8), empty when unknown.
std::string processImagePath(int pid);

// Full path of the executable that owns the foreground window (UTF-8),
// empty when there is none or it cannot be told.
std::string foregroundProcessImagePath();

} // namespace platform
