/*
 * Tests the startup helpers: stale-file cleanup across folders, the throttled network notice,
 * choosing the lookup client from the version and the environment, the program-wide quit and the
 * bounded wait for pool work. Most checks read the boot log. Each test notes the log's size first
 * and reads only lines written after that offset, so lines from earlier tests don't count.
 */
#include "app/startup.h"
#include "core/bootlog.h"
#include "lexicon/remotedictclient.h"

#include <QCloseEvent>
#include <QDialog>
#include <QSemaphore>
#include <QtConcurrent>
#include <QtTest>

#include <unistd.h>

namespace {
// Reads from the offset to the end and drops empty lines; a missing log gives an empty list.
QStringList bootLogLinesSince(qint64 offset)
{
    QFile f(BootLog::filePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    f.seek(offset);
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}
qint64 bootLogSize()
{
    // QFileInfo reports 0 for a missing file, so a log that does not exist yet reads from its
    // start.
    return QFileInfo(BootLog::filePath()).size();
}
// A window that hides instead of closing, as the hub does while its tray icon shows.
class StaysOpen : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};
// A failing QVERIFY here returns only from this helper, not from the calling test; resize fills
// the file with zero bytes.
void makeFile(const QString& path, qint64 size)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(size));
}
} // namespace

class TstStartup : public QObject {
    Q_OBJECT
private slots:
    void cleanupThresholds()
    {
        QTemporaryDir data, exe;
        // The sizes sit one byte either side of the expected limits: a 1048575-byte ecdict.jsonl
        // is kept, a 1048576-byte one is removed; ecdict.idx at 10239 bytes is kept.
        makeFile(data.filePath("ecdict.jsonl"), 1048575);
        makeFile(exe.filePath("ecdict.jsonl"), 1048576);
        makeFile(exe.filePath("inflections.json"), 102400);
        makeFile(data.filePath("ecdict.idx"), 10239);
        // A folder with that name gets no log line, which is why four lines are expected for four
        // files.
        QDir(data.path()).mkdir("inflections.json"); // a folder of that name is left alone
        const qint64 before = bootLogSize();

        // The log order shows the file name as the outer loop and the folder as the inner one:
        // ecdict.jsonl in both folders, then inflections.json, then ecdict.idx.
        cleanupStaleFiles({data.path(), exe.path()});

        QVERIFY(QFile::exists(data.filePath("ecdict.jsonl")));
        QVERIFY(!QFile::exists(exe.filePath("ecdict.jsonl")));
        QVERIFY(!QFile::exists(exe.filePath("inflections.json")));
        QVERIFY(QFile::exists(data.filePath("ecdict.idx")));
        const QStringList lines = bootLogLinesSince(before);
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].endsWith("cleanup:skip(too-small) " + data.filePath("ecdict.jsonl")));
        QVERIFY(lines[1].endsWith(QString("cleanup:removed %1 (1048576 B)").arg(exe.filePath("ecdict.jsonl"))));
        QVERIFY(lines[2].endsWith(QString("cleanup:removed %1 (102400 B)").arg(exe.filePath("inflections.json"))));
        QVERIFY(lines[3].endsWith("cleanup:skip(too-small) " + data.filePath("ecdict.idx")));
        // Each line begins with an hh:mm:ss.zzz time.
        QVERIFY(QRegularExpression(R"(^\d\d:\d\d:\d\d\.\d\d\d cleanup:)").match(lines[0]).hasMatch());
    }

    void cleanupSameDirectoryOnce()
    {
        QTemporaryDir dir;
        makeFile(dir.filePath("ecdict.idx"), 5);
        const qint64 before = bootLogSize();
        // The same folder with a trailing slash is visited once, so the 5-byte index logs a single
        // skip line.
        cleanupStaleFiles({dir.path(), dir.path() + "/"});
        QCOMPARE(bootLogLinesSince(before).size(), 1);
    }

    void cleanupRemoveFailure()
    {
        // Root can delete files even in a folder without write permission.
        if (geteuid() == 0)
            QSKIP("root may remove files from read-only folders");
        QTemporaryDir dir;
        makeFile(dir.filePath("ecdict.idx"), 20000);
        // 20000 bytes is above the index limit, so removal is tried; a folder without write
        // permission makes it fail.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        const qint64 before = bootLogSize();
        cleanupStaleFiles({dir.path()});
        // Write permission is restored so QTemporaryDir can delete the folder.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(bootLogLinesSince(before).value(0).endsWith("cleanup:remove-failed " + dir.filePath("ecdict.idx")));
    }

    void networkNoticeThrottle()
    {
        qint64 now = 1700000000000;
        NetworkNotice notice(nullptr, [&now] { return now; });
        const qint64 before = bootLogSize();
        notice.onNetworkError("timeout");
        now += 59000;
        notice.onNetworkError("second");
        // The notice at 59 s is suppressed and the one at 61 s is logged again.
        now += 2000; // 61 s after the first
        notice.onNetworkError("third");
        const QStringList lines = bootLogLinesSince(before);
        QCOMPARE(lines.size(), 2);
        // "tray=null" because the notice was built without a tray.
        QVERIFY(lines[0].endsWith("net:unreachable err=timeout tray=null"));
        QVERIFY(lines[1].endsWith("net:unreachable err=third tray=null"));
    }

    void lookupClientFollowsTheMajorVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("v2");
        QTest::newRow("2.1.1") << "2.1.1" << true;
        QTest::newRow("10.0") << "10.0" << true;
        QTest::newRow("1.9.9") << "1.9.9" << false;
        // A major version that is not a number does not select v2.
        QTest::newRow("not a number") << "beta.2" << false;
    }
    void lookupClientFollowsTheMajorVersion()
    {
        QFETCH(QString, version);
        QFETCH(bool, v2);
        // Trailing slashes are trimmed, even the double one, as the expected URLs show.
        qputenv("LUMO10K_SERVER_URL", "https://one.example:8443/");
        qputenv("LUMO10K_SERVER_URL_V2", "https://two.example:8443//");
        RemoteDictClient client;
        configureLookupClient(&client, version, QString());
        qunsetenv("LUMO10K_SERVER_URL");
        qunsetenv("LUMO10K_SERVER_URL_V2");
        QCOMPARE(client.useV2(), v2);
        QCOMPARE(client.serverUrl(),
                 v2 ? QStringLiteral("https://two.example:8443") : QStringLiteral("https://one.example:8443"));
        // An empty secret argument leaves the client without a secret.
        QVERIFY(!client.hasApiSecret());
    }

    // The program's own quit ends the event loop from inside a modal dialog,
    // and no window can refuse it.
    void requestQuitEndsEveryLoop()
    {
        StaysOpen window;
        window.show();
        QDialog dialog;
        int dialogResult = -1;
        // The outer timer runs once exec starts and schedules the quit 50 ms ahead, then enters
        // the dialog's modal loop, so the quit arrives from inside that nested loop.
        QTimer::singleShot(0, &dialog, [&] {
            QTimer::singleShot(50, &dialog, [] { app::requestQuit(); });
            dialogResult = dialog.exec();
        });
        // If the quit never ends the loop, exit code 99 makes the comparison below fail instead of
        // hanging.
        QTimer::singleShot(10000, &dialog, [] { QCoreApplication::exit(99); }); // not ended: fails below
        QCOMPARE(QCoreApplication::exec(), 0);
        // The dialog was ended by the quit and not accepted, so it reports Rejected.
        QCOMPARE(dialogResult, int(QDialog::Rejected));
    }

    void quitWaitsForPoolTasksOnlySoLong()
    {
        QSemaphore release;
        const QFuture<void> stuck = QtConcurrent::run([&release] { release.acquire(); });
        // settleBackgroundWork gives up and returns false while a pool task is still blocked; it
        // returns true once every task has finished.
        QVERIFY(!app::settleBackgroundWork());
        release.release();
        QVERIFY(app::settleBackgroundWork());
        QVERIFY(stuck.isFinished());
    }

    void lookupClientSecretFromTheEnvironment()
    {
        // The literal is split so that the hex escape "\xa9" cannot absorb the following "c" as
        // another hex digit.
        qputenv("LUMO10K_API_SECRET",
                "s\xc3\xa9"
                "cret");
        QCOMPARE(apiSecretFromEnvironment(), QStringLiteral("s\u00e9cret"));
        qunsetenv("LUMO10K_API_SECRET");
        // With the variable unset, the result is an empty QString.
        QCOMPARE(apiSecretFromEnvironment(), QString());
        RemoteDictClient client;
        configureLookupClient(&client, "2.1.1", "shared");
        QVERIFY(client.hasApiSecret());
    }
};

QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
