// Capture routing against a recording presenter and session and a desktop
// that shows a chosen word: which requests reach the card, which go on to
// the OCR route, which are dropped, where the accessibility read runs, and
// where the browser route places the card. Two offscreen screens side by
// side: (0,0 800x600), the primary, and (800,0 1024x768).
#include "capture/routes/takewordcoordinator.h"
#include "tests/capture/capturefakes.h"
#include "tests/support/takewordlines.h"

#include <QCursor>
#include <QFile>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using capturetest::captureLines;
using capturetest::Host;

namespace {

const QPoint kPos(400, 300);
// The pointer a little away from the capture point: the word box is taken
// around the pointer.
const QPoint kCursor(410, 305);
const QString kPointerBox = QStringLiteral("(340,255 140x100)");

int readsInFlight(const TakewordCoordinator& coordinator)
{
    return int(coordinator.findChildren<QFutureWatcher<QString>*>().size());
}

// Moves the trigger's pointer along `points`, 20 ms apart, then lets it rest
// past the dwell so that the confidence is taken from that trail.
void walk(MouseHook& hook, QPoint& pointer, quint64& now, const QList<QPoint>& points)
{
    for (const QPoint& p : points) {
        pointer = p;
        now += 20;
        hook.watchTick();
    }
    now += 600;
    hook.poll();
}

} // namespace

Q_DECLARE_METATYPE(std::optional<OcrItem>)

