/*
 * Tests MainWindow's lookup and card rules. It uses a ScriptedProvider in place of a dictionary
 * and an Environment whose pointer position and clock are fields of the test object. Each test
 * calls lookupAndShow and then checks the current word, the popup's visibility, the capture
 * stabilizer, the usage counter or the tray. Some tests instead move the fake pointer and call
 * checkHide. The challenge test starts a local server that challenges every lookup and answers the
 * arithmetic question itself. initTestCase must run first so settings and data are written under a
 * temporary home.
 */
#include "app/mainwindow.h"
#include "app/systemtray.h"
#include "app/usagestats.h"
#include "capture/capturestabilizer.h"
#include "core/takewordlog.h"
#include "lexicon/remotedictclient.h"
#include "lexicon/remotedictionaryprovider.h"
#include "tests/server/lumoserverprocess.h"
#include "ui/card/popupwindow.h"
#include "ui/challenge/challengecontroller.h"
#include "ui/challenge/mathchallengedialog.h"

#include <QAction>
#include <QMenu>
#include <QRegularExpression>
#include <QtTest>

namespace {

// A provider whose answers the test sets; it records what it was asked.
class ScriptedProvider : public DictionaryProvider {
public:
    // Keys are trimmed and lower-cased, because lookup normalises the asked word the same way
    // before reading the map; an unknown word yields a default WordEntry.
    QHash<QString, WordEntry> entries;
    // Holds each word exactly as the hub passed it, so tests can check what was sent before any
    // normalising.
    QStringList asked;

    void lookup(const QString& word, LookupCallback callback) override
    {
        asked << word;
        InflectionInfo info;
        info.entry = entries.value(word.trimmed().toLower());
        // The callback runs before lookup returns, so the hub's whole lookup finishes inside its
        // lookupAndShow call and tests need no event-loop waits.
        callback(info);
    }
    bool isReady() const override { return true; }
};

// The headword may differ from the captured word, which is how tests arrange an inflection such as
// "went" found as "go".
WordEntry entry(const QString& headword)
{
    WordEntry e;
    e.word = headword;
    e.definition = QStringLiteral("释义");
    return e;
}

// A hub whose provider knows one captured word.
struct HubWithWord {
    // Declared before the window so it is built first and destroyed last, while the window still
    // holds a pointer to it.
    ScriptedProvider provider;
    MainWindow window;

    HubWithWord(MainWindow::Environment env, const QString& captured, const QString& headword)
        : window(std::move(env))
    {
        // The key is inserted as given, so callers pass captured words already in lower case.
        provider.entries.insert(captured, entry(headword));
        window.setProvider(&provider);
    }
};

} // namespace

// The hub's own rules, driven with a scripted provider, a pointer and a clock
// the test sets.
class TstMainWindow : public QObject {
    Q_OBJECT
private:
    QPoint m_cursor {0, 0};
    // A fixed start lets expected deadlines be exact, e.g. the repeat block at 1000000 + 300.
    qint64 m_now = 1000000;
    QTemporaryDir m_home;

