// The tray icon docked in a real tray host (trayer under Xvfb), its menu and
// its signals.
#include "app/mainwindow.h"
#include "app/systemtray.h"
#include "capture/capturesession.h"
#include "capture/capturestabilizer.h"
#include "capture/routes/routesteps.h"
#include "tests/support/desktopapps.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

// Each test builds its own SystemTray. All tests are skipped unless the desktop test session runs
// on xcb with a tray host.
class TestSystemTray : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!desktoptest::sessionAvailable() || QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the desktop test session with a tray host (scripts/services/xserver.sh)");
        // The tray host may come up late, so availability is polled for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    }

    void iconDocksAndMenuFollowsState()
    {
        SystemTray tray;
        // There is no icon until create is called.
        QVERIFY(!tray.icon());
        tray.create(true);
        QVERIFY(tray.icon());
        QVERIFY(tray.icon()->isVisible());
        // A non-empty geometry means the host has docked the icon.
        QTRY_VERIFY_WITH_TIMEOUT(!tray.icon()->geometry().isEmpty(), 10000);
        QCOMPARE(tray.icon()->toolTip(), QStringLiteral("LumoGlyphen·Verbix — F2 开关取词"));

        QStringList texts;
        for (QAction* a : tray.menu()->actions())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        // Separators are written as "-", so this fixes both the order of the entries and where the
        // separators fall.
        QCOMPARE(texts, QStringList({"取词开关 (F2): 开", "-", "显示面板", "设置", "生词本", "-", "退出"}));

        // The cache key changes when the icon image is replaced, which reveals the switch to the
        // off-state icon.
        const qint64 onIcon = tray.icon()->icon().cacheKey();
        tray.setTakewordState(false);
        QCOMPARE(tray.toggleAction()->text(), QStringLiteral("取词开关 (F2): 关"));
        QVERIFY(tray.icon()->icon().cacheKey() != onIcon);

        // Actions added later stand just above "退出", in the order added.
        QAction first(QStringLiteral("注销 / 切换账号"));
        QAction second(QStringLiteral("second"));
        tray.insertAction(&first);
        tray.insertAction(&second);
        // A null action adds nothing: first and second stay directly above the quit entry.
        tray.insertAction(nullptr);
        const QList<QAction*> actions = tray.menu()->actions();
        QCOMPARE(actions.at(actions.size() - 3), &first);
        QCOMPARE(actions.at(actions.size() - 2), &second);
        QCOMPARE(actions.last()->text(), QStringLiteral("退出"));
    }

    void menuAndActivationSignals()
    {
        SystemTray tray;
        tray.create(true);
        QSignalSpy toggle(&tray, &SystemTray::toggleTakewordRequested);
        QSignalSpy panel(&tray, &SystemTray::showPanelRequested);
        QSignalSpy settings(&tray, &SystemTray::settingsRequested);
        QSignalSpy wordbook(&tray, &SystemTray::wordbookRequested);
        QSignalSpy quit(&tray, &SystemTray::quitRequested);
        QSignalSpy doubleClick(&tray, &SystemTray::trayDoubleClicked);
        // Every entry is triggered, separators included, and each request signal must fire exactly
        // once.
        for (QAction* a : tray.menu()->actions())
            a->trigger();
        QCOMPARE(toggle.count(), 1);
        QCOMPARE(panel.count(), 1);
        QCOMPARE(settings.count(), 1);
        QCOMPARE(wordbook.count(), 1);
        QCOMPARE(quit.count(), 1);
        // A single click and a context click do not emit the double-click signal.
        tray.onActivated(QSystemTrayIcon::Trigger);
        tray.onActivated(QSystemTrayIcon::Context);
        QCOMPARE(doubleClick.count(), 0);
        tray.onActivated(QSystemTrayIcon::DoubleClick);
        QCOMPARE(doubleClick.count(), 1);
    }

    void noIconNoMessage()
    {
        SystemTray tray;
        // Without create there is no icon; these calls must leave it absent rather than build one.
        tray.showMessage("t", "x", 100);
        tray.setTakewordState(false);
        QAction a("a");
        tray.insertAction(&a);
        QVERIFY(!tray.icon());
    }

    // The balloon of a tray message is one of the program's own windows:
    // resting on it starts no screen capture, while resting on another
    // program's window does.
    void balloonIsNeverCaptured()
    {
        desktoptest::App other;
        QVERIFY(other.start(QStringLiteral("xterm"), {QStringLiteral("-geometry"), QStringLiteral("60x12+80+80")}));
        const QRect otherRect = desktoptest::App::rectOf(other.waitForForeground());
        QVERIFY(!otherRect.isEmpty());

        MainWindow hub;
        hub.showTrayMessage(QStringLiteral("取词开关"), QStringLiteral("取词已开"), 3000);
        QVERIFY(hub.ownNotificationShowing());
        QWidget* balloon = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((balloon = visibleBalloon()) != nullptr, 5000);
        const QPoint onBalloon = balloon->geometry().center();
        // Waits until the window system reports the balloon's own window at that point, so the
        // capture check does not see what lies beneath it.
        QTRY_VERIFY_WITH_TIMEOUT(
            platform::windowAtPoint({onBalloon.x(), onBalloon.y()}) == platform::WindowId(balloon->winId()), 5000);

        capture::CaptureSession& session = *hub.captureSession();
        // Resting on the program's own balloon leaves capture unarmed.
        capture::continueOnOcrRoute(session, onBalloon, capture::AccessRoute::Main);
        QVERIFY(!hub.stabilizer()->captureArmed);
        capture::continueOnOcrRoute(session, otherRect.center(), capture::AccessRoute::Main);
        QVERIFY(hub.stabilizer()->captureArmed);
        // On the xterm, capture is armed and the pending window rect covers the pointer.
        QVERIFY(hub.stabilizer()->pendingWindowRect.contains(otherRect.center()));
    }

private:
    // Finds the balloon by its Qt class name among the visible top-level widgets; returns null if
    // none is shown.
    static QWidget* visibleBalloon()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("QBalloonTip"))
                return w;
        return nullptr;
    }
};

QTEST_MAIN(TestSystemTray)
#include "tst_systemtray.moc"
