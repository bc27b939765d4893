/*
 * Checks the two pure helpers of the updater sequence, progressPercent and parseArguments, with Qt
 * data-driven tests. Each _data slot fills named rows, and its matching slot fetches one row at a
 * time and compares the helper's result with it.
 */
#include "updater/updatersequence.h"

#include <QtTest>

#include <climits>

class TstUpdaterSequence : public QObject {
    Q_OBJECT
private slots:
    // The rows fix the rules: percentages round down (1 of 7 gives 14), a total of zero or below
    // counts as one step, and more done than total is capped at 100. The LLONG_MAX row gives 33
    // only if done times 100 is never formed in 64 bits.
    void progressPercent_data()
    {
        QTest::addColumn<qlonglong>("done");
        QTest::addColumn<qlonglong>("total");
        QTest::addColumn<int>("percent");
        QTest::newRow("before the first file") << 0LL << 3LL << 0;
        QTest::newRow("one of three rounds down") << 1LL << 3LL << 33;
        QTest::newRow("two of three rounds down") << 2LL << 3LL << 66;
        QTest::newRow("all done") << 3LL << 3LL << 100;
        QTest::newRow("one of seven") << 1LL << 7LL << 14;
        QTest::newRow("empty hand-over counts as one step") << 0LL << 0LL << 0;
        QTest::newRow("its one step done") << 1LL << 0LL << 100;
        QTest::newRow("negative total counts as one") << 1LL << -5LL << 100;
        QTest::newRow("more done than total is capped") << 9LL << 3LL << 100;
        QTest::newRow("no overflow near the 64-bit limit") << LLONG_MAX / 3 << LLONG_MAX << 33;
    }
    void progressPercent()
    {
        QFETCH(qlonglong, done);
        QFETCH(qlonglong, total);
        QFETCH(int, percent);
        QCOMPARE(updater::progressPercent(done, total), percent);
    }

    // Fewer than two arguments are refused. A third argument that is not a decimal number, is
    // negative or is too large still leaves the call accepted, with pid 0.
    void parseArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<long>("pid");
        QTest::newRow("no arguments") << QStringList {} << false << 0L;
        QTest::newRow("one argument") << QStringList {"/app"} << false << 0L;
        QTest::newRow("no pid") << QStringList {"/app", "/handover"} << true << 0L;
        QTest::newRow("decimal pid") << QStringList {"/app", "/handover", "4242"} << true << 4242L;
        QTest::newRow("not a number") << QStringList {"/app", "/handover", "12ab"} << true << 0L;
        QTest::newRow("negative is no pid") << QStringList {"/app", "/handover", "-1"} << true << 0L;
        QTest::newRow("too large is no pid") << QStringList {"/app", "/handover", "99999999999999"} << true << 0L;
    }
    void parseArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, accepted);
        QFETCH(long, pid);
        // Built the way main receives argv, with the program name first. storage owns the UTF-8
        // bytes, so the pointers in argv stay valid while parseArguments reads them.
        std::vector<QByteArray> storage {QByteArrayLiteral("lumo_updater")};
        for (const QString& arg : args)
            storage.push_back(arg.toUtf8());
        std::vector<const char*> argv;
        for (const QByteArray& arg : storage)
            argv.push_back(arg.constData());
        const std::optional<updater::Arguments> parsed
            = updater::parseArguments(static_cast<int>(argv.size()), argv.data());
        QCOMPARE(parsed.has_value(), accepted);
        if (!parsed)
            return;
        // Both paths must come back exactly as given.
        QCOMPARE(QString::fromStdString(parsed->appDir), args.at(0));
        QCOMPARE(QString::fromStdString(parsed->handoverDir), args.at(1));
        QCOMPARE(parsed->pid, pid);
    }
};

QTEST_GUILESS_MAIN(TstUpdaterSequence)
#include "tst_updatersequence.moc"
