// The root file as a real lumo_server meets it: a malformed one stops the
// server at start, a missing one leaves it working from headwords alone,
// and `lumo_server roots-report` prints the figures.
#include "tests/server/lumoserverprocess.h"

#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using Options = LumoServerProcess::Options;

namespace {

// The lookup request body: the word to look up, with human_conf fixed at 1.0.
QJsonObject lookupBody(const QString& word)
{
    return QJsonObject {{QStringLiteral("word"), word}, {QStringLiteral("human_conf"), 1.0}};
}

// Flattens the reply's etymology_list into "label|text" strings, so a whole set of rows can be
// checked in order with one QCOMPARE. For example, a row with label 词根 and text happy=快乐的 becomes
// "词根|happy=快乐的". A missing list yields no rows, and a missing field leaves its half empty.
QStringList rowsOf(const LumoServerProcess::Reply& reply)
{
    QStringList rows;
    for (const QJsonValue& v : reply.data().value(QStringLiteral("etymology_list")).toArray())
        rows << v.toObject().value(QStringLiteral("label")).toString() + QLatin1Char('|')
                + v.toObject().value(QStringLiteral("text")).toString();
    return rows;
}

} // namespace

class TestWordRootsServer : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs the file contents with text the server log must contain. The first row has a
    // trailing comma inside the array on the third line, so only the file name and the ":3: "
    // position are expected. The second row is valid JSON whose "port" entry gives example as a
    // string rather than a list, so the error must name that entry and its line even though the
    // entry before it is good.
    void malformedRootFileStopsTheServer_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("reason");
        QTest::newRow("broken JSON") << QByteArray(
            "{\n  \"in-1\": {\"class\": \"prefix\",\n  \"example\": [\"a\",]}\n}")
                                     << "wordroot.txt:3: ";
        QTest::newRow("bad entry after good ones") << QByteArray(
            "{\n\"in-1\": {\"class\": \"prefix\", \"example\": [\"inspect\"]},\n\"port\": {\"class\": \"root\", "
            "\"example\": \"transport\"}\n}") << "wordroot.txt:3: entry \"port\": \"example\" is not a list";
    }
    // The file is closed before the start so the server reads the whole contents. Failure must
    // come from the process exiting, the log must hold the reason, and "listening on" must never
    // appear, so the load fails before the server serves anything.
    void malformedRootFileStopsTheServer()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile bad(dir.filePath(QStringLiteral("roots.json")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(json);
        bad.close();
        LumoServerProcess server;
        Options options;
        options.rootsFile = bad.fileName();
        QVERIFY(!server.start(options));
        QVERIFY2(server.errorString().contains(QStringLiteral("lumo_server exited")),
                 qPrintable(server.errorString()));
        QVERIFY2(server.log().contains(reason), qPrintable(server.log()));
        QVERIFY(!server.log().contains(QStringLiteral("listening on")));
    }

    // "none" is a relative path with no file behind it, so this is the missing-file case, where
    // startup must still succeed.
    void missingRootFileLeavesHeadwordRows()
    {
        LumoServerProcess server;
        Options options;
        options.rootsFile = QStringLiteral("none");
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        QVERIFY2(server.log().contains(QStringLiteral("no root file at ")), qPrintable(server.log()));
        // Lookups are posted with a user's token, so a user is created first.
        const QString token = server.createUser(QStringLiteral("roots@example.com"), QStringLiteral("secret123"));
        QVERIFY2(!token.isEmpty(), qPrintable(server.errorString()));

        const auto happiness
            = server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("happiness")), token);
        QCOMPARE(happiness.code(), 0);
        QCOMPARE(rowsOf(happiness),
                 QStringList({QStringLiteral("词根|happy=快乐的"), QStringLiteral("后缀|-ness=表示性质、状态")}));
        // Without the lists, inspect is a word of its own, not in- + spect.
        const auto inspector
            = server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("inspector")), token);
        QCOMPARE(inspector.code(), 0);
        QCOMPARE(rowsOf(inspector),
                 QStringList({QStringLiteral("词根|inspect=检查，视察"), QStringLiteral("后缀|-or=做…的人或物")}));
    }

    // The report runs as a separate lumo_server process on the running server's data directory,
    // which was filled from the fixture CSV.
    void rootsReportCommand()
    {
        LumoServerProcess server;
        Options options;
        options.fixtureCsv = QStringLiteral(ROOTS_FIXTURE_CSV);
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        QProcess report;
        report.start(LumoServerProcess::serverBinary(),
                     {QStringLiteral("roots-report"), QStringLiteral("--data-dir"), server.dataDir()});
        // The report gets up to 120 seconds and must exit with code 0.
        QVERIFY(report.waitForFinished(120000));
        QCOMPARE(report.exitCode(), 0);
        const QString out = QString::fromUtf8(report.readAllStandardOutput());
        // The percentages follow from the counts, rounded to one decimal: 26/27 gives 96.3 % and
        // 23/26 gives 88.5 %.
        QVERIFY2(out.contains(QStringLiteral("\nagreement: 96.3 % (26 of 27 ")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("\ncoverage: 88.5 % (23 of the 26 words of the 5000 most frequent")),
                 qPrintable(out));
        // The project's false-split list, on the words of the fixture.
        QVERIFY2(out.contains(QStringLiteral("\nfalse splits: 0 (false rows in the 13 listed words")),
                 qPrintable(out));
        // Only the heading of the headword-only line is fixed here, not its figures.
        QVERIFY2(out.contains(QStringLiteral("\nfrom headwords alone (no root file): ")), qPrintable(out));
    }
};

// The test runs without a GUI. The .moc include is needed because the Q_OBJECT class is declared
// in this .cpp.
QTEST_GUILESS_MAIN(TestWordRootsServer)
#include "tst_wordroots_server.moc"
