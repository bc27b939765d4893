/*
 * Drives OcrRoute against fakes. FakeScreen paints a grey, patterned picture of any requested area
 * and records it. FakeEngine reports the screen-space text lines that fall inside the last area
 * captured on the same thread, as boxes in picture pixels, so each test sets what every scan stage
 * finds. Pure helpers (fingerprint distance, word choice, region growth, line splitting) are
 * called directly; the rest runs through runOcrDefault, runOcrStage, startWindowCapture,
 * cacheUsable and popupRun, then inspects the fake host's lookups and stable state, the recorded
 * areas and picture sizes, and the take-word log. A settable clock in milliseconds drives every
 * timing rule.
 */
#include "capture/ocr/ocrengine.h"
#include "capture/routes/ocrroute.h"
#include "core/takewordlog.h"
#include "platform/threadpriority.h"
#include "tests/capture/capturefakes.h"

#include <QMutex>
#include <QPainter>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

// The route against a fake screen: text lines at screen positions that the
// fake engine "reads" from whatever area was captured, so the test controls
// what each stage sees. The real engine and capture are tested elsewhere.
namespace {

// Used from the test thread and from stage tasks on worker threads; capture and the engine touch
// its fields only while holding mutex.
struct FakeScreen {
    QMutex mutex;
    QList<OcrItem> lines; // screen pixels
    QList<QRect> captures; // areas asked for
    QList<QSize> recognized; // picture sizes the engine got
    // Keyed by thread, so the engine running in the same task finds which screen area its picture
    // shows.
    QHash<QThread*, QRect> lastArea; // per stage task
    int shade = 200; // changes the fingerprint
    QRect blot; // a black area on the screen
    bool nullCapture = false;
    // When set, the first gatedCaptures captures block on this semaphore until the test releases
    // it.
    QSemaphore* captureGate = nullptr;
    int gatedCaptures = 0; // how many captures wait on the gate

    QImage capture(const QRect& area)
    {
        QSemaphore* gate = nullptr;
        {
            QMutexLocker lock(&mutex);
            captures << area;
            lastArea[QThread::currentThread()] = area;
            // The slot is claimed under the lock so each gated capture takes exactly one, and the
            // wait happens after unlocking so other captures and the engine are not held up
            // meanwhile.
            if (captureGate && gatedCaptures > 0) {
                --gatedCaptures;
                gate = captureGate;
            }
        }
        if (gate)
            gate->acquire();
        QMutexLocker lock(&mutex);
        // Read under the lock, so a test that sets nullCapture while a capture waits on the gate
        // makes that capture fail.
        if (nullCapture)
            return {};
        QImage img(area.size(), QImage::Format_ARGB32);
        img.fill(QColor(shade, shade, shade));
        // Something that varies with position, so fingerprints mean something.
        for (int y = 0; y < img.height(); y += 8)
            for (int x = (y / 8 % 2) * 8; x < img.width(); x += 16)
                for (int k = 0; k < 4 && x + k < img.width(); ++k)
                    img.setPixelColor(x + k, y, QColor(255 - shade, 0, 0));
        // blot is in screen coordinates; its overlap with the area is moved by -area.topLeft()
        // into picture pixels.
        if (blot.intersects(area)) {
            QPainter painter(&img);
            painter.fillRect(blot.intersected(area).translated(-area.topLeft()), Qt::black);
        }
        return img;
    }
};

// A fake engine: ready decides isReady, gate and gatedRuns hold back runs, and the two schedule
// fields record the thread's priority and background flag seen during the last run.
class FakeEngine : public OcrEngine {
public:
    explicit FakeEngine(FakeScreen* screen)
        : m_screen(screen)
    {
    }
    bool ready = true;
    QSemaphore* gate = nullptr;
    std::atomic<int> gatedRuns {0};
    std::atomic<int> priorityDuringRun {-100};
    std::atomic<bool> backgroundDuringRun {false};

