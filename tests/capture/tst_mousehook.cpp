// The dwell trigger on a fake desktop whose pointer, clock and foreground
// window the test sets, plus one run against the real X pointer.
#include "capture/capturesession.h"
#include "capture/mousehook.h"
#include "platform/pointer.h"
#include "tests/capture/capturefakes.h"
#include "tests/support/desktopapps.h"

#include <QSignalSpy>
#include <QTest>

namespace {

struct FakeDesktop {
    QPoint pos {100, 100};
    quint64 now = 10000;
    quint64 foreground = 1;

    MouseHookEnvironment env()
    {
        MouseHookEnvironment e;
        e.pointerPosition = [this](QPoint* out) {
            *out = pos;
            return true;
        };
        e.tickCount = [this] { return now; };
        e.foregroundWindow = [this] { return foreground; };
        return e;
    }
};

QList<MouseHook::TrailSample> trail(const QList<QPoint>& points)
{
    QList<MouseHook::TrailSample> out;
    quint64 t = 0;
    for (const QPoint& p : points)
        out.append({p.x(), p.y(), t += 20});
    return out;
}

// Counts the timer and socket wake-ups of an object and its children.
class WakeCounter : public QObject {
public:
    explicit WakeCounter(QObject* watched)
        : m_watched(watched)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~WakeCounter() override { QCoreApplication::instance()->removeEventFilter(this); }

    int count = 0;

protected:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        if (event->type() == QEvent::Timer || event->type() == QEvent::SockAct) {
            for (QObject* o = target; o; o = o->parent()) {
                if (o == m_watched) {
                    ++count;
                    break;
                }
            }
        }
        return false;
    }

private:
    QObject* m_watched;
};

} // namespace

class TestMouseHook : public QObject {
    Q_OBJECT

private slots:
    // A resting pointer fires once the dwell has passed, then at most every
    // 250 ms (every second 150 ms poll).
    void dwellAndRefireGate()
    {
        FakeDesktop d;
        MouseHook hook(nullptr, d.env());
        QSignalSpy spy(&hook, &MouseHook::wordCaptureRequested);
        QVERIFY(hook.install());
        d.pos = QPoint(300, 200);
        hook.watchTick();
        for (int i = 0; i < 3; ++i) { // 150, 300, 450 ms
            d.now += 150;
            hook.poll();
        }
        QCOMPARE(spy.count(), 0);
        d.now += 150; // 600 ms
        hook.poll();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toPoint(), QPoint(300, 200));
        d.now += 150;
        hook.poll();
        QCOMPARE(spy.count(), 1);
        d.now += 150;
        hook.poll();
        QCOMPARE(spy.count(), 2);

