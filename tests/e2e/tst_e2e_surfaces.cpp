// The applications people read in, started as a user starts them on a
// desktop where no assistive tool has switched accessibility on: Lumo10k
// announces itself on the accessibility bus, so the GTK and Qt editors
// started after it expose their text, and the word under the resting
// pointer is read off the bus (an editor's multi-line text is a document,
// not a filtered edit field). Chromium's page gives the bus nothing and is
// read by OCR. Quitting puts the desktop's status back.
#include "lumoprogram.h"
#include "surfaces.h"
#include "tests/server/lumoserverprocess.h"

#include <QTest>

namespace {

// OCR stages run the models on a busy machine: be generous.
constexpr int kLookupTimeoutMs = 120000;
constexpr int kBusTimeoutMs = 2000;

const QByteArray kText = "The happy spectator went home early\nto inspect the colour\n";
const QStringList kFirstLine {"The", "happy", "spectator", "went", "home", "early"};

bool busStatus(bool* enabled)
{
    return platform::accessibilityEnabled(enabled, kBusTimeoutMs);
}

} // namespace

using e2e::shownLine;
using e2e::Surface;

Q_DECLARE_METATYPE(e2e::Surface)

class TestE2eSurfaces : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!desktoptest::sessionAvailable())
            QSKIP("needs the desktop test session (scripts/services/xserver.sh)");
        QVERIFY(m_home.isValid());
        // A desktop as users have it: nobody has switched the status on.
        QVERIFY(busStatus(&m_statusBefore));
        QVERIFY(platform::setAccessibilityEnabled(false, kBusTimeoutMs));
        const QString failed
            = e2e::startSignedIn(m_home, m_server, m_program, QStringLiteral("surfaces@example.com"), kAway);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        bool enabled = false;
        QTRY_VERIFY_WITH_TIMEOUT(busStatus(&enabled) && enabled, 10000);
        QVERIFY2(m_program.waitForLine(QStringLiteral("ocr:bootstrap | available=1 *"), 60000),
                 qPrintable(m_program.seen().join('\n')));
        QVERIFY(e2e::pressKey(QStringLiteral("F2"))); // capture is off after sign-in
        m_program.clearSeen();
    }

    // The word under the pointer is the one looked up and shown, through the
    // accessibility bus wherever the application offers its text.
    void wordUnderPointer_data()
    {
        QTest::addColumn<Surface>("surface");
        QTest::addColumn<QString>("word");
        QTest::newRow("GTK 3 text view") << Surface::GtkTextView << "spectator";
        QTest::newRow("GtkSourceView editor") << Surface::SourceEditor << "happy";
        QTest::newRow("Qt 6 text editor") << Surface::QtEditor << "spectator";
        QTest::newRow("Chromium page") << Surface::ChromiumPage << "spectator";
    }
    void wordUnderPointer()
    {
        QFETCH(Surface, surface);
        QFETCH(QString, word);
        e2e::SurfaceWindow window;
        QVERIFY2(e2e::startSurface(surface, m_home.path("home"), kText, &window),
                 qPrintable(e2e::surfaceName(surface)));
        const std::map<QString, QRect> words = e2e::surfaceWords(surface, window.rect, kFirstLine);
        QVERIFY2(words.count(word), qPrintable(QStringLiteral("%1 words found").arg(words.size())));
        const QPoint target = words.at(word).center();
        QVERIFY(e2e::movePointer(target));
        QVERIFY2(m_program.waitForLine(shownLine(word), kLookupTimeoutMs), qPrintable(m_program.seen().join('\n')));
        if (e2e::surfaceOffersText(surface)) {
            QVERIFY2(m_program.seen().contains(QStringLiteral("extractAt:UIA-OK | ") + word),
                     qPrintable(m_program.seen().join('\n')));
        }
        // The card goes before the next surface comes (hiding has tests of
        // its own).
        QVERIFY(e2e::movePointer(kAway));
        (void)QTest::qWaitFor([&] { return m_program.cardNear(target).isNull(); }, 10000);
        window.app.stop();
        m_program.clearSeen();
    }

    // The program switched the status on; quitting switches it off again.
    void quitRestoresTheStatus()
    {
        QVERIFY(m_program.stop());
        bool enabled = true;
        QVERIFY(busStatus(&enabled));
        QVERIFY(!enabled);
    }

    void cleanupTestCase()
    {
        m_program.stop();
        if (desktoptest::sessionAvailable())
            platform::setAccessibilityEnabled(m_statusBefore, kBusTimeoutMs);
    }

private:
    static constexpr QPoint kAway {1150, 700};

    e2e::Home m_home;
    LumoServerProcess m_server;
    e2e::Program m_program {m_home};
    bool m_statusBefore = true;
};

QTEST_GUILESS_MAIN(TestE2eSurfaces)
#include "tst_e2e_surfaces.moc"
