// The dwell trigger on a fake desktop whose pointer, clock and foreground
// window the test sets, plus one run against the real X pointer.
#include "capture/mousehook.h"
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
};

QTEST_GUILESS_MAIN(TestMouseHook)
#include "tst_mousehook.moc"
