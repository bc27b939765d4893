/*
 * Answers two screen-point questions through the platform window calls: whether the point lies
 * over one of the program's own windows or inside their top-level windows, and which window's
 * rectangle covers it, using the foreground window when the point finds none.
 */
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

bool pointOverOwnWindow(const QPoint& pos, const QList<quint64>& ownWindows, bool notificationIsOwn,
                        bool foregroundFallback)
{
    if (ownWindows.isEmpty() && !notificationIsOwn)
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
    if (notificationIsOwn && platform::windowIsNotification(window))
        return true;
    // Over one of them, or inside one's frame.
    QList<platform::WindowId> chain {window};
    // Walks up the parent chain, capped at 64 entries so a very deep or looping chain still ends;
    // the last entry is the outermost ancestor found.
    for (platform::WindowId up = platform::parentWindow(window); up && chain.size() < 64;
         up = platform::parentWindow(up))
        chain << up;
    for (const quint64 own : ownWindows) {
        if (own && (chain.contains(own) || platform::topLevelWindow(own) == chain.last()))
            return true;
    }
    return false;
}

QRect windowRectAt(const QPoint& pos)
{
    const platform::Point point {pos.x(), pos.y()};
    const QRect underPoint = coveringRect(platform::topLevelWindow(platform::windowAtPoint(point)), point);
    // The foreground window is also tried when the top-level window's rectangle does not contain
    // the point.
    return underPoint.isValid() ? underPoint : coveringRect(platform::foregroundWindow(), point);
}

} // namespace capture
