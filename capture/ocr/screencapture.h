#pragma once
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>

namespace capture {
// Pictures of the desktop in virtual-desktop pixels. Free functions without
// state; safe on any thread.

// The screen content of `rect`: taken from the rectangle's own monitor when it
// lies on one, else cut from the composed desktop. Null when `rect` is empty
// or nothing could be captured.
QImage captureScreenRect(const QRect& rect);
// Composes the whole desktop monitor by monitor and cuts `rect` out of it
// (cut to the desktop; null when nothing of it is on the desktop).
QImage captureVirtualScreenRect(const QRect& rect);
// The desktop rectangle; empty when no display can be reached.
QRect virtualScreenRect();

// 256 characters of "0"/"1": each pixel of a 16x16 grey thumbnail compared
// with the thumbnail's mean. Empty for a null picture or one under 2x2.
QString imageHash(const QImage& image);

// Where pixels come from. The default reads the display through the
// platform seam; tests hand in synthetic monitors.
struct ScreenSource {
    std::function<QList<QRect>()> monitors;
    std::function<QRect()> desktop;
    // Pixels of an area inside the desktop (Format_ARGB32), null on failure.
    std::function<QImage(const QRect&)> grab;

    static ScreenSource system();
};

QImage captureScreenRect(const ScreenSource& source, const QRect& rect);
QImage captureVirtualScreenRect(const ScreenSource& source, const QRect& rect);

// The monitor a rectangle belongs to: the one holding its centre, else the
// nearest; -1 when there are none.
int monitorForRect(const QList<QRect>& monitors, const QRect& rect);
// Whether `rect` lies on `monitor`, comparing the rectangle's inclusive edges
// with the monitor's reported (exclusive) right and bottom.
bool liesOnMonitor(const QRect& rect, const QRect& monitor);

} // namespace capture