    bool isReady() const override { return ready; }
    QList<OcrItem> recognize(const QImage& image) const override
    {
        // recognize is const but records the schedule seen, hence the cast.
        auto* self = const_cast<FakeEngine*>(this);
        const platform::ThreadSchedule schedule = platform::currentThreadSchedule();
        self->priorityDuringRun = schedule.priority;
        self->backgroundDuringRun = schedule.background;
        // fetch_sub returns the old count: with gatedRuns at 1 the first run sees 1 and waits,
        // later runs see 0 or less and go on.
        if (gate && self->gatedRuns.fetch_sub(1) > 0)
            gate->acquire();
        QMutexLocker lock(&m_screen->mutex);
        m_screen->recognized << image.size();
        // The area this thread captured last, so the picture can be mapped back to screen pixels.
        const QRect area = m_screen->lastArea.value(QThread::currentThread());
        // Picture width over area width: a 1600-px picture of an 800-px strip gives s = 2.
        const double s = double(image.width()) / double(area.width());
        QList<OcrItem> out;
        for (const OcrItem& line : m_screen->lines) {
            // A line partly inside the area is reported clipped to it, still with its whole text.
            const QRect seen = line.rect & area;
            if (seen.isEmpty())
                continue;
            const QRect r = seen.translated(-area.topLeft());
            out << OcrItem {
                line.text,
                QRect(qRound(r.x() * s), qRound(r.y() * s), qRound(r.width() * s), qRound(r.height() * s))};
        }
        return out;
    }

private:
    FakeScreen* m_screen;
};

using capturetest::Lookup;

// The take-word lines written since the last call, as "tag | detail".
QStringList takeLog()
{
    // Returns the take-word log lines not yet marked sent, with each line's leading part up to "]
    // " removed.
    const QList<QByteArray> raw = TakewordLog::unsentTail().split('\n');
    // Marking sent makes the next call return only newer lines.
    TakewordLog::markSent();
    QStringList out;
    for (const QByteArray& line : raw) {
        // Pieces without "] ", such as the empty one after the last newline, are dropped.
        const int cut = line.indexOf("] ");
        if (cut >= 0)
            out << QString::fromUtf8(line.mid(cut + 2));
    }
    return out;
}

bool hasLine(const QStringList& log, const QString& prefix)
{
    return std::any_of(log.begin(), log.end(), [&](const QString& l) { return l.startsWith(prefix); });
}

} // namespace

class TestOcrRoute : public QObject {
    Q_OBJECT

    FakeScreen* screen = nullptr;
    FakeEngine* engine = nullptr;
    capturetest::Host* host = nullptr;
    OcrRoute* route = nullptr;
    // Fake time in milliseconds, returned through host->clock; tests advance it by hand to cross
    // the route's time limits.
    qint64 now = 1000000;
    QTemporaryDir runtimeDir;

