#pragma once
#include <QPoint>

// Whether a screen point lies over the hub's own top-level window
// (`hubWindow`, a native id; 0 never matches). With `foregroundFallback`, a
// point over no window is judged by the foreground window when it contains
// the point.
bool pointOverHubWindow(const QPoint& pos, quint64 hubWindow, bool foregroundFallback);