class TestTakewordCoordinator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QCursor::setPos(kCursor);
        QCOMPARE(QCursor::pos(), kCursor);
    }
    void init() { takewordtest::takeLines(); }

    // Only a word of three letters or more is shown from the accessibility
    // read; anything shorter goes on to the OCR cache, and when that has no
    // word of two letters or more, to a window capture. The read itself runs
    // on the thread pool.
    void mainRoute_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<std::optional<OcrItem>>("cached");
        QTest::addColumn<bool>("browserLater");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("lines");
        const QString route = "capture:route | isBrowser=0 pos=(400,300)";
        const QString req = "capture:req | pos=(400,300) takewordEnabled=1";
        const QString cacheAsked = "ocrCacheUsable (400,300)";
        const QString capture = "ocrStartWindowCapture (400,300)";
        const OcrItem ant {"ant", QRect(390, 292, 30, 14)};
        const std::optional<OcrItem> none;

        QTest::newRow("three letters: card around the pointer")
            << "ant" << none << false
            << QStringList {"lookupAndShow ant (400,300) ocr=0 rect=" + kPointerBox + " cb=0"}
            << QStringList {route, req, "capture:UIA-route | word='ant' len=3", "capture:popup | ant"};
        QTest::newRow("two letters: cached OCR word")
            << "an" << std::optional<OcrItem>(ant) << false
            << QStringList {cacheAsked, "ocrPopupRun ant (390,292 30x14) alt=0"}
            << QStringList {route, req, "capture:UIA-route-miss | extractAt='an'"};
        QTest::newRow("two letters, nothing cached: window capture")
            << "an" << none << false << QStringList {cacheAsked, capture}
            << QStringList {route, req, "capture:UIA-route-miss | extractAt='an'"};
        QTest::newRow("cached word of one letter: window capture")
            << "an" << std::optional<OcrItem>(OcrItem {"a", QRect(1, 2, 3, 4)}) << false
            << QStringList {cacheAsked, capture}
            << QStringList {route, req, "capture:UIA-route-miss | extractAt='an'"};
        QTest::newRow("nothing readable, cached word of two letters")
            << "" << std::optional<OcrItem>(OcrItem {"an", QRect(1, 2, 3, 4)}) << false
            << QStringList {cacheAsked, "ocrPopupRun an (1,2 3x4) alt=0"}
            << QStringList {route, req, "capture:UIA-route-miss | extractAt=''"};
        QTest::newRow("browser came to the front during the read")
            << "an" << std::optional<OcrItem>(ant) << true
            << QStringList {cacheAsked, "ocrPopupRun ant (390,292 30x14) alt=1"}
            << QStringList {route, req, "capture:UIA-route-miss | extractAt='an'"};
    }
    void mainRoute()
    {
        QFETCH(QString, word);
        QFETCH(std::optional<OcrItem>, cached);
        QFETCH(bool, browserLater);
        Host host;
        host.source->setWord(word);
        host.cached = cached;
        TakewordCoordinator coordinator(&host);
        int browserTests = 0;
        host.browserTest = [&] { return browserLater && ++browserTests > 1; };

        coordinator.handleCapture(kPos);
        QTRY_VERIFY(readsInFlight(coordinator) == 0 && !host.calls.isEmpty());
        QTEST(host.calls, "calls");
        QTEST(captureLines(takewordtest::takeLines()), "lines");
        const QList<QThread*> readers = host.source->readers();
        QVERIFY(!readers.isEmpty());
        for (QThread* reader : readers)
            QVERIFY(reader != QThread::currentThread());
        QCOMPARE(host.alternateCreated, 0);
    }

    // An application slow to answer: requests that come while a read waits
    // are dropped instead of queueing up behind it.
    void oneReadAtATime()
    {
        Host host;
        host.source->setWord(QStringLiteral("ant"));
        host.source->hold(true);
        TakewordCoordinator coordinator(&host);
        host.browserTest = [] { return false; };
        coordinator.handleCapture(kPos);
        QTRY_COMPARE(host.source->readers().size(), 1);
        coordinator.handleCapture(kPos);
        coordinator.handleCapture(kPos);
        host.source->hold(false);
        QTRY_VERIFY(readsInFlight(coordinator) == 0 && !host.calls.isEmpty());
        QCOMPARE(host.source->readers().size(), 1);
        QCOMPARE(captureLines(takewordtest::takeLines()).filter(QStringLiteral("capture:req")).size(), 1);
        // Once it has answered, the next request reads again.
        coordinator.handleCapture(kPos);
        QTRY_COMPARE(host.source->readers().size(), 2);
    }

    // A read that answers after the pointer went on to another place shows
    // nothing: its card would stand beside a word the user left.
    void readEndingAfterThePointerLeft()
    {
        Host host;
        host.source->setWord(QStringLiteral("ant"));
        host.source->hold(true);
        host.cursor = kCursor;
        TakewordCoordinator coordinator(&host);
        host.browserTest = [] { return false; };
        coordinator.handleCapture(kPos);
        QTRY_COMPARE(host.source->readers().size(), 1);
        host.cursor = kPos + QPoint(300, 0);
        host.source->hold(false);
        QTRY_COMPARE(readsInFlight(coordinator), 0);
        QVERIFY2(host.calls.isEmpty(), qPrintable(host.calls.join('\n')));
        QVERIFY(captureLines(takewordtest::takeLines())
                    .contains(QStringLiteral("capture:skip-moved | 'ant' pointer left the read point")));
    }

    // With a browser in front the text is read at once on the GUI thread by
    // the alternate route; nothing goes to the thread pool, and a misread
    // continues on the OCR route with the browser flag.
    void alternateRoute_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<std::optional<OcrItem>>("cached");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("lines");
        const QString route = "capture:route | isBrowser=1 pos=(400,300)";
        const QString req = "capture:req | pos=(400,300) xmode=1";
        // The pointer box centre is (409,304); a 300x200 card goes below it.
        QTest::newRow("word: card placed below the pointer box")
            << "river" << std::optional<OcrItem>()
            << QStringList {"lookupAndShow river (400,300) ocr=0 rect=" + kPointerBox + " cb=1",
                            "movePopup (259,356)"}
            << QStringList {route, req, "capture:UIA-route | word='river' len=5", "capture:popup | river"};
        QTest::newRow("two letters: cached OCR word")
            << "an" << std::optional<OcrItem>(OcrItem {"ant", QRect(390, 292, 30, 14)})
            << QStringList {"ocrCacheUsable (400,300)", "ocrPopupRun ant (390,292 30x14) alt=1"}
            << QStringList {route, req};
        QTest::newRow("nothing readable: window capture")
            << "" << std::optional<OcrItem>()
            << QStringList {"ocrCacheUsable (400,300)", "ocrStartWindowCapture (400,300)"}
            << QStringList {route, req};
    }
    void alternateRoute()
    {
        QFETCH(QString, word);
        QFETCH(std::optional<OcrItem>, cached);
        Host host;
        host.source->setWord(word);
        host.cached = cached;
        TakewordCoordinator coordinator(&host);
        host.browserTest = [] { return true; };

        // Done before handleCapture returns: the read did not wait for a pool.
        coordinator.handleCapture(kPos);
        QCOMPARE(readsInFlight(coordinator), 0);
        QTEST(host.calls, "calls");
        QTEST(captureLines(takewordtest::takeLines()), "lines");
        const qsizetype reads = host.source->readers().size();
        QVERIFY(reads > 0);

        // One alternate route for the run, owned by the session.
        coordinator.handleCapture(kPos);
        QCOMPARE(host.alternateCreated, 1);
        QCOMPARE(host.alternate->parent(), &host);
        QCOMPARE(host.source->readers().size(), 2 * reads);
        for (QThread* reader : host.source->readers())
            QCOMPARE(reader, QThread::currentThread());
    }

    // A request while there is no provider, capture is off or a challenge is
    // waiting leaves no trace: no log line, no confidence handed on, no read.
    void droppedRequests_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("browser");
        for (const bool browser : {false, true}) {
            const char* route = browser ? ", browser" : "";
            QTest::addRow("no provider%s", route) << 0 << browser;
            QTest::addRow("capture off%s", route) << 1 << browser;
            QTest::addRow("challenge open%s", route) << 2 << browser;
        }
    }
    void droppedRequests()
    {
        QFETCH(int, reason);
        QFETCH(bool, browser);
        Host host;
        host.source->setWord("river");
        MouseHook hook(nullptr, MouseHookEnvironment {});
        host.hook = &hook;
        host.hasDictionary = reason != 0;
        host.enabled = reason != 1;
        host.challengeOpen = reason == 2;
        TakewordCoordinator coordinator(&host);
        host.browserTest = [browser] { return browser; };

        coordinator.handleCapture(kPos);
        QCOMPARE(readsInFlight(coordinator), 0);
        QCOMPARE(host.calls, QStringList());
        QCOMPARE(takewordtest::takeLines(), QStringList());
        QVERIFY(host.source->readers().isEmpty());
        QCOMPARE(host.alternateCreated, 0);
    }

    // The trigger's confidence goes to the provider on every request; it is
    // logged only when the provider takes it.
    void humanConfidence_data()
    {
        QTest::addColumn<bool>("withHook");
        QTest::addColumn<bool>("providerTakes");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("lines");
        const QString show = "lookupAndShow ant (400,300) ocr=0 rect=" + kPointerBox + " cb=0";
        const QStringList routed {"capture:route | isBrowser=0 pos=(400,300)",
                                  "capture:req | pos=(400,300) takewordEnabled=1",
                                  "capture:UIA-route | word='ant' len=3", "capture:popup | ant"};
        // Four right-angle turns: (150 - 90) / 130.
        QTest::newRow("remote provider") << true << true << QStringList {"setProviderHumanConf 0.462", show}
                                         << QStringList {"capture:human-conf | hc=0.462"} + routed;
        QTest::newRow("provider without it")
            << true << false << QStringList {"setProviderHumanConf 0.462", show} << routed;
        QTest::newRow("no mouse hook") << false << true << QStringList {show} << routed;
    }
    void humanConfidence()
    {
        QFETCH(bool, withHook);
        QFETCH(bool, providerTakes);
        QPoint pointer(-50, -50);
        quint64 now = 1000;
        MouseHookEnvironment env;
        env.pointerPosition = [&pointer](QPoint* out) {
            *out = pointer;
            return true;
        };
        env.tickCount = [&now] { return now; };
        env.foregroundWindow = [] { return quint64(1); };
        MouseHook hook(nullptr, env);
        QVERIFY(hook.install());
        walk(hook, pointer, now, {{0, 0}, {0, 100}, {100, 100}, {100, 0}, {0, 0}, {0, 100}});
        QVERIFY(qAbs(hook.humanConfidence() - 60.0 / 130.0) < 1e-9);

        Host host;
        host.source->setWord("ant");
        host.hook = withHook ? &hook : nullptr;
        host.providerTakesHumanConf = providerTakes;
        TakewordCoordinator coordinator(&host);
        host.browserTest = [] { return false; };
        takewordtest::takeLines();

        coordinator.handleCapture(kPos);
        QTRY_VERIFY(readsInFlight(coordinator) == 0 && host.calls.size() > (withHook ? 1 : 0));
        QTEST(host.calls, "calls");
        QTEST(captureLines(takewordtest::takeLines()), "lines");
    }

    // The word shown last is held back, exactly as written, until 300 ms
    // after it was shown.
    void repeatGuard_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("after");
        QTest::addColumn<bool>("passes");
        QTest::newRow("same word at once") << "river"
                                           << "river" << qint64(0) << false;
        QTest::newRow("same word at 299 ms") << "river"
                                             << "river" << qint64(299) << false;
        QTest::newRow("same word at 300 ms") << "river"
                                             << "river" << qint64(300) << true;
        QTest::newRow("same word, other case") << "river"
                                               << "River" << qint64(0) << true;
        QTest::newRow("other word") << "river"
                                    << "rivet" << qint64(0) << true;
    }
    void repeatGuard()
    {
        QFETCH(QString, shown);
        QFETCH(QString, text);
        QFETCH(qint64, after);
        QFETCH(bool, passes);
        qint64 now = 1'700'000'000'000;
        Host host;
        host.stable.recordShown(shown, now);
        now += after;
        host.clock = [&now] { return now; };
        TakewordCoordinator coordinator(&host);
        host.browserTest = [] { return false; };

        coordinator.handleExtracted(text, kPos);
        if (passes) {
            QCOMPARE(host.calls,
                     QStringList {"lookupAndShow " + text + " (400,300) ocr=0 rect=" + kPointerBox + " cb=0"});
            QCOMPARE(captureLines(takewordtest::takeLines()).size(), 2);
        } else {
            QCOMPARE(host.calls, QStringList());
            QCOMPARE(takewordtest::takeLines(), QStringList());
        }
    }

    // Below the word box, or above it when the card does not fit below; the
    // left, top and right edges of the area push it 4 px inside.
    void placeAgainst_data()
    {
        QTest::addColumn<QRect>("word");
        QTest::addColumn<QSize>("card");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("topLeft");
        const QRect primary(0, 0, 800, 600);
        const QSize card(300, 200);
        QTest::newRow("below, centred") << QRect(300, 200, 100, 20) << card << primary << QPoint(199, 221);
        QTest::newRow("just fits below") << QRect(300, 378, 100, 20) << card << primary << QPoint(199, 399);
        QTest::newRow("one pixel short: above") << QRect(300, 379, 100, 20) << card << primary << QPoint(199, 177);
        QTest::newRow("right edge") << QRect(700, 100, 90, 20) << card << primary << QPoint(495, 121);
        QTest::newRow("left edge") << QRect(0, 100, 60, 20) << card << primary << QPoint(4, 121);
        QTest::newRow("no room below or above: top edge")
            << QRect(300, 150, 100, 20) << QSize(300, 500) << primary << QPoint(199, 4);
        QTest::newRow("above, at the right edge") << QRect(760, 560, 30, 20) << card << primary << QPoint(495, 358);
        const QRect second(800, 30, 1024, 738);
        QTest::newRow("area not at the origin: left edge")
            << QRect(805, 40, 40, 20) << card << second << QPoint(804, 61);
        QTest::newRow("area not at the origin: left and top")
            << QRect(900, 300, 100, 20) << QSize(300, 720) << second << QPoint(804, 34);
    }
    void placeAgainst()
    {
        QFETCH(QRect, word);
        QFETCH(QSize, card);
        QFETCH(QRect, available);
        QTEST(XPlatformTakeword::placeAgainst(word, card, available), "topLeft");
    }

    // The card is placed within the screen that holds the word box's centre,
    // or the primary screen when no screen does.
    void placementScreen_data()
    {
        QTest::addColumn<QRect>("word");
        QTest::addColumn<QString>("move");
        QTest::newRow("first screen, by its right edge") << QRect(740, 100, 50, 20) << "movePopup (495,121)";
        QTest::newRow("second screen, by its left edge") << QRect(805, 100, 50, 20) << "movePopup (804,121)";
        QTest::newRow("on no screen: primary") << QRect(100, 650, 50, 20) << "movePopup (4,448)";
    }
    void placementScreen()
    {
        QFETCH(QRect, word);
        QFETCH(QString, move);
        Host host;
        XPlatformTakeword route(&host);
        route.lookupAndShow("river", kPos, true, word);
        QCOMPARE(host.calls.size(), 2);
        QCOMPARE(host.calls.at(0), "lookupAndShow river (400,300) ocr=1 rect=" + capturetest::fmt(word) + " cb=1");
        QCOMPARE(host.calls.at(1), move);
    }

    // The browser route's show asks for a word of two letters once trimmed,
    // and a provider.
    void alternateShowNeedsWordAndProvider_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("provider");
        QTest::addColumn<bool>("shown");
        QTest::newRow("one letter") << "a" << true << false;
        QTest::newRow("one letter among blanks") << " a " << true << false;
        QTest::newRow("two letters") << "an" << true << true;
        QTest::newRow("no provider") << "river" << false << false;
    }
    void alternateShowNeedsWordAndProvider()
    {
        QFETCH(QString, word);
        QFETCH(bool, provider);
        QFETCH(bool, shown);
        Host host;
        host.hasDictionary = provider;
        XPlatformTakeword route(&host);
        route.lookupAndShow(word, kPos, false, QRect(300, 200, 100, 20));
        QCOMPARE(!host.calls.isEmpty(), shown);
    }
};

// Two offscreen screens, so that the choice of screen shows.
int main(int argc, char** argv)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)
        || file.write("{\"screens\": [{\"name\": \"left\", \"x\": 0, \"y\": 0, \"width\": 800, \"height\": 600},"
                      " {\"name\": \"right\", \"x\": 800, \"y\": 0, \"width\": 1024, \"height\": 768}]}")
            < 0)
        return 1;
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    QGuiApplication app(argc, argv);
    TestTakewordCoordinator test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_takewordcoordinator.moc"