    MainWindow::Environment env()
    {
        // The lambdas read the fields through this, so changing m_cursor or m_now after a window
        // is built affects its later calls such as checkHide.
        return MainWindow::Environment {[this] { return m_cursor; }, [this] { return m_now; }};
    }

private slots:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
        QStandardPaths::setTestModeEnabled(true);
    }

    // An empty headword means the provider has no entry, and an empty shownWord means no card is
    // expected; baseForm and inflected are what shownInflection should report.
    void lookupAndShow_data()
    {
        QTest::addColumn<QString>("captured");
        QTest::addColumn<QString>("headword"); // what the provider returns
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("shownWord");
        QTest::addColumn<QString>("baseForm");
        QTest::addColumn<bool>("inflected");
        // Single letters, even padded with blanks, are never sent to the provider and show no
        // card.
        QTest::newRow("one letter") << "a"
                                    << "a" << false << ""
                                    << "" << false;
        QTest::newRow("blank-padded one letter") << "  a "
                                                 << "a" << false << ""
                                                 << "" << false;
        // The provider's headword is lower case, yet the row expects the hub to show the capital
        // form.
        QTest::newRow("acronym in lower case") << "nasa"
                                               << "nasa" << true << "NASA"
                                               << "" << false;
        QTest::newRow("inflected") << "running"
                                   << "run" << true << "run"
                                   << "run" << true;
        // The captured word differs from the headword only in case, so no base form is reported.
        QTest::newRow("capitalised base") << "Run"
                                          << "run" << true << "run"
                                          << "" << false;
        // The provider is asked but knows nothing, so no card and no afterShow call.
        QTest::newRow("not found") << "zzxq"
                                   << "" << true << ""
                                   << "" << false;
    }
    void lookupAndShow()
    {
        QFETCH(QString, captured);
        QFETCH(QString, headword);
        QFETCH(bool, asked);
        QFETCH(QString, shownWord);
        QFETCH(QString, baseForm);
        QFETCH(bool, inflected);

        MainWindow window(env());
        ScriptedProvider provider;
        if (!headword.isEmpty())
            provider.entries.insert(captured.trimmed().toLower(), entry(headword));
        window.setProvider(&provider);
        QSignalSpy shown(window.popup(), &PopupWindow::popupShown);
        bool afterShow = false;
        window.lookupAndShow(captured, QPoint(10, 10), false, QRect(), [&] { afterShow = true; });

        // The provider must receive the captured text untouched: for "nasa" the list is {"nasa"},
        // and the padded single letter gives an empty list.
        QCOMPARE(provider.asked, asked ? QStringList {captured} : QStringList {}); // sent unchanged
        QCOMPARE(window.currentWord(), shownWord);
        QCOMPARE(afterShow, !shownWord.isEmpty());
        QCOMPARE(window.popup()->isVisible(), !shownWord.isEmpty());
        if (!shownWord.isEmpty()) {
            QCOMPARE(window.stabilizer()->lastShownWord, shownWord);
            // Each show blocks a repeat for 300 ms on the test clock: 1000000 becomes a deadline
            // of 1000300.
            QCOMPARE(window.stabilizer()->repeatBlockedUntil, m_now + 300);
        }
        if (!headword.isEmpty()) {
            InflectionInfo found;
            found.entry = entry(headword);
            const QString trimmed = captured.trimmed();
            // Rebuilds the hub's inputs: the lowered capture, an acronym flag and the upper-cased
            // form. For "nasa" the flag is true because "NASA" equals the upper-cased capture and
            // differs from the headword "nasa".
            const InflectionInfo shownInfo = MainWindow::shownInflection(
                found, trimmed.toLower(), shownWord == trimmed.toUpper() && shownWord != headword,
                trimmed.toUpper());
            QCOMPARE(shownInfo.baseForm, baseForm);
            QCOMPARE(shownInfo.inflected, inflected);
        }
        window.popup()->hide();
    }

    void inflectionReachesTheCard()
    {
        // The card is shown the inflected form's base: check what the hub passes on.
        HubWithWord hub(env(), "went", "go");
        MainWindow& window = hub.window;
        window.lookupAndShow("went", QPoint(), false, QRect(), {});
        // The current word is the headword "go", not the captured "went".
        QCOMPARE(window.currentWord(), QStringLiteral("go"));
        QVERIFY(window.popup()->isVisible());
    }

    void sameWordWhileShownChangesNothing()
    {
        HubWithWord hub(env(), "cat", "cat");
        MainWindow& window = hub.window;
        int calls = 0;
        const int lookupsBefore = window.usageStats()->totalLookups();
        window.lookupAndShow("cat", QPoint(), false, QRect(1, 2, 3, 4), [&] { ++calls; });
        // "CAT" counts as the word already shown: afterShow does not run again and the lookup
        // count rises only once, although the word rect differs.
        window.lookupAndShow("CAT", QPoint(), false, QRect(5, 6, 7, 8), [&] { ++calls; });
        QCOMPARE(calls, 1);
        QCOMPARE(window.usageStats()->totalLookups(), lookupsBefore + 1);
        window.popup()->hide();
    }

    void hideRule_data()
    {
        // The rows bracket the margin: the card stays while the pointer is up to 30 px right of
        // its last column and hides at 31 px.
        QTest::addColumn<int>("pastRightEdge"); // pointer x minus the card's last pixel column
        QTest::addColumn<bool>("kept");
        QTest::newRow("inside") << -50 << true;
        QTest::newRow("right edge") << 0 << true;
        QTest::newRow("25 px out") << 25 << true;
        QTest::newRow("30 px out, margin edge") << 30 << true;
        QTest::newRow("31 px out") << 31 << false;
    }
    void hideRule()
    {
        QFETCH(int, pastRightEdge);
        QFETCH(bool, kept);
        HubWithWord hub(env(), "cat", "cat");
        MainWindow& window = hub.window;
        window.lookupAndShow("cat", QPoint(), false, QRect(), {});
        QVERIFY(window.popup()->isVisible());
        // A known position makes geometry().right() predictable, and y 150 is below the card's top
        // edge at 100.
        window.popup()->move(100, 100);
        // QRect::right() is the last pixel column, so an offset of 0 still lies on the card.
        m_cursor = QPoint(window.popup()->geometry().right() + pastRightEdge, 150);
        window.checkHide();
        QCOMPARE(window.popup()->isVisible(), kept);
        // Hiding the card also clears the current word.
        QCOMPARE(window.currentWord().isEmpty(), !kept);
        window.popup()->hide();
    }

    void wordRectKeepsTheCard()
    {
        HubWithWord hub(env(), "cat", "cat");
        MainWindow& window = hub.window;
        // The word rect spans x 900 to 1039 and y 900 to 999, far from the card placed next.
        window.lookupAndShow("cat", QPoint(), false, QRect(900, 900, 140, 100), {});
        window.popup()->setGeometry(100, 100, 300, 200);
        // This point is inside the word rect but well off the card, and the card stays.
        m_cursor = QPoint(950, 950);
        window.checkHide();
        QVERIFY(window.popup()->isVisible());
        // Outside both areas, the card hides and the word rect is reset to invalid.
        m_cursor = QPoint(1200, 1200);
        window.checkHide();
        QVERIFY(!window.popup()->isVisible());
        QVERIFY(!window.wordRect().isValid());
    }

    void toggleHidesTheCardAndFollowsTheTray()
    {
        HubWithWord hub(env(), "cat", "cat");
        MainWindow& window = hub.window;
        window.lookupAndShow("cat", QPoint(), false, QRect(), {});
        QVERIFY(window.popup()->isVisible());
        QVERIFY(window.takewordEnabled());
        // Toggling off also hides a visible card and rewrites the tray's toggle text.
        window.onToggleTakeword();
        QVERIFY(!window.takewordEnabled());
        QVERIFY(!window.popup()->isVisible());
        QCOMPARE(window.tray()->toggleAction()->text(), QStringLiteral("取词开关 (F2): 关"));
        // The F2 hotkey takes the same path and switches capture back on.
        window.onHotkeyF2();
        QVERIFY(window.takewordEnabled());
        QCOMPARE(window.tray()->toggleAction()->text(), QStringLiteral("取词开关 (F2): 开"));
    }

    void sessionActionStandsAboveQuit()
    {
        MainWindow window(env());
        auto* action = new QAction(QStringLiteral("注销 / 切换账号"), &window);
        window.addSessionAction(action);
        const QList<QAction*> actions = window.tray()->menu()->actions();
        QVERIFY(actions.size() >= 2);
        QCOMPARE(actions.at(actions.size() - 2), action);
        QCOMPARE(actions.last()->text(), QStringLiteral("退出"));
        // The session action sits between a separator and the quit entry.
        QVERIFY(actions.at(actions.size() - 3)->isSeparator());
    }

    // A word blocked by a challenge comes back as a card once the server has
    // accepted the answer, with no word box of its own; while the question is
    // open the hub tells capture to wait.
    void challengedWordComesBack_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("proof of work") << "pow";
        QTest::newRow("arithmetic question") << "math";
    }
    void challengedWordComesBack()
    {
        QFETCH(QString, kind);
        LumoServerProcess server;
        LumoServerOptions options;
        // "always" makes the server challenge every lookup. The kind chooses a proof of work,
        // answered without a dialog, or an arithmetic question shown in a dialog.
        options.challenge = QStringLiteral("always");
        options.challengeKind = kind;
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        const QString token = server.createUser(QStringLiteral("hub@example.com"), QStringLiteral("secret123"));
        QVERIFY(!token.isEmpty());
        MainWindow window(env());
        auto* client = new RemoteDictClient(&window);
        client->setServerUrl(server.baseUrl());
        client->setUseV2(true);
        client->setToken(token);
        // The client and provider have the window as parent and are deleted with it.
        window.setProvider(new RemoteDictionaryProvider(client, &window));
        QVERIFY(!window.challengeDialogOpen());

        window.lookupAndShow(QStringLiteral("inspect"), QPoint(), false, QRect(10, 10, 140, 100), {});
        if (kind == QLatin1String("math")) {
            ui::MathChallengeDialog* dialog = nullptr;
            // Polls the event loop until the dialog exists and is shown; the assignment inside the
            // condition keeps the pointer for the steps below.
            QTRY_VERIFY((dialog = window.findChild<ui::MathChallengeDialog*>()) && dialog->isVisible());
            QVERIFY(window.challengeDialogOpen());
            // Captures both operands and the operator, e.g. "12 × 3 = ?" gives 12, "×" and 3.
            static const QRegularExpression question(QStringLiteral("(\\d+) ([+×]) (\\d+) = \\?"));
            const QRegularExpressionMatch m = question.match(dialog->labelText());
            QVERIFY(m.hasMatch());
            const int a = m.captured(1).toInt(), b = m.captured(3).toInt();
            // Writes the answer the server expects: 36 for "12 × 3", 15 for "12 + 3".
            dialog->setTextValue(QString::number(m.captured(2) == QLatin1String("+") ? a + b : a * b));
            dialog->accept();
        }
        // The long timeout covers the proof of work and the round trips to the local server.
        QTRY_VERIFY_WITH_TIMEOUT(window.popup()->isVisible(), 20000);
        QCOMPARE(window.currentWord(), QStringLiteral("inspect"));
        // The returning card has no word box, so wordRect stays invalid.
        QVERIFY(!window.wordRect().isValid());
        QVERIFY(!window.challengeDialogOpen());
        window.popup()->hide();
    }

    void speakInterval()
    {
        // speakIntervalMs reads "speakInterval" in seconds and returns milliseconds: no key gives
        // 2000, and 1.5 gives 1500.
        QSettings settings(QStringLiteral("Lumo"), QStringLiteral("Dictionary"));
        settings.remove("speakInterval");
        QCOMPARE(MainWindow::speakIntervalMs(), 2000);
        settings.setValue("speakInterval", 1.5);
        QCOMPARE(MainWindow::speakIntervalMs(), 1500);
        // Removed again so later runs start from the default.
        settings.remove("speakInterval");
    }
};

QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
