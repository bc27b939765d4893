#pragma once
#include <QList>
#include <QPoint>
#include <QRect>

namespace capture {

// Whether a screen point lies over one of `ownWindows` (native ids; 0 never
// matches) or anything in their top-level windows, or, with
// `notificationIsOwn`, over a desktop notification. With
// `foregroundFallback`, a point over no window is judged by the foreground
// window when that covers the point.
bool pointOverOwnWindow(const QPoint& pos, const QList<quint64>& ownWindows, bool notificationIsOwn,
                        bool foregroundFallback);

// The rectangle of the top-level window under a screen point, else of the
// foreground window when that covers the point; invalid when there is none.
QRect windowRectAt(const QPoint& pos);

} // namespace capture
