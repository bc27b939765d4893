// From pointer to card where accessibility has nothing to say: a real
// terminal (xterm) shows English text, the pointer rests on a word, and
// Lumo10k reads it off the screen with its OCR models, looks it up on a real
// lumo_server and shows the card.
#include "capture/ocr/screencapture.h"
#include "lumoprogram.h"
#include "tests/server/lumoserverprocess.h"
#include "tests/support/desktopapps.h"
#include "tests/support/screenwords.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

namespace {

// OCR stages run the models on a busy machine: be generous.
constexpr int kOcrTimeoutMs = 120000;

} // namespace

using e2e::shownLine;

class TestE2eOcr : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!desktoptest::sessionAvailable())
            QSKIP("needs the desktop test session (scripts/services/xserver.sh)");
        QVERIFY(m_home.isValid());
        const QString failed
            = e2e::startSignedIn(m_home, m_server, m_program, QStringLiteral("ocr.reader@example.com"), kAway);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY2(m_program.waitForLine(QStringLiteral("ocr:bootstrap | available=1 *"), 60000),
                 qPrintable(m_program.seen().join('\n')));
        m_program.clearSeen();
    }

    // No accessibility in a terminal: the request misses there, the window
    // is captured and read in stages, and the word under the pointer is
    // looked up and shown; moving away hides the card.
    void terminalWordIsReadOffTheScreen()
    {
        const QString title = QStringLiteral("lumo-e2e-ocr-%1").arg(QCoreApplication::applicationPid());
        QProcess xterm;
        xterm.start(QStringLiteral("xterm"),
                    {"-T", title, "-geometry", "60x6+80+80", "-fa", "DejaVu Sans Mono", "-fs", "14", "-bg", "white",
                     "-fg", "black", "-e", "sh", "-c", "printf 'the happy spectator went home\\n'; sleep 600"});
        QVERIFY(xterm.waitForStarted());
        auto stop = qScopeGuard([&xterm] {
            xterm.terminate();
            if (!xterm.waitForFinished(3000)) {
                xterm.kill();
                xterm.waitForFinished();
            }
        });
        const QRect window = screenwords::windowGeometry(title);
        QVERIFY2(window.isValid(), "xterm window not found");
        QList<QRect> words;
        QTRY_VERIFY_WITH_TIMEOUT((words = screenwords::inkWords(capture::captureScreenRect(window))).size() >= 5,
                                 15000);
        const QPoint target = window.topLeft() + words[2].center(); // "spectator"

        QVERIFY(e2e::pressKey(QStringLiteral("F2"))); // capture is off after sign-in
        QVERIFY(e2e::movePointer(target));
        QVERIFY2(m_program.waitForLine(shownLine(QStringLiteral("spectator")), kOcrTimeoutMs),
                 qPrintable(m_program.seen().join('\n')));
        const QStringList& seen = m_program.seen();
        const QStringList expected {
            QStringLiteral("capture:UIA-route-miss*"),
            QStringLiteral("ocr:debounce-fire*"),
            QStringLiteral("ocr:popup | spectator"),
            shownLine(QStringLiteral("spectator")),
        };
        qsizetype at = 0;
        for (const QString& line : expected) {
            const bool prefix = line.endsWith(QLatin1Char('*'));
            const QString stem = prefix ? line.chopped(1) : line;
            qsizetype found = -1;
            for (qsizetype i = at; i < seen.size() && found < 0; ++i)
                if (prefix ? seen[i].startsWith(stem) : seen[i] == stem)
                    found = i;
            QVERIFY2(found >= 0, qPrintable(line + QStringLiteral("\n--- log:\n") + seen.join('\n')));
            at = found;
        }
        QVERIFY2(QTest::qWaitFor([&] { return !m_program.cardNear(target).isNull(); }, 10000),
                 qPrintable(m_program.windowList()));

        QVERIFY(e2e::movePointer(kAway));
        QVERIFY2(m_program.waitForLine(QStringLiteral("popup:hide | *")), qPrintable(m_program.seen().join('\n')));
        QTRY_VERIFY_WITH_TIMEOUT(m_program.cardNear(target).isNull(), 10000);
    }

    void cleanupTestCase()
    {
        e2e::movePointer(kAway);
        QVERIFY(m_program.stop());
    }

private:
    static constexpr QPoint kAway {1150, 120};
    e2e::Home m_home;
    LumoServerProcess m_server;
    e2e::Program m_program {m_home};
};

QTEST_MAIN(TestE2eOcr)
#include "tst_e2e_ocr.moc"
