/*
 * Captures screen rectangles as opaque ARGB32 pictures and reduces pictures to short fingerprints.
 * ScreenSource bundles three callbacks (monitor list, desktop bounds, area grab), and system()
 * binds them to the platform layer. captureScreenRect grabs straight from the monitor nearest the
 * rectangle's centre when the rectangle fits on it. Otherwise, or when that grab fails,
 * captureVirtualScreenRect paints every monitor into one desktop-sized picture and cuts the
 * rectangle out. imageHash turns any picture into a 256-character bit string that can be compared
 * by counting differing characters.
 */
#include "capture/ocr/screencapture.h"

#include "platform/screen.h"

#include <QPainter>

#include <climits>
#include <cstring>

namespace capture {
namespace {

QRect toQRect(const platform::ScreenRect& r)
{
    return QRect(r.x, r.y, r.width, r.height);
}

// The fourth byte is made opaque: Qt scales an ARGB32 picture through its
// premultiplied form, where a zero alpha would turn every pixel black and
// every fingerprint into the same string.
QImage toImage(const platform::BgraImage& bgra)
{
    // Rows are taken as tightly packed, so the buffer needs at least width*height*4 bytes (a
    // 100x50 grab needs 20000); a shorter buffer gives a null picture rather than a read past its
    // end.
    if (bgra.isNull() || bgra.bytes.size() < size_t(bgra.width) * size_t(bgra.height) * 4)
        return {};
    QImage image(bgra.width, bgra.height, QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    const size_t rowBytes = size_t(bgra.width) * 4;
    for (int y = 0; y < bgra.height; ++y) {
        // Each row is copied whole because ARGB32 keeps every pixel as one 32-bit word, which a
        // little-endian machine stores as the bytes B, G, R, A; only the alpha byte is then
        // forced.
        auto* dst = reinterpret_cast<quint32*>(image.scanLine(y));
        std::memcpy(dst, bgra.bytes.data() + size_t(y) * rowBytes, rowBytes);
        for (int x = 0; x < bgra.width; ++x)
            dst[x] |= 0xff000000u;
    }
    return image;
}

qint64 distanceSquared(const QRect& r, const QPoint& p)
{
    // Distance on each axis from the point to the rectangle's nearest inclusive edge, zero inside:
    // for a rectangle (0,0,100,100), right() is 99, so a point at x 105 gives dx 6.
    const qint64 dx = p.x() < r.left() ? r.left() - p.x() : p.x() > r.right() ? p.x() - r.right() : 0;
    const qint64 dy = p.y() < r.top() ? r.top() - p.y() : p.y() > r.bottom() ? p.y() - r.bottom() : 0;
    return dx * dx + dy * dy;
}

} // namespace

ScreenSource ScreenSource::system()
{
    ScreenSource s;
    s.monitors = [] {
        QList<QRect> out;
        for (const platform::ScreenRect& r : platform::screenMonitors())
            out.append(toQRect(r));
        return out;
    };
    s.desktop = [] { return toQRect(platform::virtualScreen()); };
    s.grab = [](const QRect& area) {
        return toImage(platform::grabScreenArea({area.x(), area.y(), area.width(), area.height()}));
    };
    return s;
}

int monitorForRect(const QList<QRect>& monitors, const QRect& rect)
{
    // Integer halves: a rectangle at x 10 with width 5 has its centre at x 12.
    const QPoint centre(rect.x() + rect.width() / 2, rect.y() + rect.height() / 2);
    int best = -1;
    qint64 bestDistance = LLONG_MAX;
    for (int i = 0; i < monitors.size(); ++i) {
        const qint64 d = distanceSquared(monitors[i], centre);
        // The strict comparison keeps the earlier monitor on a tie, so a centre inside two
        // overlapping monitors (distance 0 to both) goes to the first one listed.
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

bool liesOnMonitor(const QRect& rect, const QRect& monitor)
{
    // One past the monitor's last pixel: on a monitor at x 0 with width 1920 this is 1920, and a
    // rectangle whose inclusive right() is 1920 still passes.
    const int monitorRight = monitor.x() + monitor.width();
    const int monitorBottom = monitor.y() + monitor.height();
    return rect.left() >= monitor.left() && rect.top() >= monitor.top() && rect.right() <= monitorRight
        && rect.bottom() <= monitorBottom;
}

QImage captureScreenRect(const ScreenSource& source, const QRect& rect)
{
    if (rect.isEmpty())
        return {};
    const QList<QRect> monitors = source.monitors();
    const int index = monitorForRect(monitors, rect);
    // A null grab is not final: control falls through to the composed desktop below.
    if (index >= 0 && liesOnMonitor(rect, monitors[index])) {
        const QImage image = source.grab(rect);
        if (!image.isNull())
            return image;
    }
    return captureVirtualScreenRect(source, rect);
}

QImage captureVirtualScreenRect(const ScreenSource& source, const QRect& rect)
{
    QRect desktop = source.desktop();
    if (desktop.width() <= 0 || desktop.height() <= 0)
        return {};
    // Moves the rectangle into the composed picture's coordinates, since the desktop origin can be
    // negative, and clips it: with the desktop at (-1920,0), the rectangle (-100,10,200,50)
    // becomes (1820,10,200,50).
    const QRect wanted = rect.translated(-desktop.topLeft()) & QRect(QPoint(0, 0), desktop.size());
    if (wanted.isEmpty())
        return {};

    QImage composed(desktop.size(), QImage::Format_ARGB32);
    if (composed.isNull())
        return {};
    // Parts of the bounding desktop that no monitor covers stay opaque black.
    composed.fill(0xff000000u);
    {
        // The painter lives in its own block so that it has finished with the picture before the
        // copy is taken.
        QPainter painter(&composed);
        // Source mode writes the grabbed pixels as they are instead of blending them over the
        // black fill.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& monitor : source.monitors()) {
            const QRect area = monitor & desktop;
            if (area.isEmpty())
                continue;
            const QImage pixels = source.grab(area);
            if (!pixels.isNull())
                painter.drawImage(area.topLeft() - desktop.topLeft(), pixels);
        }
    }
    return composed.copy(wanted);
}

QImage captureScreenRect(const QRect& rect)
{
    return captureScreenRect(ScreenSource::system(), rect);
}

QImage captureVirtualScreenRect(const QRect& rect)
{
    return captureVirtualScreenRect(ScreenSource::system(), rect);
}

QRect virtualScreenRect()
{
    return toQRect(platform::virtualScreen());
}

QString imageHash(const QImage& image)
{
    if (image.isNull() || image.width() < 2 || image.height() < 2)
        return {};
    // Stretching to 16x16 regardless of aspect ratio gives every picture the same 256 cells, so
    // two fingerprints of the same area line up character by character.
    QImage thumb = image.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (thumb.format() != QImage::Format_Grayscale8)
        thumb = thumb.convertToFormat(QImage::Format_Grayscale8);
    // Guards the fixed 16x16 loops below against a failed scale or conversion.
    if (thumb.width() != 16 || thumb.height() != 16)
        return {};
    int sum = 0;
    for (int y = 0; y < 16; ++y) {
        const uchar* row = thumb.constScanLine(y);
        for (int x = 0; x < 16; ++x)
            sum += row[x];
    }
    // At most 256*255 = 65280 is summed, which fits easily in an int.
    const int mean = sum / 256;
    QString out;
    out.reserve(256);
    for (int y = 0; y < 16; ++y) {
        const uchar* row = thumb.constScanLine(y);
        for (int x = 0; x < 16; ++x)
            out.append(row[x] >= mean ? QLatin1Char('1') : QLatin1Char('0'));
    }
    return out;
}

} // namespace capture
