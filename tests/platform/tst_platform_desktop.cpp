// The window, pointer and process services against a real X server with a
// window manager, using a GTK application started for the test.
#include "platform/pointer.h"
#include "platform/windows.h"
#include "tests/support/desktopapps.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TestPlatformDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!desktoptest::sessionAvailable())
            QSKIP("needs the desktop test session (scripts/services/xserver.sh)");
        QVERIFY(m_dir.isValid());
        const QString file = m_dir.filePath(QStringLiteral("text.txt"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Platform window probe\n");
        f.close();
        QVERIFY(m_yad.start(QStringLiteral("yad"),
                            {QStringLiteral("--text-info"), QStringLiteral("--filename=") + file,
                             QStringLiteral("--title=Probe"), QStringLiteral("--width=500"),
                             QStringLiteral("--height=300"), QStringLiteral("--no-buttons")}));
        m_window = m_yad.waitForForeground();
        QVERIFY2(m_window, "the GTK window never became the active window");
    }

    void tickCountIsMonotonicMilliseconds()
    {
        const std::uint64_t a = platform::tickCountMs();
        QTest::qWait(50);
        const std::uint64_t b = platform::tickCountMs();
        QVERIFY(b >= a + 40);
        QVERIFY(b < a + 5000);
    }

    // A warp (what xdotool mousemove does) produces no motion event, but the
    // position read sees it.
    void pointerPositionSeesWarpedPointer_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::newRow("middle") << 640 << 400;
        QTest::newRow("corner") << 0 << 0;
        QTest::newRow("far edge") << 1279 << 799;
    }
    void pointerPositionSeesWarpedPointer()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        QVERIFY(desktoptest::movePointer(x, y));
        platform::Point p;
        QTRY_VERIFY(platform::pointerPosition(&p) && p.x == x && p.y == y);
    }

    void foregroundWindowBelongsToTheApplication()
    {
        QCOMPARE(platform::foregroundWindow(), m_window);
        QCOMPARE(platform::windowProcessId(m_window), m_yad.pid());
        const std::string path = platform::foregroundProcessImagePath();
        QCOMPARE(QFileInfo(QString::fromStdString(path)).fileName(), QStringLiteral("yad"));
        QVERIFY(QFileInfo(QString::fromStdString(path)).isAbsolute());
        QCOMPARE(QString::fromStdString(platform::windowText(m_window)), QStringLiteral("Probe"));
    }

    void windowAtPointAndItsTopLevel()
    {
        platform::Rect client;
        QVERIFY(platform::windowRect(m_window, &client));
        QVERIFY(client.width >= 400 && client.height >= 200);
        const platform::Point inside {client.x + client.width / 2, client.y + client.height / 2};
        const platform::WindowId at = platform::windowAtPoint(inside);
        QVERIFY(at);
        // The top-level window is the window manager's frame around the
        // client: it contains the client's rectangle.
        const platform::WindowId top = platform::topLevelWindow(at);
        QCOMPARE(platform::topLevelWindow(m_window), top);
        QCOMPARE(platform::parentWindow(top), platform::WindowId(0));
        platform::Rect frame;
        QVERIFY(platform::windowRect(top, &frame));
        QVERIFY(frame.contains(inside));
        QVERIFY(frame.x <= client.x && frame.y <= client.y);
        QVERIFY(platform::windowVisible(top));
        // Through the frame the owner is still found.
        QCOMPARE(platform::windowProcessId(top), m_yad.pid());

        QVERIFY(platform::windowAtPoint({client.x + client.width + 200, 5}) != at);
    }

    // Without the window's own pid hint, the X server still knows the client
    // that made the window.
    void processIdWithoutPidHint()
    {
        QVERIFY(desktoptest::run(QStringLiteral("xprop"),
                                 {QStringLiteral("-id"), QString::number(m_window), QStringLiteral("-remove"),
                                  QStringLiteral("_NET_WM_PID")}));
        QCOMPARE(platform::windowProcessId(m_window), m_yad.pid());
    }

    void goneWindowsGiveEmptyAnswers()
    {
        const platform::WindowId bogus = 0x7ffffff0;
        platform::Rect r;
        QVERIFY(!platform::windowRect(bogus, &r));
        QVERIFY(platform::windowText(bogus).empty());
        QCOMPARE(platform::windowProcessId(bogus), 0);
        QVERIFY(!platform::windowVisible(bogus));
        QVERIFY(platform::processImagePath(0).empty());
    }

private:
    QTemporaryDir m_dir;
    desktoptest::App m_yad;
    platform::WindowId m_window = 0;
};

QTEST_GUILESS_MAIN(TestPlatformDesktop)
#include "tst_platform_desktop.moc"
