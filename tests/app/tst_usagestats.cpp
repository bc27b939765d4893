/*
 * Tests UsageStats, which keeps the first-use date and a lookup count in use_store.json inside the
 * folder given to its constructor. Each test writes or reads that file directly through the two
 * helpers, calls load, and checks how the values are read, updated from the server, saved and kept
 * within range. Malformed content falls back to defaults, and the next save writes a valid store.
 */
#include "app/usagestats.h"

#include <QtTest>

namespace {
QJsonObject readStore(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty object.
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}
void writeStore(const QString& dir, const QByteArray& content)
{
    QFile f(dir + "/use_store.json");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
} // namespace

class TstUsageStats : public QObject {
    Q_OBJECT
private slots:
    void firstShowOnNewMachine()
    {
        QTemporaryDir dir;
        // This nested folder does not exist yet; saving has to create it.
        const QString folder = dir.filePath("new/Lumo10k");
        UsageStats stats(nullptr, folder);
        stats.load();
        stats.ensureFirstUse();
        // The lookup is saved at once, so the file can be read right after.
        stats.recordLookup();
        const QJsonObject o = readStore(folder + "/use_store.json");
        QCOMPARE(o.value("first_use_date").toString(), QDate::currentDate().toString("yyyy-MM-dd"));
        QCOMPARE(o.value("total_lookups").toInt(), 1);
        stats.ensureFirstUse(); // kept once set
        QCOMPARE(stats.firstUseDate(), QDate::currentDate().toString("yyyy-MM-dd"));
    }

    void serverProgress()
    {
        QTemporaryDir dir;
        writeStore(dir.path(), R"({"first_use_date":"2024-01-02","total_lookups":50})");
        UsageStats stats(nullptr, dir.path());
        stats.load();
        // An empty date keeps the stored one, while the count is replaced by the server's 7 even
        // though the local count is 50.
        stats.updateFromServer(QString(), 7);
        QCOMPARE(stats.firstUseDate(), QString("2024-01-02"));
        QCOMPARE(stats.totalLookups(), 7);
        // A non-empty date replaces the stored one and is written to disk.
        stats.updateFromServer("2023-05-06", 9);
        QCOMPARE(readStore(stats.filePath()).value("first_use_date").toString(), QString("2023-05-06"));
    }

    void malformedStores_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("date");
        QTest::addColumn<int>("total");
        QTest::newRow("count as string")
            << QByteArray(R"({"first_use_date":"2024-01-02","total_lookups":"12"})") << "2024-01-02" << 0;
        QTest::newRow("array") << QByteArray("[1]") << "" << 0;
        QTest::newRow("truncated") << QByteArray("{\"first_use_date\":\"20") << "" << 0;
        // Content that is not JSON leaves both values at their defaults.
        QTest::newRow("binary") << QByteArray("\x00\xff\x10", 3) << "" << 0;
        QTest::newRow("negative count")
            << QByteArray(R"({"first_use_date":"2024-01-02","total_lookups":-11})") << "2024-01-02" << 0;
        QTest::newRow("date as number")
            << QByteArray(R"({"first_use_date":20240102,"total_lookups":3})") << "" << 3;
    }
    void malformedStores()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        writeStore(dir.path(), content);
        UsageStats stats(nullptr, dir.path());
        stats.load();
        QTEST(stats.firstUseDate(), "date");
        QTEST(stats.totalLookups(), "total");
        stats.recordLookup(); // the next save rewrites it as a valid store
        QVERIFY(readStore(stats.filePath()).contains("total_lookups"));
    }

    // Counting on from the largest count keeps it rather than wrapping.
    void countAtTheLargestInt()
    {
        QTemporaryDir dir;
        // 2147483647 is the largest 32-bit int; the next lookup must keep it rather than wrap to a
        // negative value.
        writeStore(dir.path(), R"({"first_use_date":"2024-01-02","total_lookups":2147483647})");
        UsageStats stats(nullptr, dir.path());
        stats.load();
        stats.recordLookup();
        QCOMPARE(stats.totalLookups(), 2147483647);
        QCOMPARE(readStore(stats.filePath()).value("total_lookups").toInt(), 2147483647);
    }
};

QTEST_GUILESS_MAIN(TstUsageStats)
#include "tst_usagestats.moc"
