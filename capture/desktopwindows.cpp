#include "capture/desktopwindows.h"

#include "platform/windows.h"

namespace capture {

namespace {

// The window's rectangle when it covers `point`.
QRect coveringRect(platform::WindowId window, const platform::Point& point)
{
    platform::Rect r;
    if (window && platform::windowRect(window, &r) && r.contains(point))
        return QRect(r.x, r.y, r.width, r.height);
    return QRect();
}

} // namespace

bool pointOverOwnWindow(const QPoint& pos, quint64 ownWindow, bool foregroundFallback)
{
    if (!ownWindow)
        return false;
    const platform::Point p {pos.x(), pos.y()};
    platform::WindowId window = platform::windowAtPoint(p);
    if (!window && foregroundFallback) {
        const platform::WindowId fg = platform::foregroundWindow();
        if (coveringRect(fg, p).isValid())
            window = fg;
    }
    if (!window)
        return false;
    return window == ownWindow || platform::topLevelWindow(window) == platform::topLevelWindow(ownWindow);
}

QRect windowRectAt(const QPoint& pos)
{
    const platform::Point point {pos.x(), pos.y()};
    const QRect underPoint = coveringRect(platform::topLevelWindow(platform::windowAtPoint(point)), point);
    return underPoint.isValid() ? underPoint : coveringRect(platform::foregroundWindow(), point);
}

} // namespace capture
