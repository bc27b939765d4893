// The slider puzzle's geometry, dragging, tolerance and painting, driven with
// mouse events in widget coordinates.
#include "ui/challenge/slidercaptcha.h"

#include <QPushButton>
#include <QtTest>

using ui::SliderCaptcha;

namespace {

// On the handle's row, inside the band a press must hit.
constexpr int kRow = 78;

// Builds a mouse event at the widget-local point, with the global position mapped from it, and
// delivers it synchronously with sendEvent. The widget's handler has therefore run by the time
// this returns, so a test can check handleX() or a pixel straight after the call.
void send(QWidget* w, QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

void press(QWidget* w, const QPoint& at)
{
    // The button that changed is always LeftButton, while `buttons` is the state after the event:
    // held for a press or a move.
    send(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
}
void move(QWidget* w, const QPoint& at)
{
    send(w, QEvent::MouseMove, at, Qt::LeftButton);
}
void release(QWidget* w, const QPoint& at)
{
    // After a release no button is held any more, so the state is NoButton even though the event
    // still names LeftButton.
    send(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// Grabs the handle where it is and drops it at x.
void dragTo(SliderCaptcha& c, int x)
{
    // The press lands exactly on the handle's current x, so the grab offset is zero and a
    // successful drag leaves the handle at x.
    press(&c, QPoint(c.handleX(), kRow));
    move(&c, QPoint(x, kRow));
    release(&c, QPoint(x, kRow));
}

QColor pixel(QWidget& w, int x, int y)
{
    // grab() repaints the whole widget into a pixmap, so each call reflects the state after the
    // events sent so far.
    return w.grab().toImage().pixelColor(x, y);
}

} // namespace

class TstSliderCaptcha : public QObject {
    Q_OBJECT
private slots:
    void construction()
    {
        SliderCaptcha c;
        // Equal minimum and maximum sizes mean the widget cannot be resized.
        QCOMPARE(c.size(), QSize(300, 140));
        QCOMPARE(c.minimumSize(), c.maximumSize());
        // A track width of 260 starting at handle x 20 makes the track span 20 to 280, the same
        // range isOnTrack accepts.
        QCOMPARE(c.trackWidth(), 260);
        QCOMPARE(c.handleX(), 20);
        QCOMPARE(c.tolerance(), 12);
        // The default target is only checked to lie in [80, 259], so the test does not depend on
        // its exact value.
        QVERIFY(c.targetX() >= 80 && c.targetX() <= 259);
        QVERIFY(c.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(c.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(c.windowType(), Qt::Dialog);
        QCOMPARE(c.windowModality(), Qt::ApplicationModal);
        QVERIFY(!c.isSolved());
    }

    void tolerance_data()
    {
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<int>("dropAt");
        QTest::addColumn<bool>("solved");
        // With target 150 and tolerance 12, drops from 150 − 12 = 138 to 150 + 12 = 162 inclusive
        // solve the puzzle, and 137 and 163 fall just outside. With tolerance 3, 147 is exactly at
        // the edge and 154 is 4 away.
        QTest::newRow("on the gap") << 12 << 150 << true;
        QTest::newRow("left edge of the tolerance") << 12 << 138 << true;
        QTest::newRow("right edge of the tolerance") << 12 << 162 << true;
        QTest::newRow("one short") << 12 << 137 << false;
        QTest::newRow("one past") << 12 << 163 << false;
        QTest::newRow("narrow tolerance, near miss") << 3 << 154 << false;
        QTest::newRow("narrow tolerance, hit") << 3 << 147 << true;
    }
    void tolerance()
    {
        QFETCH(int, tolerance);
        QFETCH(int, dropAt);
        QFETCH(bool, solved);
        SliderCaptcha c;
        c.setTarget(150, tolerance);
        QSignalSpy solvedSpy(&c, &SliderCaptcha::solved);
        dragTo(c, dropAt);
        QCOMPARE(c.handleX(), dropAt); // a miss leaves the handle where it fell
        QCOMPARE(c.isSolved(), solved);
        // A hit emits solved exactly once, and a miss emits nothing.
        QCOMPARE(solvedSpy.size(), solved ? 1 : 0);
    }

    // Where a press grabs the handle (at 20 until it moves).
    void grab_data()
    {
        QTest::addColumn<QPoint>("pressAt");
        QTest::addColumn<bool>("grabs");
        // The rows bound the grab area at 18 pixels either side of the handle centre (20, 78): x
        // from 2 to 38 and y from 60 to 96. 39, 59 and 97 each lie 19 away.
        QTest::newRow("centre") << QPoint(20, 78) << true;
        QTest::newRow("reach left, bottom of the band") << QPoint(2, 96) << true;
        QTest::newRow("reach right, top of the band") << QPoint(38, 60) << true;
        QTest::newRow("one past the reach") << QPoint(39, 78) << false;
        QTest::newRow("above the band") << QPoint(20, 59) << false;
        QTest::newRow("below the band") << QPoint(20, 97) << false;
    }
    void grab()
    {
        QFETCH(QPoint, pressAt);
        QFETCH(bool, grabs);
        SliderCaptcha c;
        // Target 200 keeps every possible landing spot (120 or 20) outside the tolerance, so the
        // handle is never locked in place.
        c.setTarget(200, 12);
        press(&c, pressAt);
        // For example, a press at x 2 is 18 left of the centre; moving the press point to 102 puts
        // the handle at 102 + 18 = 120.
        move(&c, pressAt + QPoint(100, 0));
        release(&c, pressAt + QPoint(100, 0));
        // The handle keeps the distance at which it was grabbed.
        QCOMPARE(c.handleX(), grabs ? 120 : 20);
    }

    void handleStaysOnTheTrack_data()
    {
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("handle");
        // The handle is clamped to the track, 20 to 280: 900 stops at 280 and −300 stops at 20.
        QTest::newRow("far right") << 900 << 280;
        QTest::newRow("far left") << -300 << 20;
        QTest::newRow("inside") << 101 << 101;
    }
    void handleStaysOnTheTrack()
    {
        QFETCH(int, to);
        QFETCH(int, handle);
        SliderCaptcha c;
        // With target 266 and tolerance 2, none of the landing spots (280, 20 or 101) solves the
        // puzzle.
        c.setTarget(266, 2);
        press(&c, QPoint(20, kRow));
        move(&c, QPoint(to, kRow));
        // The check runs before the release, so the clamping applies while dragging and not only
        // on the drop.
        QCOMPARE(c.handleX(), handle);
        release(&c, QPoint(to, kRow));
    }

    // A miss leaves the puzzle open; once solved, the handle no longer moves
    // and `solved` is not sent again.
    void retryThenSolvedOnce()
    {
        SliderCaptcha c;
        c.setTarget(200, 12);
        QSignalSpy solved(&c, &SliderCaptcha::solved);
        // 100 is 100 away from 200, so this is a miss and the puzzle stays open.
        dragTo(c, 100);
        QVERIFY(!c.isSolved());
        // 205 is within 12 of 200, so this drag solves the puzzle.
        dragTo(c, 205);
        QVERIFY(c.isSolved());
        // This drag presses at handleX(), 205, so it would grab the handle if the solved puzzle
        // still accepted drags.
        dragTo(c, 60);
        QCOMPARE(c.handleX(), 205);
        QCOMPARE(solved.size(), 1);
    }

    void isOnTrack_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<bool>("onTrack");
        // The bounds are inclusive at both ends, 20 and 280. 0 is rejected like any other value
        // off the track.
        QTest::newRow("before the start") << 19 << false;
        QTest::newRow("start") << 20 << true;
        QTest::newRow("end") << 280 << true;
        QTest::newRow("past the end") << 281 << false;
        QTest::newRow("missing (0)") << 0 << false;
    }
    void isOnTrack()
    {
        QFETCH(int, x);
        QFETCH(bool, onTrack);
        QCOMPARE(SliderCaptcha::isOnTrack(x), onTrack);
    }

    // Track, gap, progress and handle in their colours; the handle turns
    // green at the moment it is solved.
    void painting()
    {
        SliderCaptcha c;
        c.setTarget(200, 12);
        // The points sampled are: the track on the handle row at x 250, the gap six pixels above
        // that row at the target x 200, and the handle centre at x 20.
        QCOMPARE(pixel(c, 250, 78), QColor(200, 200, 200)); // track
        QCOMPARE(pixel(c, 200, 72), QColor(120, 170, 255)); // gap
        QCOMPARE(pixel(c, 20, 80), QColor(Qt::white)); // handle
        press(&c, QPoint(20, kRow));
        move(&c, QPoint(120, kRow));
        // With the handle at 120, x 60 lies between the track start and the handle, so it shows
        // the progress fill.
        QCOMPARE(pixel(c, 60, 72), QColor(90, 180, 120)); // progress
        QCOMPARE(pixel(c, 120, 80), QColor(Qt::white));
        move(&c, QPoint(200, kRow));
        release(&c, QPoint(200, kRow));
        // Dropping exactly on the target, 200, solves the puzzle, so the handle is painted in the
        // solved colour where it lies.
        QCOMPARE(pixel(c, 200, 80), QColor(60, 200, 90));
    }

    void giveUp_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Esc") << true;
        QTest::newRow("取消") << false;
    }
    void giveUp()
    {
        QFETCH(bool, byKey);
        SliderCaptcha c;
        QSignalSpy cancelled(&c, &SliderCaptcha::cancelled);
        // The button is found by its object name, and then its visible label is checked
        // separately.
        auto* button = c.findChild<QPushButton*>(QStringLiteral("sliderCancel"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("取消"));
        // keyClick sends both the press and the release of Escape directly to the widget. The else
        // branch clicks the cancel button instead.
        if (byKey)
            QTest::keyClick(&c, Qt::Key_Escape);
        else
            button->click();
        // Either way of giving up emits cancelled exactly once and leaves the puzzle unsolved.
        QCOMPARE(cancelled.size(), 1);
        QVERIFY(!c.isSolved());
    }
};

// QTEST_MAIN creates the application and runs every private slot. The .moc include is needed
// because a Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TstSliderCaptcha)
#include "tst_slidercaptcha.moc"
