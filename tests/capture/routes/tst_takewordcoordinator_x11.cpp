// A capture point over the hub's own window starts no window capture, on
// either route, while other windows and the bare desktop do; nor does a
// desktop notification while a tray message of the program may be showing.
// The hub window is a real top-level window on the test desktop (with a
// native child), and the window queries go to the X server.
#include "capture/routes/takewordcoordinator.h"
#include "tests/capture/capturefakes.h"
#include "tests/support/desktopapps.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QScreen>
#include <QTest>
#include <QWidget>

using capturetest::Host;

namespace {

// A top-level window at `where`, shown and placed, as the X server sees it.
bool showAt(QWidget& window, const QRect& where)
{
    window.setGeometry(where);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    return QTest::qWaitFor(
        [&] {
            const QRect r = desktoptest::App::rectOf(platform::WindowId(window.winId()));
            return r.contains(where.center());
        },
        10000);
}

} // namespace

class TestTakewordCoordinatorX11 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!desktoptest::sessionAvailable())
            QSKIP("needs the test desktop (X server and session bus)");
        QVERIFY(QGuiApplication::platformName() == QLatin1String("xcb"));
        m_hub.setWindowTitle(QStringLiteral("hub"));
        m_child = new QWidget(&m_hub);
        m_child->setAttribute(Qt::WA_NativeWindow);
        m_child->setGeometry(20, 20, 100, 60);
        QVERIFY(showAt(m_hub, QRect(60, 80, 300, 200)));
        QVERIFY(showAt(m_other, QRect(500, 80, 300, 200)));
        QVERIFY(m_child->winId() != m_hub.winId());
        // What a notification service shows: a window of the notification type.
        QVERIFY(showAt(m_notice, QRect(500, 400, 300, 120)));
        QVERIFY(desktoptest::run(QStringLiteral("xprop"),
                                 {QStringLiteral("-id"), QString::number(m_notice.winId()), QStringLiteral("-f"),
                                  QStringLiteral("_NET_WM_WINDOW_TYPE"), QStringLiteral("32a"),
                                  QStringLiteral("-set"), QStringLiteral("_NET_WM_WINDOW_TYPE"),
                                  QStringLiteral("_NET_WM_WINDOW_TYPE_NOTIFICATION")}));
    }

    void ownWindow_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("browser");
        QTest::addColumn<bool>("captures");
        QTest::addColumn<bool>("messageShowing");
        for (const bool browser : {false, true}) {
            const char* route = browser ? ", browser" : "";
            QTest::addRow("hub window%s", route) << 0 << browser << false << false;
            QTest::addRow("native child of the hub%s", route) << 1 << browser << false << false;
            QTest::addRow("another window%s", route) << 2 << browser << true << false;
            QTest::addRow("bare desktop%s", route) << 3 << browser << true << false;
            QTest::addRow("notification, no message of ours%s", route) << 4 << browser << true << false;
            QTest::addRow("notification while our message may show%s", route) << 4 << browser << false << true;
            QTest::addRow("another window while our message may show%s", route) << 2 << browser << true << true;
        }
    }
    void ownWindow()
    {
        QFETCH(int, target);
        QFETCH(bool, browser);
        QFETCH(bool, captures);
        QFETCH(bool, messageShowing);
        const QPoint pos = pointAt(target);
        if (target == 3)
            QCOMPARE(platform::windowAtPoint({pos.x(), pos.y()}), platform::WindowId(0));

        Host host;
        // The pointer rests where the request was made.
        host.cursor = pos;
        host.ownWindow = quint64(m_hub.winId());
        host.notificationShowing = messageShowing;
        TakewordCoordinator coordinator(&host);
        host.browserTest = [browser] { return browser; };
        coordinator.handleCapture(pos);
        const QString asked = "ocrCacheUsable " + capturetest::fmt(pos);
        QTRY_VERIFY(coordinator.findChildren<QFutureWatcher<QString>*>().isEmpty() && host.calls.contains(asked));
        QStringList expected {asked};
        if (captures)
            expected << "ocrStartWindowCapture " + capturetest::fmt(pos);
        QCOMPARE(host.calls, expected);
    }

    // Text that the accessibility bus reads over the program's own window is
    // not looked up either.
    void ownWindowText_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("shown");
        QTest::newRow("hub window") << 0 << false;
        QTest::newRow("another window") << 2 << true;
    }
    void ownWindowText()
    {
        QFETCH(int, target);
        QFETCH(bool, shown);
        Host host;
        const QPoint pos = pointAt(target);
        host.cursor = pos;
        host.ownWindow = quint64(m_hub.winId());
        host.source->setWord(QStringLiteral("spectator"));
        TakewordCoordinator coordinator(&host);
        coordinator.handleCapture(pos);
        QTRY_VERIFY(!host.source->readers().isEmpty()
                    && coordinator.findChildren<QFutureWatcher<QString>*>().isEmpty());
        QCOMPARE(host.lookups.size(), shown ? 1 : 0);
    }

private:
    QPoint pointAt(int target) const
    {
        const QRect desktop = QGuiApplication::primaryScreen()->geometry();
        const QPoint points[] = {
            desktoptest::App::rectOf(platform::WindowId(m_hub.winId())).bottomRight() - QPoint(10, 10),
            desktoptest::App::rectOf(platform::WindowId(m_child->winId())).center(),
            desktoptest::App::rectOf(platform::WindowId(m_other.winId())).center(),
            desktop.bottomRight() - QPoint(20, 60),
            desktoptest::App::rectOf(platform::WindowId(m_notice.winId())).center(),
        };
        return points[target];
    }

    QWidget m_hub;
    QWidget* m_child = nullptr;
    QWidget m_other;
    QWidget m_notice;
};

QTEST_MAIN(TestTakewordCoordinatorX11)
#include "tst_takewordcoordinator_x11.moc"