        // One pixel restarts the dwell and clears the gate.
        d.pos = QPoint(301, 200);
        hook.watchTick();
        d.now += 499;
        hook.poll();
        QCOMPARE(spy.count(), 2);
        d.now += 1;
        hook.poll();
        QCOMPARE(spy.count(), 3);
    }

    // A new foreground window pauses requests for 700 ms and restarts the dwell.
    void foregroundChangePauses()
    {
        FakeDesktop d;
        MouseHook hook(nullptr, d.env());
        QSignalSpy spy(&hook, &MouseHook::wordCaptureRequested);
        QVERIFY(hook.install());
        d.foreground = 2;
        d.pos = QPoint(50, 60);
        hook.watchTick();
        d.now += 650;
        hook.poll();
        QCOMPARE(spy.count(), 0);
        d.now += 50; // 700 ms
        hook.poll();
        QCOMPARE(spy.count(), 1);
    }

    // Disarmed, nothing fires; re-armed, nothing fires until the pointer moves.
    void disarmForgetsTheDwell()
    {
        FakeDesktop d;
        MouseHook hook(nullptr, d.env());
        QSignalSpy spy(&hook, &MouseHook::wordCaptureRequested);
        QVERIFY(hook.install());
        d.pos = QPoint(10, 10);
        hook.watchTick();
        hook.setArmed(false);
        d.now += 2000;
        hook.poll();
        hook.setArmed(true);
        d.now += 2000;
        hook.poll();
        QCOMPARE(spy.count(), 0);
        d.pos = QPoint(12, 10);
        hook.watchTick();
        d.now += 500;
        hook.poll();
        QCOMPARE(spy.count(), 1);
    }

    void noDesktopNoInstall()
    {
        MouseHookEnvironment e;
        e.pointerPosition = [](QPoint*) { return false; };
        e.tickCount = [] { return quint64(1); };
        e.foregroundWindow = [] { return quint64(0); };
        MouseHook hook(nullptr, e);
        QTest::ignoreMessage(QtWarningMsg, "MouseHook: SetWindowsHookEx failed, error:1");
        QVERIFY(!hook.install());
        QSignalSpy spy(&hook, &MouseHook::wordCaptureRequested);
        hook.poll();
        QCOMPARE(spy.count(), 0);
    }

    void humanConfidence_data()
    {
        QTest::addColumn<QList<QPoint>>("points");
        QTest::addColumn<double>("expected");
        QTest::newRow("five samples") << QList<QPoint> {{0, 0}, {10, 0}, {0, 0}, {10, 0}, {0, 0}} << 1.0;
        QTest::newRow("straight line") << QList<QPoint> {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}, {50, 0}}
                                       << 1.0;
        // Zig-zag whose last four turns are all 160 degrees.
        QList<QPoint> zigzag;
        const double a = qDegreesToRadians(10.0);
        for (int i = 0; i < 6; ++i)
            zigzag << QPoint(qRound(100 * std::cos(a) * (i % 2)), qRound(100 * std::sin(a) * i));
        QTest::newRow("zig-zag 160") << zigzag << 0.0;
        // Right angles and an 85 degree turn: the smallest turn decides.
        QTest::newRow("smallest 85") << QList<
            QPoint> {{0, 0},
                     {0, 100},
                     {100, 100},
                     {100, 0},
                     {0, 0},
                     {qRound(-100 * std::cos(qDegreesToRadians(85.0))), qRound(100 * std::sin(qDegreesToRadians(85.0)))}}
                                     << 0.5;
        QTest::newRow("standing still") << QList<QPoint>(8, QPoint(5, 5)) << 1.0;
    }
    void humanConfidence()
    {
        QFETCH(QList<QPoint>, points);
        QFETCH(double, expected);
        QVERIFY2(qAbs(MouseHook::confidenceFromTrail(trail(points)) - expected) < 0.02,
                 qPrintable(QString::number(MouseHook::confidenceFromTrail(trail(points)))));
    }

    // On the real desktop a warped pointer (no motion event) is seen and
    // fires at its new place.
    void realPointerWarp()
    {
        if (!desktoptest::sessionAvailable())
            QSKIP("needs the desktop test session (scripts/services/xserver.sh)");
        MouseHook hook;
        QSignalSpy spy(&hook, &MouseHook::wordCaptureRequested);
        QVERIFY(hook.install());
        QVERIFY(desktoptest::movePointer(417, 333));
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     hook.poll();
                                     return !spy.isEmpty();
                                 })(),
                                 5000);
        QCOMPARE(spy.last().at(0).toPoint(), QPoint(417, 333));
        hook.uninstall();
    }

    // A pointer moved as a mouse moves it (motion events, here XTest) wakes
    // the watch at once: with the warp poll an hour apart, the move is seen
    // and the dwell fires at the new place.
    void motionEventsWakeTheWatch()
    {
        if (!desktoptest::sessionAvailable())
            QSKIP("needs the desktop test session (scripts/services/xserver.sh)");
        QVERIFY(desktoptest::movePointer(300, 300));
        MouseHook hook;
        hook.warpPollMs = 3600000;
        QSignalSpy spy(&hook, &MouseHook::wordCaptureRequested);
        QVERIFY(hook.install());
        QVERIFY(hook.hasMotionEvents());
        for (const QPoint step : {QPoint(30, 0), QPoint(0, 25), QPoint(12, 9)}) {
            QVERIFY(desktoptest::run(QStringLiteral("xdotool"),
                                     {QStringLiteral("mousemove_relative"), QStringLiteral("--"),
                                      QString::number(step.x()), QString::number(step.y())}));
            QTest::qWait(30);
        }
        platform::Point now;
        QVERIFY(platform::pointerPosition(&now));
        QVERIFY(QPoint(now.x, now.y) != QPoint(300, 300));
        // Seen before anything polls.
        QTRY_VERIFY_WITH_TIMEOUT(
            !hook.trail().isEmpty() && hook.trail().last().x == now.x && hook.trail().last().y == now.y, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     hook.poll();
                                     return !spy.isEmpty();
                                 })(),
                                 5000);
        QCOMPARE(spy.last().at(0).toPoint(), QPoint(now.x, now.y));
    }

    // Capture off: nothing of the capture session wakes, neither a timer
    // nor a motion event, whatever the pointer does; back on, the trigger
    // runs again and a move made meanwhile counts.
    void nothingWakesWhileCaptureIsOff()
    {
        if (!desktoptest::sessionAvailable())
            QSKIP("needs the desktop test session (scripts/services/xserver.sh)");
        QVERIFY(desktoptest::movePointer(200, 200));
        capturetest::Host host;
        host.enabled = false;
        capture::CaptureSession session(&host);
        WakeCounter wakes(&session);
        QVERIFY(desktoptest::movePointer(260, 240));
        for (int i = 0; i < 3; ++i) {
            QVERIFY(desktoptest::run(QStringLiteral("xdotool"),
                                     {QStringLiteral("mousemove_relative"), QStringLiteral("--"),
                                      QStringLiteral("7"), QStringLiteral("5")}));
            QTest::qWait(100);
        }
        QTest::qWait(1300); // past the warp poll
        QCOMPARE(wakes.count, 0);

        QSignalSpy spy(session.mouseHook(), &MouseHook::wordCaptureRequested);
        host.enabled = true;
        session.setCaptureEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 5000);
        QCOMPARE(spy.first().at(0).toPoint(), QPoint(281, 255));
        QVERIFY(wakes.count > 0);
        session.setCaptureEnabled(false);
    }
};

QTEST_GUILESS_MAIN(TestMouseHook)
#include "tst_mousehook.moc"
