#pragma once
#include <QPoint>
#include <QRect>

namespace capture {

// Whether a screen point lies over the window `ownWindow` (a native id; 0
// never matches) or anything in its top-level window. With
// `foregroundFallback`, a point over no window is judged by the foreground
// window when that covers the point.
bool pointOverOwnWindow(const QPoint& pos, quint64 ownWindow, bool foregroundFallback);

// The rectangle of the top-level window under a screen point, else of the
// foreground window when that covers the point; invalid when there is none.
QRect windowRectAt(const QPoint& pos);

} // namespace capture