    // Waits up to 10 s for the current scan to end, which leaves room for the 8-s watchdog.
    void idle() { QTRY_VERIFY_WITH_TIMEOUT(!host->stable.ocrRunning, 10000); }

private slots:
    void initTestCase()
    {
        QVERIFY(runtimeDir.isValid());
        // Points XDG_RUNTIME_DIR at a fresh temporary directory for the whole test run.
        qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toUtf8());
    }

    void init()
    {
        screen = new FakeScreen;
        engine = new FakeEngine(screen);
        host = new capturetest::Host;
        host->cursor = QPoint();
        host->engine = engine;
        // Captures this, so the route reads whatever now holds at the moment it asks.
        host->clock = [this] { return now; };
        route = new OcrRoute(host);
        // Captures go to the fake screen; the 4000 x 3000 desktop cuts only regions near its left
        // or top edge.
        route->setCaptureFunction([s = screen](const QRect& r) { return s->capture(r); });
        route->setDesktopFunction([] { return QRect(0, 0, 4000, 3000); });
        // Drains log lines left from earlier tests so each test sees only its own.
        takeLog();
    }

    void cleanup()
    {
        // The route goes first: its destructor waits for running tasks, which still use host,
        // engine and screen.
        delete route;
        delete host;
        delete engine;
        delete screen;
    }

    // ------------------------------------------------------------ pure parts

    void fingerprintDistance_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("distance");
        QTest::newRow("equal") << "0101"
                               << "0101" << 0;
        QTest::newRow("two differ") << "0101"
                                    << "1100" << 2;
        // Two characters missing from the shorter string count as two differences.
        QTest::newRow("length difference counts") << "0101"
                                                  << "010111" << 2;
        // All four characters of the other string count when one string is empty.
        QTest::newRow("one empty") << ""
                                   << "0101" << 4;
        // Two rows exactly 99 and 100 apart out of 256.
        QTest::newRow("99 of 256") << QString(256, '1') << QString(99, '0') + QString(157, '1') << 99;
        QTest::newRow("100 of 256") << QString(256, '1') << QString(100, '0') + QString(156, '1') << 100;
    }
    void fingerprintDistance()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, distance);
        QCOMPARE(OcrRoute::fingerprintDistance(a, b), distance);
        // Checked both ways, so the distance must not depend on argument order.
        QCOMPARE(OcrRoute::fingerprintDistance(b, a), distance);
    }

    void chooseWord_data()
    {
        QTest::addColumn<QList<OcrItem>>("words");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QString>("chosen");
        // alpha spans x 100..149 and beta x 160..199, both on rows 100..115.
        const QList<OcrItem> row {{"alpha", {100, 100, 50, 16}}, {"beta", {160, 100, 40, 16}}};
        QTest::newRow("under the pointer") << row << QPoint(170, 108) << "beta";
        QTest::newRow("4 px left of a word: nearest") << row << QPoint(96, 108) << "alpha";
        // The pointer at x 156 is 32 px from alpha's centre x 124 and 23 px from beta's centre x
        // 179.
        QTest::newRow("between, nearer the second") << row << QPoint(156, 108) << "beta";
        // The words' centre row is 107.
        QTest::newRow("too far above") << row << QPoint(125, 107 - 5 * 16 - 1) << "";
        // Row 27 is exactly 80 px, five heights of 16, above the centre row 107; row 26 is one
        // more and chooses nothing.
        QTest::newRow("just within five heights") << row << QPoint(125, 107 - 5 * 16) << "alpha";
        QTest::newRow("score 40000 or more") << QList<OcrItem> {{"far", {0, 0, 40, 16}}} << QPoint(20020, 8) << "";
        // The centres lie at x 9 and x 49, so the pointer at x 29 is 20 px from both and the first
        // word listed wins.
        QTest::newRow("equal scores: first")
            << QList<OcrItem> {{"left", {0, 0, 20, 16}}, {"right", {40, 0, 20, 16}}} << QPoint(29, 8) << "left";
        QTest::newRow("empty list") << QList<OcrItem> {} << QPoint(0, 0) << "";
    }
    void chooseWord()
    {
        QFETCH(QList<OcrItem>, words);
        QFETCH(QPoint, pos);
        QFETCH(QString, chosen);
        const std::optional<OcrItem> got = OcrRoute::chooseWord(words, pos);
        QCOMPARE(got ? got->text : QString(), chosen);
    }

    void expandedRegion_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<QRect>("expected");
        // Stage-0 strip around (1000, 500).
        QTest::newRow("side") << 1 << QRect(100, 420, 1800, 160);
        // Widths and heights are centred on the pointer: width 1800 gives x 100..1899, height 160
        // gives y 420, 320 gives 340, and 520 gives 240.
        QTest::newRow("top or bottom") << 2 << QRect(600, 340, 800, 320);
        QTest::newRow("both") << 3 << QRect(100, 240, 1800, 520);
    }
    void expandedRegion()
    {
        QFETCH(int, flags);
        QFETCH(QRect, expected);
        QCOMPARE(OcrRoute::expandedRegion(QRect(600, 400, 800, 200), QPoint(1000, 500), flags), expected);
    }

    void wordsOfLines()
    {
        // A 150 x 15 line on the screen (300 x 30 in a picture at scale 2):
        // each word gets the line's width in proportion to its characters.
        const QList<OcrItem> lines {{"git status  now", {40, 20, 300, 30}}, {"a", {0, 100, 20, 30}}};
        // At scale 2 the line's picture box (40,20 300x30) becomes screen (1020,510 150x15); its
        // 15 characters get 10 px each, so "status" starts at character 4 (x 1060) and "now" at
        // character 12 (x 1140).
        const OcrScanResult r
            = OcrRoute::wordsOfLines(lines, QRect(1000, 500, 800, 200), QPoint(1000, 500), 2.0, QPoint(1030, 517));
        // Only three words: the one-letter line yields none but still counts toward the clip
        // flags.
        QCOMPARE(r.words.size(), 3);
        QCOMPARE(r.words[0].text, QString("git"));
        QCOMPARE(r.words[0].rect, QRect(1020, 510, 30, 15));
        QCOMPARE(r.words[1].rect, QRect(1020 + 40, 510, 60, 15));
        QCOMPARE(r.words[2].rect, QRect(1020 + 120, 510, 30, 15));
        // The pointer (1030,517) lies in the "git" box x 1020..1049, y 510..524.
        QVERIFY(r.hit);
        QCOMPARE(r.clipFlags, 1); // the one-letter line touches the left edge
        QVERIFY(r.clippedNonCaps);
    }

    void clipFlagsAndCapitals_data()
    {
        QTest::addColumn<QRect>("line");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("nonCaps");
        const QRect region(0, 0, 800, 200);
        QTest::newRow("inside") << QRect(100, 50, 200, 20) << "inner words" << 0 << false;
        QTest::newRow("6 px from the left") << QRect(6, 50, 200, 20) << "inner words" << 1 << true;
        // A line within 6 px of the region's left edge counts as clipped; at 7 px it does not.
        QTest::newRow("7 px from the left") << QRect(7, 50, 200, 20) << "inner words" << 0 << false;
        // Its right edge x 794 is 6 px short of the region's width 800.
        QTest::newRow("at the right") << QRect(600, 50, 194, 20) << "tail" << 1 << true;
        // Text in capitals clipped at a side sets the flag but not clippedNonCaps.
        QTest::newRow("capitals at the right") << QRect(600, 50, 194, 20) << "NASA ESA" << 1 << false;
        // A clip at the top sets flag 2 but not clippedNonCaps, although the text is lower case.
        QTest::newRow("at the top") << QRect(100, 3, 200, 20) << "top line" << 2 << false;
        // Touching left and bottom (180 + 20 = 200) sets both flags.
        QTest::newRow("corner") << QRect(0, 180, 200, 20) << "corner" << 3 << true;
    }
    void clipFlagsAndCapitals()
    {
        QFETCH(QRect, line);
        QFETCH(QString, text);
        QFETCH(int, flags);
        QFETCH(bool, nonCaps);
        const OcrScanResult r
            = OcrRoute::wordsOfLines({{text, line}}, QRect(0, 0, 800, 200), QPoint(0, 0), 1.0, QPoint(400, 100));
        QCOMPARE(r.clipFlags, flags);
        QCOMPARE(r.clippedNonCaps, nonCaps);
    }

    // ------------------------------------------------------------ stages

    void stage0HitShowsWord()
    {
        host->cursor = QPoint(1030, 510);
        screen->lines = {{"hello world", {1000, 500, 110, 16}}};
        // ocrBusyChanged is expected twice: true when the run starts, false when it ends.
        QSignalSpy busy(route, &OcrRoute::ocrBusyChanged);
        route->runOcrDefault(QPoint(1030, 510));
        QVERIFY(host->stable.ocrRunning);
        idle();
        QCOMPARE(busy.size(), 2);
        QCOMPARE(busy[0][0].toBool(), true);
        QCOMPARE(busy[1][0].toBool(), false);
        // Stage 0 reads an 800 x 200 strip centred on the pointer: 1030 - 400 and 510 - 100.
        QCOMPARE(screen->captures, QList<QRect> {QRect(630, 410, 800, 200)});
        QCOMPARE(screen->recognized, QList<QSize> {QSize(1600, 400)}); // doubled strip
        QCOMPARE(host->lookups.size(), 1);
        const Lookup l = host->lookups.first();
        QCOMPARE(l.word, QString("hello"));
        QVERIFY(l.fromOcr);
        QVERIFY(!l.alternate);
        // 11 characters across 110 px give 10 px each, so "hello" is 50 px wide and holds the
        // pointer.
        QCOMPARE(l.rect, QRect(1000, 500, 50, 16)); // the word's box holds the pointer
        QCOMPARE(l.pos, *host->cursor);
        const QStringList log = takeLog();
        QVERIFY(log.contains("ocr:scanned | stage=0 rect=(630,410 800x200) words=2"));
        QVERIFY(log.contains("ocr:word | #0 'hello' rect=(1000,500 50x16) hitCursor=1"));
        QVERIFY(log.contains("ocr:popup | hello"));
        QVERIFY(log.contains("ocr:anchor | word='hello' cursor=(1030,510) boxValid=1 boxContains=1"));
        QVERIFY(host->stable.hasCache);
        // The cache stays valid 30000 ms from the scan's clock value.
        QCOMPARE(host->stable.cacheValidUntil, now + 30000);
        QCOMPARE(host->stable.cachedRegion, QRect(630, 410, 800, 200));
        QCOMPARE(host->stable.cachedFingerprint.size(), 256);
    }

    void noTextEscalatesOnce()
    {
        // Stage 0 takes (600,400 800x200), which holds no lines.
        route->runOcrDefault(QPoint(1000, 500));
        QTRY_COMPARE_WITH_TIMEOUT(screen->captures.size(), 2, 5000);
        idle();
        // Stage 1 reads 1000 x 520 centred on the same point: 1000 - 500 and 500 - 260.
        QCOMPARE(screen->captures[1], QRect(500, 240, 1000, 520));
        QCOMPARE(screen->recognized[1], QSize(1000, 520)); // not scaled
        const QStringList log = takeLog();
        QVERIFY(log.contains("ocr:empty | stage=0 no text boxes -> escalate to mid-window"));
        QVERIFY(log.contains("ocr:empty | stage=1 no text boxes"));
        QCOMPARE(screen->captures.size(), 2);
        QVERIFY(host->lookups.isEmpty());
    }

    void missOnStripEscalates()
    {
        // Words in the strip, none near the pointer, none at the strip's sides.
        screen->lines = {{"far away", {1200, 560, 80, 16}}, {"target", {1100, 700, 60, 16}}};
        // The host's cursor differs from the point given to the run.
        host->cursor = QPoint(1120, 708);
        // The stage-0 strip (720,500 800x200) covers rows 500..699: "far away" is inside, away
        // from both sides, and "target" at row 700 is just below it.
        route->runOcrDefault(QPoint(1120, 600));
        QTRY_COMPARE_WITH_TIMEOUT(screen->captures.size(), 2, 5000);
        idle();
        const QStringList log = takeLog();
        // The stage-1 region is centred on the requested point (1120,600).
        QVERIFY(log.contains("ocr:stage0-miss | words=2 but cursor miss -> escalate stage1 (620,340 1000x520)"));
        QVERIFY(log.contains("ocr:scanned-no-hit | cursor not on any word this scan"));
        QVERIFY(host->lookups.isEmpty());
        QVERIFY(host->stable.hasCache); // the stage-1 scan is kept
    }

    void clippedLowerCaseExpands()
    {
        // A lower-case line runs past the strip's right border: read wider
        // instead of taller, and only once.
        screen->lines = {{"a long line of text running far to the right", {1100, 492, 900, 16}}};
        // The strip (600,430 800x200) ends at x 1399, but the lower-case line runs to 1999, so it
        // is clipped at the right side.
        const QPoint pos(1000, 530);
        route->runOcrDefault(pos);
        QTRY_COMPARE_WITH_TIMEOUT(screen->captures.size(), 2, 5000);
        idle();
        // The wider region is centred on pos: 1000 - 900 and 530 - 80.
        QCOMPARE(screen->captures[1], QRect(100, 450, 1800, 160));
        // Scaled by 1600 / 1800, the height 160 becomes 142.2, which rounds to 142.
        QCOMPARE(screen->recognized[1], QSize(1600, 142)); // longer side cut to 1600
        const QStringList log = takeLog();
        QVERIFY(log.contains("ocr:expand | clipped non-caps -> expand (100,450 1800x160)"));
        QVERIFY(hasLine(log, "ocr:scanned | stage=1 rect=(100,450 1800x160)"));
        QCOMPARE(screen->captures.size(), 2);
    }

    void regionCutToDesktop()
    {
        // Near the desktop's left edge the picture starts at x = 0; words
        // still land where they are on the screen.
        screen->lines = {{"edge word", {2, 100, 90, 16}}};
        host->cursor = QPoint(20, 108);
        // The centred strip would start at x -380; cut to the desktop it becomes (0,8 420x200).
        route->runOcrDefault(QPoint(20, 108));
        idle();
        QCOMPARE(screen->captures.first(), QRect(0, 8, 420, 200));
        QCOMPARE(host->lookups.size(), 1);
        QCOMPARE(host->lookups.first().word, QString("edge"));
        // Nine characters over 90 px give "edge" 40 px from x 2.
        QCOMPARE(host->lookups.first().rect, QRect(2, 100, 40, 16));
    }

    void engineUnavailable()
    {
        engine->ready = false;
        route->runOcrDefault(QPoint(100, 100));
        // Nothing starts: the run is never marked running and nothing is captured.
        QVERIFY(!host->stable.ocrRunning);
        QVERIFY(takeLog().contains("ocr:engine-unavailable | ocr engine not loaded"));
        QVERIFY(screen->captures.isEmpty());
    }

    void captureFailure()
    {
        screen->nullCapture = true;
        route->runOcrDefault(QPoint(100, 100));
        idle();
        QVERIFY(takeLog().contains("ocr:capture-fail | stage=0 null"));
    }

    void stageRunsBelowNormalPriority()
    {
        // The test thread's priority, taken as the normal level to compare against.
        const int normal = platform::currentThreadPriority();
        screen->lines = {{"word", {100, 100, 40, 16}}};
        route->runOcrDefault(QPoint(110, 108));
        idle();
        // A higher nice value where it can be undone, else a batch policy.
        QVERIFY(engine->priorityDuringRun > normal || engine->backgroundDuringRun);
    }

    // ------------------------------------------------------------ window capture

    void windowCaptureDebounce_data()
    {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QPoint>("cursorAfter");
        QTest::addColumn<QString>("outcome");
        // The 1000 x 600 window is read whole as stage 99; the 1300 x 800 one goes to a stage-0
        // strip centred on the pointer, (100,200 800x200).
        QTest::newRow("small window read whole") << QRect(200, 100, 1000, 600) << QPoint(500, 300) << "stage99";
        QTest::newRow("1300x800 read by stage 0") << QRect(0, 0, 1300, 800) << QPoint(500, 300) << "stage0";
        // The window's left edge is x 200: x 160 lies 40 px outside it and is still read, x 159
        // lies 41 px outside and is skipped.
        QTest::newRow("moved 40 px outside: still read")
            << QRect(200, 100, 1000, 600) << QPoint(160, 300) << "stage99";
        QTest::newRow("moved 41 px outside: skipped") << QRect(200, 100, 1000, 600) << QPoint(159, 300) << "skip";
        // A window 79 px wide or 39 px high arms nothing, and neither does no window.
        QTest::newRow("79 px wide: ignored") << QRect(200, 100, 79, 600) << QPoint(220, 300) << "none";
        QTest::newRow("39 px high: ignored") << QRect(200, 100, 300, 39) << QPoint(220, 110) << "none";
        QTest::newRow("no window") << QRect() << QPoint(500, 300) << "none";
    }
    void windowCaptureDebounce()
    {
        QFETCH(QRect, window);
        QFETCH(QPoint, cursorAfter);
        QFETCH(QString, outcome);
        host->window = window;
        host->cursor = QPoint(500, 300);
        route->startWindowCapture(QPoint(500, 300));
        if (outcome == "none") {
            QVERIFY(!host->stable.captureArmed);
            // Waits 300 ms to show that no capture follows later.
            QTest::qWait(300);
            QVERIFY(screen->captures.isEmpty());
            return;
        }
        QVERIFY(host->stable.captureArmed);
        QCOMPARE(host->stable.pendingWindowRect, window);
        // The pointer moves while the capture is armed, before it fires.
        host->cursor = cursorAfter;
        QTRY_VERIFY_WITH_TIMEOUT(!host->stable.captureArmed, 2000);
        idle();
        QVERIFY(!host->stable.pendingWindowRect.isValid());
        const QStringList log = takeLog();
        if (outcome == "skip") {
            QVERIFY(log.contains("ocr:debounce-skip-moved | cursor left region, skip ocr"));
            QVERIFY(screen->captures.isEmpty());
        } else {
            QVERIFY(log.contains(QString("ocr:debounce-fire | full-region (%1,%2 %3x%4)")
                                     .arg(window.x())
                                     .arg(window.y())
                                     .arg(window.width())
                                     .arg(window.height())));
            QVERIFY(!screen->captures.isEmpty());
            // Stage-99 runs capture the window itself; stage-0 runs capture the strip.
            QCOMPARE(screen->captures.first(), outcome == "stage99" ? window : QRect(100, 200, 800, 200));
        }
    }

    void armedCaptureIsNotReplaced()
    {
        host->window = QRect(0, 0, 600, 400);
        host->cursor = QPoint(100, 100);
        route->startWindowCapture(QPoint(100, 100));
        host->window = QRect(0, 0, 700, 500);
        // A second start while one is armed must leave the first point and window in place.
        route->startWindowCapture(QPoint(120, 120));
        QCOMPARE(host->stable.pendingPos, QPoint(100, 100));
        QCOMPARE(host->stable.pendingWindowRect, QRect(0, 0, 600, 400));
        QTRY_VERIFY_WITH_TIMEOUT(!screen->captures.isEmpty(), 2000);
        idle();
        QCOMPARE(screen->captures.first(), QRect(0, 0, 600, 400));
    }

    void wholeWindowNeverEscalates()
    {
        host->window = QRect(200, 100, 1000, 600);
        host->cursor = QPoint(500, 300);
        route->startWindowCapture(QPoint(500, 300));
        QTRY_VERIFY_WITH_TIMEOUT(!screen->captures.isEmpty(), 2000);
        idle();
        // An extra 100 ms gives any later stage time to show up before the capture count is
        // checked.
        QTest::qWait(100);
        QCOMPARE(screen->captures.size(), 1);
        QVERIFY(takeLog().contains("ocr:empty | stage=99 no text boxes"));
    }

    // ------------------------------------------------------------ cache

    void cacheUse()
    {
        screen->lines = {{"cached words here", {1000, 500, 170, 16}}};
        host->cursor = QPoint(1010, 508);
        // The strip is (610,408 800x200); at 10 px per character "cached" spans x 1000..1059 and
        // "words" x 1070..1119.
        route->runOcrDefault(*host->cursor);
        idle();
        host->lookups.clear();
        const int captures = screen->captures.size();

        // Within 400 ms of the scan the fingerprint is not taken again.
        now += 100;
        std::optional<OcrItem> w = route->cacheUsable(QPoint(1075, 508));
        QVERIFY(w);
        QCOMPARE(w->text, QString("words"));
        QCOMPARE(screen->captures.size(), captures);

        // 6-pixel margin around a word.
        w = route->cacheUsable(QPoint(1000 - 6, 508));
        // x 994 lies 6 px before "cached" and still matches it; x 993 does not.
        QVERIFY(w);
        QCOMPARE(w->text, QString("cached"));
        QVERIFY(!route->cacheUsable(QPoint(1000 - 7, 508)));

        // After 400 ms: taken again, same screen, still valid.
        now += 400;
        // 500 ms after the scan the cached region is fingerprinted again; the screen is unchanged,
        // so it still matches.
        QVERIFY(route->cacheUsable(QPoint(1010, 508)));
        QCOMPARE(screen->captures.size(), captures + 1);
        QCOMPARE(screen->captures.last(), QRect(610, 408, 800, 200));

        // Outside the scanned region.
        QVERIFY(!route->cacheUsable(QPoint(200, 200)));

        // 30 s after the scan the cache is stale.
        now += 30000;
        // Now 30500 ms after the scan, past its validity of 30000 ms.
        QVERIFY(!route->cacheUsable(QPoint(1010, 508)));
    }

    void changedScreenInvalidatesCache()
    {
        screen->lines = {{"before change", {1000, 500, 130, 16}}};
        route->runOcrDefault(QPoint(1010, 508));
        idle();
        takeLog();
        screen->shade = 40; // the area looks different now
        now += 500;
        // The grey changed from 200 to 40, so the new fingerprint differs from the cached one.
        QVERIFY(!route->cacheUsable(QPoint(1010, 508)));
        QVERIFY(hasLine(takeLog(), "ocr:fp-invalid | dist="));
        // The result of that check is kept for 400 ms.
        screen->shade = 200;
        now += 100;
        QVERIFY(!route->cacheUsable(QPoint(1010, 508)));
        now += 400;
        // 500 ms after the failed check the region is fingerprinted again and matches the restored
        // screen.
        QVERIFY(route->cacheUsable(QPoint(1010, 508)));
    }

    // A pointer resting where a scan found no word repeats its request every
    // 300 ms: the area is read once while it looks the same, and again once
    // it changes or the pointer rests elsewhere.
    void restingOnAMissReadsOnce_data()
    {
        QTest::addColumn<QList<OcrItem>>("lines");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("blank window") << QList<OcrItem> {} << "ocr:empty | stage=99 no text boxes";
        QTest::newRow("words elsewhere") << QList<OcrItem> {{"far words", {900, 650, 120, 16}}}
                                         << "ocr:scanned-no-hit | cursor not on any word this scan";
    }
    void restingOnAMissReadsOnce()
    {
        QFETCH(QList<OcrItem>, lines);
        QFETCH(QString, outcome);
        screen->lines = lines;
        host->window = QRect(200, 100, 1000, 600);
        const QPoint rest(500, 300);
        host->cursor = rest;
        // Each dwell arms a capture at the point, waits for it to fire and finish, then moves the
        // clock 300 ms on.
        auto dwell = [&](const QPoint& at) {
            route->startWindowCapture(at);
            QTRY_VERIFY_WITH_TIMEOUT(!host->stable.captureArmed, 2000);
            idle();
            now += 300;
        };
        for (int k = 0; k < 10; ++k) // the region is looked at again meanwhile
            dwell(rest);
        // Ten dwells read the area only once; the later dwells capture it only for the
        // fingerprint.
        QCOMPARE(screen->recognized.size(), 1);
        QVERIFY(screen->captures.size() > 1);
        QCOMPARE(takeLog().count(outcome), 1);
        QVERIFY(host->lookups.isEmpty());

        // The window shows something else now: read again once the region
        // is looked at again.
        screen->blot = QRect(200, 100, 750, 600);
        // The count runs to kMissCheckMs / 300 inclusive, so the clock passes at least
        // kMissCheckMs and the changed area is checked again.
        for (qint64 k = 0; k <= OcrRoute::kMissCheckMs / 300; ++k)
            dwell(rest);
        QCOMPARE(screen->recognized.size(), 2);
        QVERIFY(hasLine(takeLog(), "ocr:fp-invalid | dist="));

        // Resting 30 px to the right is a new place, so the area is read again.
        dwell(rest + QPoint(30, 0));
        QCOMPARE(screen->recognized.size(), 3);
    }

    void popupCoversCachedRegion()
    {
        screen->lines = {{"covered text", {1000, 500, 120, 16}}};
        route->runOcrDefault(QPoint(1010, 508));
        idle();
        const int captures = screen->captures.size();
        screen->shade = 40;
        // A visible card lets the cached scan stay usable although the screen changed.
        host->cardVisible = true;
        now += 1000;
        QVERIFY(route->cacheUsable(QPoint(1010, 508)));
        // No new capture is taken for the fingerprint while the card is shown.
        QCOMPARE(screen->captures.size(), captures);
    }

    // ------------------------------------------------------------ runs and watchdog

    void watchdogAndGenerations()
    {
        QSemaphore gate;
        // Only the first engine run blocks on the gate.
        engine->gate = &gate;
        engine->gatedRuns = 1;
        screen->lines = {{"late words", {1000, 500, 100, 16}}};
        host->cursor = QPoint(1010, 508);
        QSignalSpy busy(route, &OcrRoute::ocrBusyChanged);
        route->runOcrDefault(*host->cursor);
        QVERIFY(host->stable.ocrRunning);

        // A second request while the first runs is dropped.
        route->runOcrStage(*host->cursor, QRect(0, 0, 100, 100), 1, false, false);
        QVERIFY(takeLog().contains("ocr:stage-skip | stage=1 still running"));

        // The watchdog frees the run after 8 s although the task still works.
        QTRY_VERIFY_WITH_TIMEOUT(!host->stable.ocrRunning, 12000);
        // The watchdog's end of the run emits ocrBusyChanged(false), the second of the two
        // signals.
        QCOMPARE(busy.size(), 2);

        // A newer run comes and goes (its area holds no text); then the old
        // one reports words: they are neither shown nor cached.
        route->runOcrStage(QPoint(10, 10), QRect(0, 0, 300, 100), 1, false, false);
        // This run's area (0,0 300x100) holds no line, so it ends empty at once.
        QVERIFY(host->stable.ocrRunning);
        idle();
        QVERIFY(takeLog().contains("ocr:empty | stage=1 no text boxes"));
        gate.release();
        // Releasing the gate lets the first run finish; waitForTasks and processEvents give
        // anything it reports a chance to arrive, and all of it must be dropped.
        route->waitForTasks();
        QCoreApplication::processEvents();
        QVERIFY(!host->stable.ocrRunning);
        QVERIFY(host->lookups.isEmpty());
        QVERIFY(!host->stable.hasCache);
        QVERIFY(!hasLine(takeLog(), "ocr:scanned"));
    }

    void lateCaptureFailureIgnored()
    {
        QSemaphore captureGate;
        screen->captureGate = &captureGate;
        screen->gatedCaptures = 1;
        // This run's capture blocks on captureGate until the watchdog has freed the run.
        route->runOcrStage(QPoint(10, 10), QRect(0, 0, 300, 100), 1, false, false);
        QTRY_VERIFY_WITH_TIMEOUT(!host->stable.ocrRunning, 12000); // watchdog
        // The next run is slow too; meanwhile the first capture fails.
        QSemaphore gate;
        engine->gate = &gate;
        engine->gatedRuns = 1;
        screen->gatedCaptures = 0;
        route->runOcrStage(QPoint(10, 10), QRect(0, 0, 300, 100), 1, false, false);
        // The second run's capture is done and its engine run now waits on gate.
        QTRY_COMPARE_WITH_TIMEOUT(screen->captures.size(), 2, 5000);
        {
            // Set under the mutex because the first run's capture reads nullCapture under it once
            // its gate opens.
            QMutexLocker lock(&screen->mutex);
            screen->nullCapture = true;
        }
        // The first run's capture now returns null, but its run is older than the one in progress.
        captureGate.release();
        QTest::qWait(200);
        QVERIFY(host->stable.ocrRunning); // the newer run is still on
        QVERIFY(!hasLine(takeLog(), "ocr:capture-fail"));
        gate.release();
        idle();
    }

    void routeGoneWhileStageRuns()
    {
        QSemaphore gate;
        engine->gate = &gate;
        engine->gatedRuns = 1;
        screen->lines = {{"never shown", {1000, 500, 100, 16}}};
        // The engine run blocks on gate while the route is deleted.
        route->runOcrDefault(QPoint(1010, 508));
        // The destructor waits for the task, which another thread lets go.
        QThreadPool::globalInstance()->start([&gate] {
            QThread::msleep(100);
            gate.release();
        });
        // The destructor blocks until the pool thread releases the gate and the task ends.
        delete route;
        route = nullptr;
        QCoreApplication::processEvents();
        QVERIFY(host->lookups.isEmpty());
        // A fresh route so cleanup has one to delete.
        route = new OcrRoute(host);
    }

    // ------------------------------------------------------------ popup

    void popupRun_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("alternate");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("accented word") << "café" << false << false << "ocr:skip-non-en | café";
        // 31 letters pass on the main route but are refused on the alternate route.
        QTest::newRow("31 letters, main route") << QString(30, 'a') + "b" << false << true << "ocr:popup-run";
        QTest::newRow("31 letters, browser route") << QString(30, 'a') + "b" << true << false << "ocr:skip-non-en";
        // An empty log line means no line is checked for this case.
        QTest::newRow("one letter") << "a" << false << false << "";
        // "Shown" is blocked by the earlier "shown" until now + 300, so case does not matter for
        // the cooldown.
        QTest::newRow("cooldown, other case") << "Shown" << false << false << "ocr:skipped-cooldown | Shown";
        QTest::newRow("browser route has no cooldown") << "shown" << true << true << "ocr:popup-run | shown";
    }
    void popupRun()
    {
        QFETCH(QString, word);
        QFETCH(bool, alternate);
        QFETCH(bool, shown);
        QFETCH(QString, logLine);
        host->stable.lastShownWord = "shown";
        // Blocks a repeat of "shown" for 300 ms from now.
        host->stable.repeatBlockedUntil = now + 300;
        host->cursor = QPoint(500, 500);
        route->popupRun(word, QRect(480, 490, 60, 20), alternate);
        QCOMPARE(host->lookups.size(), shown ? 1 : 0);
        if (shown) {
            QCOMPARE(host->lookups.first().alternate, alternate);
            QCOMPARE(host->lookups.first().rect, QRect(480, 490, 60, 20));
        }
        const QStringList log = takeLog();
        if (!logLine.isEmpty())
            QVERIFY2(hasLine(log, logLine), qPrintable(log.join('\n')));
        // On the alternate route the anchor line carries no cursor part.
        if (shown && alternate)
            QVERIFY(log.contains("ocr:anchor | word='shown' boxValid=1 boxContains=1"));
    }

    void popupAnchorFallsBackToPointerBox()
    {
        host->cursor = QPoint(500, 500);
        route->popupRun("table", QRect(600, 490, 60, 20), false);
        QCOMPARE(host->lookups.size(), 1);
        // The pointer (500,500) is not in the word box x 600..659, so the anchor is a 140 x 100
        // box centred on it: 500 - 70 and 500 - 50.
        QCOMPARE(host->lookups.first().rect, QRect(430, 450, 140, 100));
        QVERIFY(takeLog().contains("ocr:anchor | word='table' cursor=(500,500) boxValid=1 boxContains=0"));
        host->stable.lastShownWord = "table";
        // A block ending exactly at now no longer holds the word back.
        host->stable.repeatBlockedUntil = now; // block over
        // An invalid word rect still gives a lookup.
        route->popupRun("table", QRect(), false);
        QCOMPARE(host->lookups.size(), 2);
    }

    void browserInFrontUsesAlternateRoute()
    {
        // With a browser reported in front, the word found by the scan goes out through the
        // alternate route.
        host->browserTest = [] { return true; };
        host->cursor = QPoint(1030, 510);
        screen->lines = {{"browser text", {1000, 500, 120, 16}}};
        route->runOcrDefault(*host->cursor);
        idle();
        QCOMPARE(host->lookups.size(), 1);
        QVERIFY(host->lookups.first().alternate);
    }
};

QTEST_MAIN(TestOcrRoute)
#include "tst_ocrroute.moc"
