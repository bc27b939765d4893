#pragma once
// Windows and words on the test desktop found without OCR: window geometry
// through xdotool/xwininfo and word boxes from dark ink on a light picture.
#include <QHash>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

namespace screenwords {

inline QString run(const QString& program, const QStringList& args, int timeoutMs = 20000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Screen geometry of the window titled `title`, once it is mapped.
inline QRect windowGeometry(const QString& title)
{
    const QString id = run("xdotool", {"search", "--sync", "--onlyvisible", "--name", title}).trimmed();
    if (id.isEmpty())
        return {};
    const QString out = run("xwininfo", {"-id", id.split('\n').first()});
    QHash<QString, int> v;
    for (const QString& line : out.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            v[line.left(colon).trimmed()] = line.mid(colon + 1).trimmed().toInt();
    }
    if (!v.contains("Width"))
        return {};
    return QRect(v["Absolute upper-left X"], v["Absolute upper-left Y"], v["Width"], v["Height"]);
}

// Horizontal spans of dark ink in the first line of text of a light picture:
// the words, found without OCR.
inline QList<QRect> inkWords(const QImage& picture)
{
    const QImage img = picture.convertToFormat(QImage::Format_Grayscale8);
    auto dark = [&](int x, int y) { return img.constScanLine(y)[x] < 110; };
    int top = -1, bottom = -1;
    for (int y = 0; y < img.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < img.width() && !ink; ++x)
            ink = dark(x, y);
        if (ink && top < 0)
            top = y;
        if (!ink && top >= 0) {
            bottom = y - 1;
            break;
        }
    }
    QList<QRect> words;
    if (top < 0 || bottom < top)
        return words;
    int start = -1, lastInk = -100;
    for (int x = 0; x < img.width(); ++x) {
        bool ink = false;
        for (int y = top; y <= bottom && !ink; ++y)
            ink = dark(x, y);
        if (!ink)
            continue;
        if (x - lastInk > 5) {
            if (start >= 0)
                words << QRect(start, top, lastInk - start + 1, bottom - top + 1);
            start = x;
        }
        lastInk = x;
    }
    if (start >= 0)
        words << QRect(start, top, lastInk - start + 1, bottom - top + 1);
    return words;
}

} // namespace screenwords
