#pragma once
// The benchmarks' GTK text view: one line with a known word, opened in yad.
#include "lumoprogram.h"
#include "tests/support/desktopapps.h"

#include <QFile>
#include <QRect>
#include <QTest>

namespace bench {

// Opens the text view and gives where `word` is on the screen.
inline bool openText(desktoptest::App& yad, const e2e::Home& home, const QString& word, QRect* box)
{
    const QString file = home.path("home") + QStringLiteral("/bench.txt");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("A careful spectator\n");
    f.close();
    if (!yad.start(QStringLiteral("yad"),
                   {QStringLiteral("--text-info"), QStringLiteral("--no-buttons"),
                    QStringLiteral("--filename=") + file, QStringLiteral("--title=Bench text"),
                    QStringLiteral("--geometry=640x300+40+460"), QStringLiteral("--fontname=Sans 22")}))
        return false;
    const platform::WindowId window = yad.waitForForeground();
    if (!window)
        return false;
    return QTest::qWaitFor(
        [&] {
            const QRect r = e2e::windowRect(window);
            for (int y = r.top() + 8; y < r.top() + 90; y += 6) {
                const std::map<QString, QRect> words = e2e::wordsAlongRow(r.left() + 4, r.right() - 4, y);
                const auto it = words.find(word);
                if (it != words.end()) {
                    *box = it->second;
                    return true;
                }
            }
            return false;
        },
        15000);
}

} // namespace bench
