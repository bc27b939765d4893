#include <QProcess>
#include <QtTest>

// The OCR stage lowers its pool thread's priority and must leave the thread
// as it found it, however many stages that thread runs: as root (the nice
// value) and as a user who may not raise a nice value again (a policy).
class TestPlatformPriority : public QObject {
    Q_OBJECT

private slots:
    void restoredAfterEveryStage_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("this user") << "asis";
        QTest::newRow("unprivileged user") << "unprivileged";
    }
    void restoredAfterEveryStage()
    {
        QFETCH(QString, mode);
        QProcess probe;
        probe.start(QStringLiteral(LUMO_PRIORITY_PROBE), {mode});
        QVERIFY(probe.waitForFinished(10000));
        QCOMPARE(probe.exitCode(), 0);
        const QList<QByteArray> lines = probe.readAllStandardOutput().trimmed().split('\n');
        if (lines.first().startsWith("skip"))
            QSKIP(lines.first().constData());
        QCOMPARE(lines.size(), 7);
        const QList<QByteArray> before = lines[0].split(' ');
        QCOMPARE(before[0], QByteArray("before"));
        for (int stage = 0; stage < 3; ++stage) {
            const QList<QByteArray> during = lines[1 + 2 * stage].split(' ');
            QCOMPARE(during[0], QByteArray("lowered"));
            const bool higherNice = during[1].toInt() > before[1].toInt();
            const bool background = during[2] == "1" && before[2] == "0";
            QVERIFY2(higherNice || background, lines[1 + 2 * stage].constData());
            QCOMPARE(lines[2 + 2 * stage], "after " + before[1] + ' ' + before[2]);
        }
    }
};

QTEST_MAIN(TestPlatformPriority)
#include "tst_platform_priority.moc"
