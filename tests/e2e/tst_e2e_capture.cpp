// From pointer to card on the test desktop: Lumo10k runs as a user runs it,
// signed in to a real lumo_server; a GTK application (yad) and a Qt window
// show English text; the pointer rests on words through the X server and F2
// is pressed there. What the program did is read from its take-word log and
// from the windows it maps.
#include "lumoprogram.h"
#include "tests/server/lumoserverprocess.h"
#include "tests/support/desktopapps.h"

#include <QFile>
#include <QTest>

#include <memory>

namespace {

// Long enough for the dwell (500 ms), the next poll (150 ms) and a slow
// accessibility read to have produced a request if one was coming.
constexpr int kDwellBudgetMs = 1500;
constexpr int kLookupTimeoutMs = 20000;

// A text the fixture vocabulary partly knows: "the" and "home" it does not.
const QByteArray kGtkText = "The happy spectator went home early\n";

} // namespace

using e2e::shownLine;

class TestE2eCapture : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!desktoptest::sessionAvailable())
            QSKIP("needs the desktop test session (scripts/services/xserver.sh)");
        QVERIFY(m_home.isValid());
        // The pointer waits out of the way of the windows the tests read.
        const QString failed
            = e2e::startSignedIn(m_home, m_server, m_program, QStringLiteral("reader@example.com"), kAway);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        m_program.clearSeen();

        QVERIFY(startYad(m_yad, {QStringLiteral("--text-info"), QStringLiteral("--no-buttons")}, kGtkText));
        m_gtkWords = wordsIn(m_yadRect);
        for (const char* w : {"happy", "spectator", "went", "The"})
            QVERIFY2(m_gtkWords.count(QLatin1String(w)), qPrintable(listWords(m_gtkWords)));
    }

    // Capture starts switched off after the start-up check; F2 pressed on
    // the X server switches it on, and the word under the resting pointer
    // is looked up on the server and shown on a card beside the pointer.
    // Moving away hides the card.
    void f2SwitchesCaptureOnAndAWordIsShown()
    {
        QVERIFY(setCapture(false));
        const QPoint target = m_gtkWords.at(QStringLiteral("spectator")).center();
        QVERIFY(e2e::movePointer(target));
        QTest::qWait(kDwellBudgetMs);
        m_program.seen() += m_program.takeLines();
        QVERIFY2(!m_program.sawTag(QStringLiteral("capture:req")), qPrintable(m_program.seen().join('\n')));

        QVERIFY(setCapture(true));
        QVERIFY2(m_program.waitForLine(shownLine(QStringLiteral("spectator")), kLookupTimeoutMs),
                 qPrintable(m_program.seen().join('\n')));
        const QStringList& seen = m_program.seen();
        const QStringList expected {
            QStringLiteral("capture:req | pos=(%1,%2) takewordEnabled=1").arg(target.x()).arg(target.y()),
            QStringLiteral("extractAt:UIA-OK | spectator"),
            QStringLiteral("capture:UIA-route | word='spectator' len=9"),
            QStringLiteral("capture:popup | spectator"),
            shownLine(QStringLiteral("spectator")),
        };
        qsizetype at = 0;
        for (const QString& line : expected) {
            at = seen.indexOf(line, at);
            QVERIFY2(at >= 0, qPrintable(line + QStringLiteral("\n--- log:\n") + seen.join('\n')));
        }
        QVERIFY2(m_program.waitForLine(QStringLiteral("popup:examTags | word=spectator zhk=0 gk=0 gkp=0 sij=0 lj=1 "
                                                      "yan=1 ielts=1 toefl=1")),
                 qPrintable(seen.join('\n')));

        expectCardAt(target);
        moveAwayAndExpectHidden();
    }

    // F2 switches capture off again: a resting pointer then asks nothing;
    // switched on once more, the same rest gives the word.
    void f2SwitchesCaptureOff()
    {
        QVERIFY(setCapture(true));
        QVERIFY(setCapture(false));
        const QPoint target = m_gtkWords.at(QStringLiteral("happy")).center();
        QVERIFY(e2e::movePointer(target));
        QTest::qWait(kDwellBudgetMs);
        m_program.seen() += m_program.takeLines();
        QVERIFY2(!m_program.sawTag(QStringLiteral("capture:req")), qPrintable(m_program.seen().join('\n')));
        QVERIFY(m_program.cardNear(target).isNull());

        QVERIFY(setCapture(true));
        QVERIFY2(m_program.waitForLine(shownLine(QStringLiteral("happy")), kLookupTimeoutMs),
                 qPrintable(m_program.seen().join('\n')));
        expectCardAt(target);
        moveAwayAndExpectHidden();
    }

    // Words of a GTK text view: the word under the pointer is what is looked
    // up; a word the server does not know shows nothing.
    void gtkTextView_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("cardShown");
        QTest::newRow("known word") << "happy" << shownLine("happy") << true;
        QTest::newRow("past form") << "went" << shownLine("went") << true;
        QTest::newRow("unknown word") << "The"
                                      << "lookup:result-invalid | word='the' (no valid entry returned)" << false;
    }
    void gtkTextView()
    {
        QFETCH(QString, word);
        QFETCH(QString, outcome);
        QFETCH(bool, cardShown);
        QVERIFY(setCapture(true));
        const QPoint target = m_gtkWords.at(word).center();
        QVERIFY(e2e::movePointer(target));
        QVERIFY2(m_program.waitForLine(outcome, kLookupTimeoutMs), qPrintable(m_program.seen().join('\n')));
        QVERIFY2(m_program.seen().contains(QStringLiteral("capture:popup | ") + word),
                 qPrintable(m_program.seen().join('\n')));
        if (cardShown) {
            expectCardAt(target);
            moveAwayAndExpectHidden();
        } else {
            QVERIFY(m_program.cardNear(target).isNull());
        }
    }

    // A Qt 6 window: a label gives its name, a read-only text view the word
    // at the pointer. A push button and a line edit are left out by the first
    // channel (which would otherwise read the word under the pointer), and
    // their two-word texts give no word through the later ones: nothing is
    // looked up.
    void qtWindow_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("filtered");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("label") << "label" << shownLine("happiness") << "" << QStringList();
        QTest::newRow("text view") << "inspect" << shownLine("inspect") << "" << QStringList();
        QTest::newRow("push button") << "button"
                                     << "extractAt:all-miss*"
                                     << "UIA:ControlType-filtered | ctrlType=43"
                                     << QStringList {"Happy", "spectator"};
        QTest::newRow("line edit") << "edit-children"
                                   << "extractAt:all-miss*"
                                   << "UIA:ControlType-filtered | ctrlType=61"
                                   << QStringList {"colour", "children"};
    }
    void qtWindow()
    {
        QVERIFY(qtProbe());
        QVERIFY(setCapture(true));
        QFETCH(QString, place);
        QFETCH(QString, outcome);
        QFETCH(QString, filtered);
        const QPoint target
            = m_qtPlaces.count(place) ? m_qtPlaces.at(place).center() : m_qtWords.at(place).center();
        QVERIFY(e2e::movePointer(target));
        QVERIFY2(m_program.waitForLine(outcome, kLookupTimeoutMs), qPrintable(m_program.seen().join('\n')));
        if (filtered.isEmpty()) {
            expectCardAt(target);
            moveAwayAndExpectHidden();
            return;
        }
        QVERIFY2(m_program.waitForLine(filtered), qPrintable(m_program.seen().join('\n')));
        QVERIFY2(m_program.waitForLine(QStringLiteral("capture:UIA-route-miss | extractAt=''")),
                 qPrintable(m_program.seen().join('\n')));
        // The extractor's channels gave no word; what the screen scan that
        // follows a miss reads is the OCR route's business.
        QFETCH(QStringList, words);
        const QStringList& seen = m_program.seen();
        const qsizetype miss = seen.indexOf(QStringLiteral("capture:UIA-route-miss | extractAt=''"));
        for (const QString& word : words) {
            for (const QString& line : seen.mid(0, miss + 1))
                QVERIFY2(!line.contains(QLatin1Char('\'') + word + QLatin1Char('\''), Qt::CaseInsensitive)
                             && !line.endsWith(QLatin1String("| ") + word),
                         qPrintable(line));
        }
        m_program.seen() += m_program.takeLines();
        if (!m_program.sawTag(QStringLiteral("ocr:popup-run")))
            QVERIFY(m_program.cardNear(target).isNull());
        // The whole-window scan that follows a miss may still be on its way;
        // it must answer here, not in the next row.
        QVERIFY(e2e::movePointer(kAway));
        m_program.waitForLine(QStringLiteral("ocr:*"), 3000);
        QTest::qWait(1500);
    }

    // Asked to quit by the desktop, the program ends by itself and leaves no
    // window behind.
    void quitLeavesNothingBehind()
    {
        const int pid = m_program.pid();
        QVERIFY(m_program.stop());
        QCOMPARE(m_program.process().exitCode(), 0);
        QVERIFY(e2e::visibleWindowsOf(pid).isEmpty());
    }

    void init() { m_program.clearSeen(); }

    // A test that stopped half-way leaves no card for the next one.
    void cleanup()
    {
        if (!m_program.running())
            return;
        e2e::movePointer(kAway);
        (void)QTest::qWaitFor([this] { return m_program.cardNear(m_lastTarget).isNull(); }, 5000);
    }

    void cleanupTestCase()
    {
        m_qt.stop();
        m_yad.stop();
        m_program.stop();
    }

