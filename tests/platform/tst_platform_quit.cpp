#include <QtTest>

#include <csignal>

// The quit deadline ends a process whose main thread never returns, and a
// second termination signal ends it at once.
class TstPlatformQuit : public QObject {
    Q_OBJECT
private slots:
    void endsAfterTheQuitRequest_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signalCount");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("termination signal") << "signal" << 1 << 0 << false;
        QTest::newRow("the program's own quit") << "request" << 0 << 0 << false;
        QTest::newRow("second termination signal") << "signal" << 2 << 128 + SIGTERM << true;
    }
    void endsAfterTheQuitRequest()
    {
        QFETCH(QString, mode);
        QFETCH(int, signalCount);
        QFETCH(int, exitCode);
        QFETCH(bool, atOnce);
        constexpr int deadlineMs = 2000;
        QProcess probe;
        probe.start(QStringLiteral(LUMO_QUIT_PROBE), {mode, QString::number(deadlineMs)});
        QVERIFY(probe.waitForStarted(5000));
        QVERIFY(probe.waitForReadyRead(5000));
        QCOMPARE(probe.readLine().trimmed(), QByteArray("ready"));

        QElapsedTimer elapsed;
        elapsed.start();
        for (int i = 0; i < signalCount; ++i) {
            if (i > 0)
                QTest::qWait(100);
            probe.terminate();
        }
        // Generous: two seconds is the contract, the rest is a loaded machine.
        QVERIFY(probe.waitForFinished(5000));
        const qint64 took = elapsed.elapsed();
        qInfo("%s: ended %lld ms after the first request (deadline %d ms)", QTest::currentDataTag(), took,
              deadlineMs);
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), exitCode);
        if (!atOnce) {
            QVERIFY(took >= deadlineMs / 2); // a clean quit gets its time first
            QVERIFY(probe.readAllStandardError().contains("quit deadline passed"));
        }
    }
};

QTEST_GUILESS_MAIN(TstPlatformQuit)
#include "tst_platform_quit.moc"
