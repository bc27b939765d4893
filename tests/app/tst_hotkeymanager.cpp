// F2 grabbed on the real X server: a key press sent through the server (XTest,
// by xdotool) reaches the native event filter.
#include "app/hotkeymanager.h"
#include "tests/support/desktopapps.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

class TestHotkeyManager : public QObject {
    Q_OBJECT

private slots:
    void codes_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("flags");
        // The flags column shows how modifiers combine: Ctrl+Shift gives 6, while Alt alone gives
        // 1 and Meta alone 8.
        QTest::newRow("F2") << int(Qt::Key_F2) << 0 << 113 << 0;
        QTest::newRow("F12 with Alt") << int(Qt::Key_F12) << int(Qt::AltModifier) << 123 << 1;
        QTest::newRow("Ctrl+Shift+A") << int(Qt::Key_A) << int(Qt::ControlModifier | Qt::ShiftModifier) << 65 << 6;
        QTest::newRow("Meta") << int(Qt::Key_F1) << int(Qt::MetaModifier) << 112 << 8;
    }
    void codes()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        // QTEST compares each result with the named column of the current row.
        QTEST(HotkeyManager::virtualKeyFor(key), "code");
        QTEST(HotkeyManager::modifierFlagsFor(Qt::KeyboardModifiers(modifiers)), "flags");
    }

    void f2PressedThroughTheServer()
    {
        // Skipped unless the platform is xcb and the desktop test session is running, because the
        // key press has to travel through a real X server.
        if (!desktoptest::sessionAvailable() || QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the desktop test session (scripts/services/xserver.sh)");
        HotkeyManager manager;
        QSignalSpy spy(&manager, &HotkeyManager::hotkeyPressed);
        // The debug line for id 1 is declared as expected, so the test log does not report it. A
        // new manager's first id is 1.
        QTest::ignoreMessage(QtDebugMsg, "HotkeyManager: registered hotkey id 1");
        QVERIFY(manager.registerHotkey(Qt::Key_F2, Qt::NoModifier));
        QCOMPARE(manager.registered().size(), 1);
        // The stored key matches the F2 row of the codes table.
        QCOMPARE(manager.registered().first().virtualKey, 113);

        QVERIFY(desktoptest::run("xdotool", {"key", "F2"}));
        QTRY_COMPARE(spy.count(), 1);
        // Num Lock on does not stop the key.
        QVERIFY(desktoptest::run("xdotool", {"key", "Num_Lock"}));
        QVERIFY(desktoptest::run("xdotool", {"key", "F2"}));
        QTRY_COMPARE(spy.count(), 2);
        // Num Lock is pressed a second time to put it back as it was.
        QVERIFY(desktoptest::run("xdotool", {"key", "Num_Lock"}));
        // Another key is passed on.
        QVERIFY(desktoptest::run("xdotool", {"key", "F3"}));
        // F3 is not grabbed, so after 200 ms the count must still be 2.
        QTest::qWait(200);
        QCOMPARE(spy.count(), 2);
    }

    // A key another client holds cannot be grabbed: a warning, no crash.
    void keyHeldElsewhere()
    {
        if (!desktoptest::sessionAvailable() || QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the desktop test session (scripts/services/xserver.sh)");
        desktoptest::App holder;
        // The holder is this same binary started with --hold-f2. Ready-read waits for the
        // "holding" line, which is printed only after its grab succeeded.
        QVERIFY(holder.start(QCoreApplication::applicationFilePath(), {"--hold-f2"}, true));
        QVERIFY(holder.process().waitForReadyRead(10000));
        HotkeyManager manager;
        // The grab fails while another client holds F2, and the warning text is declared as
        // expected.
        QTest::ignoreMessage(QtWarningMsg, "HotkeyManager: RegisterHotKey failed, error:10");
        QVERIFY(!manager.registerHotkey(Qt::Key_F2, Qt::NoModifier));
        QVERIFY(manager.registered().isEmpty());
        // The id is used up anyway.
        holder.stop();
        // With the holder gone, the grab succeeds and takes id 2.
        QVERIFY(manager.registerHotkey(Qt::Key_F2, Qt::NoModifier));
        QCOMPARE(manager.registered().first().id, 2);
    }
};

int main(int argc, char* argv[])
{
    // A second process that holds F2 for keyHeldElsewhere.
    if (argc > 1 && qstrcmp(argv[1], "--hold-f2") == 0) {
        // The holder needs a QGuiApplication for its X connection. It keeps the grab by running
        // the event loop until it is stopped.
        QGuiApplication app(argc, argv);
        HotkeyManager manager;
        if (!manager.registerHotkey(Qt::Key_F2, Qt::NoModifier))
            return 1;
        std::puts("holding");
        // Flushes so the line reaches the pipe at once, since stdout to a pipe is otherwise
        // buffered.
        std::fflush(stdout);
        return app.exec();
    }
    QGuiApplication app(argc, argv);
    TestHotkeyManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hotkeymanager.moc"