private:
    // F2 through the X server, when capture is not already in that state
    // (it starts off after the start-up check).
    bool setCapture(bool on)
    {
        if (m_captureOn == on)
            return true;
        if (!e2e::pressKey(QStringLiteral("F2")))
            return false;
        m_captureOn = on;
        return true;
    }

    // The card appears beside the pointer that rests on the word.
    void expectCardAt(const QPoint& target)
    {
        m_lastTarget = target;
        const bool shown = QTest::qWaitFor([&] { return !m_program.cardNear(target).isNull(); }, 10000);
        QVERIFY2(shown,
                 qPrintable(QStringLiteral("pointer (%1,%2), windows: %3")
                                .arg(target.x())
                                .arg(target.y())
                                .arg(m_program.windowList())));
    }

    // After the card, the pointer goes where no window is; the hide rule
    // sees it outside the card and the word's box and hides the card.
    void moveAwayAndExpectHidden()
    {
        QVERIFY(e2e::movePointer(kAway));
        QVERIFY2(m_program.waitForLine(QStringLiteral("popup:hide | inPopup=0 nearPopup=0 inWordRect=0 *")),
                 qPrintable(m_program.seen().join('\n')));
        const QString hide = m_program.seen().filter(QStringLiteral("popup:hide")).last();
        QVERIFY2(hide.endsWith(QStringLiteral("cursor=(%1,%2)").arg(kAway.x()).arg(kAway.y())),
                 qPrintable(m_program.seen().join('\n')));
        QTRY_VERIFY_WITH_TIMEOUT(m_program.cardNear(m_lastTarget).isNull(), 10000);
        m_program.clearSeen();
    }

    bool startYad(desktoptest::App& app, QStringList args, const QByteArray& text)
    {
        const QString file = m_home.path("home") + QStringLiteral("/text.txt");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(text);
        f.close();
        args << QStringLiteral("--filename=") + file << QStringLiteral("--title=Reading practice window")
             << QStringLiteral("--geometry=640x300+40+460") << QStringLiteral("--fontname=Sans 22");
        if (!app.start(QStringLiteral("yad"), args))
            return false;
        const platform::WindowId window = app.waitForForeground();
        if (!window)
            return false;
        // The text view may be drawn a moment after the window maps.
        return QTest::qWaitFor(
            [&] {
                m_yadRect = e2e::windowRect(window);
                return !wordsIn(m_yadRect).empty();
            },
            15000);
    }

    bool qtProbe()
    {
        if (!m_qtWords.empty())
            return true;
        const QString placesFile = m_home.path("home") + QStringLiteral("/qtprobe-places.txt");
        if (!m_qt.start(QStringLiteral(LUMO_E2E_QTPROBE), {placesFile}) || !m_qt.waitForForeground())
            return false;
        // Qt answers its first accessibility questions slowly. Only the text
        // view is swept: past the end of a line edit's text a word question
        // makes Qt 6.4 loop for ever.
        return QTest::qWaitFor(
            [&] {
                m_qtPlaces = readPlaces(placesFile);
                if (!m_qtPlaces.count(QStringLiteral("view")))
                    return false;
                const QRect view = m_qtPlaces.at(QStringLiteral("view"));
                m_qtWords = wordsIn(view.adjusted(0, 0, 0, 90 - view.height()));
                return m_qtWords.count(QStringLiteral("inspect")) > 0;
            },
            20000);
    }

    static std::map<QString, QRect> readPlaces(const QString& path)
    {
        std::map<QString, QRect> places;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return places;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 5)
                places.emplace(QString::fromUtf8(parts[0]),
                               QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt()));
        }
        return places;
    }

    // The words of the first text lines inside a window.
    static std::map<QString, QRect> wordsIn(const QRect& window)
    {
        std::map<QString, QRect> words;
        for (int y = window.top() + 8; y < window.top() + 90 && words.size() < 3; y += 6)
            words = e2e::wordsAlongRow(window.left() + 4, window.right() - 4, y);
        return words;
    }

    static QString listWords(const std::map<QString, QRect>& words)
    {
        QStringList list;
        for (const auto& [w, r] : words)
            list << QStringLiteral("%1@(%2,%3 %4x%5)").arg(w).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        return list.join(QLatin1Char(' '));
    }

    static constexpr QPoint kAway {1150, 120};

    e2e::Home m_home;
    LumoServerProcess m_server;
    e2e::Program m_program {m_home};
    desktoptest::App m_yad;
    desktoptest::App m_qt;
    bool m_captureOn = false;
    QPoint m_lastTarget;
    QRect m_yadRect;
    QRect m_qtRect;
    std::map<QString, QRect> m_gtkWords;
    std::map<QString, QRect> m_qtWords;
    std::map<QString, QRect> m_qtPlaces;
};

QTEST_GUILESS_MAIN(TestE2eCapture)
#include "tst_e2e_capture.moc"
