#pragma once
// The applications people read in, started on the test desktop as a user
// starts them: no accessibility switches in their environment or on their
// command line, so their text is on the accessibility bus only if the
// desktop's status asks for it. Shared by the end-to-end capture tests and
// the capture benchmark.
#include "capture/ocr/screencapture.h"
#include "lumoprogram.h"
#include "tests/support/desktopapps.h"
#include "tests/support/screenwords.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>

namespace e2e {

enum class Surface {
    GtkTextView, // yad --text-info (GTK 3, read-only text view)
    SourceEditor, // a GtkSourceView 4 editor (editable, multi-line)
    QtEditor, // a Qt 6 QTextEdit (editable, multi-line)
    ChromiumPage, // a local page in Chromium
    Picture, // text drawn into an image: pixels only
};

inline QString surfaceName(Surface s)
{
    switch (s) {
    case Surface::GtkTextView:
        return QStringLiteral("GTK 3 text view");
    case Surface::SourceEditor:
        return QStringLiteral("GtkSourceView editor");
    case Surface::QtEditor:
        return QStringLiteral("Qt 6 text editor");
    case Surface::ChromiumPage:
        return QStringLiteral("Chromium page");
    case Surface::Picture:
        return QStringLiteral("picture");
    }
    return {};
}

// Whether the surface's words are read off the accessibility bus (the others
// only through OCR).
inline bool surfaceOffersText(Surface s)
{
    return s == Surface::GtkTextView || s == Surface::SourceEditor || s == Surface::QtEditor;
}

// The session's environment less every switch that forces accessibility on.
inline QProcessEnvironment userEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY", "NO_AT_BRIDGE",
                             "ACCESSIBILITY_ENABLED", "GNOME_ACCESSIBILITY"})
        env.remove(QLatin1String(name));
    return env;
}

// A started surface: the application and where its window is.
struct SurfaceWindow {
    desktoptest::App app;
    QRect rect;
};

// Starts the application for `surface` showing `text` (files go under `dir`).
inline bool startSurface(Surface surface, const QString& dir, const QByteArray& text, SurfaceWindow* out)
{
    const bool page = surface == Surface::ChromiumPage;
    const QString file = dir + (page ? QStringLiteral("/surface.html") : QStringLiteral("/surface.txt"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (page) {
        f.write(
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Reading page</title><style>body{font:28px "
            "'DejaVu Sans',sans-serif;margin:0;padding:60px 24px;background:#fff;color:#000}</style></head><body>");
        for (const QByteArray& line : text.trimmed().split('\n'))
            f.write("<p>" + QString::fromUtf8(line).toHtmlEscaped().toUtf8() + "</p>");
        f.write("</body></html>\n");
    } else {
        f.write(text);
    }
    f.close();

    out->app.process().setProcessEnvironment(userEnvironment());
    bool started = false;
    switch (surface) {
    case Surface::GtkTextView:
        started
            = out->app.start(QStringLiteral("yad"),
                             {QStringLiteral("--text-info"), QStringLiteral("--no-buttons"),
                              QStringLiteral("--filename=") + file, QStringLiteral("--title=Reading practice"),
                              QStringLiteral("--geometry=640x300+40+40"), QStringLiteral("--fontname=Sans 22")});
        break;
    case Surface::SourceEditor:
        // Debian's interpreter, which has the GTK bindings.
        started
            = out->app.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(LUMO_E2E_SOURCE_EDITOR), file});
        break;
    case Surface::QtEditor:
        started = out->app.start(QStringLiteral(LUMO_E2E_READER), {QStringLiteral("editor"), file});
        break;
    case Surface::Picture:
        started = out->app.start(QStringLiteral(LUMO_E2E_READER), {QStringLiteral("picture"), file});
        break;
    case Surface::ChromiumPage: {
        QStringList args {QStringLiteral("--user-data-dir=") + dir + QStringLiteral("/chromium"),
                          QStringLiteral("--no-first-run"),
                          QStringLiteral("--password-store=basic"),
                          QStringLiteral("--window-position=40,40"),
                          QStringLiteral("--window-size=640,320"),
                          QStringLiteral("file://") + file};
        // Its sandbox refuses to run as root, which is how CI runs.
        if (QFileInfo(QStringLiteral("/proc/self")).ownerId() == 0)
            args.prepend(QStringLiteral("--no-sandbox"));
        started = out->app.start(QStringLiteral("chromium"), args);
        break;
    }
    }
    if (!started)
        return false;
    const platform::WindowId window = out->app.waitForForeground(60000);
    if (!window)
        return false;
    out->rect = e2e::windowRect(window);
    return out->rect.isValid();
}

// Ink runs of one text line joined into `count` words: the widest gaps
// between runs are the spaces (letters of a large font leave gaps too).
inline QList<QRect> joinedInk(const QList<QRect>& runs, qsizetype count)
{
    if (runs.size() < count || count < 1)
        return {};
    QList<int> gaps;
    for (qsizetype i = 1; i < runs.size(); ++i)
        gaps << runs[i].left() - runs[i - 1].right();
    QList<int> sorted = gaps;
    std::sort(sorted.begin(), sorted.end(), std::greater<int>());
    const int space = count > 1 ? sorted[count - 2] : INT_MAX;
    QList<QRect> words {runs.first()};
    for (qsizetype i = 1; i < runs.size(); ++i) {
        if (gaps[i - 1] >= space && words.size() < count)
            words << runs[i];
        else
            words.last() = words.last().united(runs[i]);
    }
    return words;
}

// The boxes of the words of the surface's first text line. On the surfaces
// that offer text they come from the accessibility bus (which proves that
// the application exposes it); on the others from the ink on the screen,
// matched in order to `words`, the words of that line.
inline std::map<QString, QRect> surfaceWords(Surface surface, const QRect& window, const QStringList& words,
                                             int timeoutMs = 30000)
{
    std::map<QString, QRect> found;
    (void)QTest::qWaitFor(
        [&] {
            found.clear();
            if (surfaceOffersText(surface)) {
                for (int y = window.top() + 6; y < window.top() + 120 && found.size() < 3; y += 6)
                    found = wordsAlongRow(window.left() + 4, window.right() - 4, y);
                return found.size() >= 3;
            }
            // Below Chromium's tab strip, toolbar and (as root) its warning bar, the page.
            const QRect area = surface == Surface::ChromiumPage ? window.adjusted(0, 150, 0, 0) : window;
            const QList<QRect> ink
                = joinedInk(screenwords::inkWords(capture::captureScreenRect(area)), words.size());
            if (ink.size() != words.size())
                return false;
            for (int i = 0; i < words.size(); ++i)
                found.emplace(words[i], ink[i].translated(area.topLeft()));
            return true;
        },
        timeoutMs);
    return found;
}

} // namespace e2e
