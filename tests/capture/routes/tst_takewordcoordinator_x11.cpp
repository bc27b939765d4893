// A capture point over the hub's own window starts no window capture, on
// either route, while other windows and the bare desktop do. The hub window
// is a real top-level window on the test desktop (with a native child), and
// the window queries go to the X server.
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
    }

    void ownWindow_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("browser");
        QTest::addColumn<bool>("captures");
        for (const bool browser : {false, true}) {
            const char* route = browser ? ", browser" : "";
            QTest::addRow("hub window%s", route) << 0 << browser << false;
            QTest::addRow("native child of the hub%s", route) << 1 << browser << false;
            QTest::addRow("another window%s", route) << 2 << browser << true;
            QTest::addRow("bare desktop%s", route) << 3 << browser << true;
        }
    }
    void ownWindow()
    {
        QFETCH(int, target);
        QFETCH(bool, browser);
        QFETCH(bool, captures);
        const QRect desktop = QGuiApplication::primaryScreen()->geometry();
        const QPoint points[] = {
            desktoptest::App::rectOf(platform::WindowId(m_hub.winId())).bottomRight() - QPoint(10, 10),
            desktoptest::App::rectOf(platform::WindowId(m_child->winId())).center(),
            desktoptest::App::rectOf(platform::WindowId(m_other.winId())).center(),
            desktop.bottomRight() - QPoint(20, 60),
        };
        const QPoint pos = points[target];
        if (target == 3)
            QCOMPARE(platform::windowAtPoint({pos.x(), pos.y()}), platform::WindowId(0));

        Host host;
        host.ownWindow = quint64(m_hub.winId());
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

private:
    QWidget m_hub;
    QWidget* m_child = nullptr;
    QWidget m_other;
};

QTEST_MAIN(TestTakewordCoordinatorX11)
#include "tst_takewordcoordinator_x11.moc"
