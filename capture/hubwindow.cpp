/*
 * Tells whether a screen point is over the hub by comparing the window under it, or the foreground
 * window covering it, with the hub directly or through their top-level windows.
 */
#include "capture/hubwindow.h"

#include "platform/windows.h"

bool pointOverHubWindow(const QPoint& pos, quint64 hubWindow, bool foregroundFallback)
{
    if (!hubWindow)
        return false;
    const platform::Point p{pos.x(), pos.y()};
    platform::WindowId window = platform::windowAtPoint(p);
    if (!window && foregroundFallback) {
        const platform::WindowId fg = platform::foregroundWindow();
        platform::Rect r;
        if (fg && platform::windowRect(fg, &r) && r.contains(p))
            window = fg;
    }
    if (!window)
        return false;
    return window == hubWindow || platform::topLevelWindow(window) == platform::topLevelWindow(hubWindow);
}
