// Updates as a user meets them on the test desktop: the operator publishes
// the next version on a real lumo_server, the running program (an installed
// copy in a folder of its own) stages it, the user accepts by clicking the
// tray notice through the X server, lumo_updater replaces the files and the
// new program starts; a published version that fails at every start is
// rolled back by the crash guard.
#include "lumoprogram.h"
#include "tests/server/lumoserverprocess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr QPoint kAway {1150, 120};
constexpr int kStageTimeoutMs = 60000;

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool copyExecutable(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to)
        && QFile::setPermissions(to, QFile::permissions(from) | QFile::ExeOwner | QFile::ExeUser);
}

// Processes whose program file is exactly `path`.
QList<qint64> processesOf(const QString& path)
{
    QList<qint64> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && QFileInfo(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")).symLinkTarget() == path)
            pids << pid;
    }
    return pids;
}

void endProcessesOf(const QString& path)
{
    for (qint64 pid : processesOf(path))
        e2e::tool(QStringLiteral("kill"), {QStringLiteral("-TERM"), QString::number(pid)});
    if (QTest::qWaitFor([&] { return processesOf(path).isEmpty(); }, 10000))
        return;
    for (qint64 pid : processesOf(path))
        e2e::tool(QStringLiteral("kill"), {QStringLiteral("-KILL"), QString::number(pid)});
}

bool click(const QPoint& at)
{
    return e2e::movePointer(at)
        && e2e::tool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
}

// An installed program: Lumo10k and lumo_updater in a folder the user owns.
struct Installed {
    QTemporaryDir dir;
    QString appDir = dir.filePath(QStringLiteral("lumo10k"));
    QString program = appDir + QStringLiteral("/Lumo10k");

    Installed()
    {
        QDir().mkpath(appDir);
        copyExecutable(QStringLiteral(LUMO10K_BINARY), program);
        copyExecutable(QStringLiteral(LUMO_UPDATER_BINARY), appDir + QStringLiteral("/lumo_updater"));
    }
    ~Installed() { endProcessesOf(program); }
    QString bootLog() const { return QString::fromUtf8(readFile(appDir + QStringLiteral("/boot_log.txt"))); }
};

} // namespace

class TestE2eUpdate : public QObject {
    Q_OBJECT

private:
    e2e::Home m_home;
    LumoServerProcess m_server;
    e2e::Program m_program {m_home};

    // Publishes `nextProgram` as Lumo10k 2.1.2 beside the same updater.
    static bool publish(LumoServerProcess& server, const QString& nextProgram)
    {
        QTemporaryDir set;
        if (!copyExecutable(nextProgram, set.filePath(QStringLiteral("Lumo10k")))
            || !copyExecutable(QStringLiteral(LUMO_UPDATER_BINARY), set.filePath(QStringLiteral("lumo_updater"))))
            return false;
        int code = -1;
        server.command({QStringLiteral("publish"), QStringLiteral("2.1.2"), set.path()}, &code);
        return code == 0;
    }

    // Starts the installed program signed in, publishes the next version
    // while it runs, waits until it has staged it and clicks the tray notice.
    void stageAndAccept(const Installed& installed, const QString& published)
    {
        e2e::Program& program = m_program;
        program.setBinary(installed.program);
        program.setEnvironment(QStringLiteral("LUMO10K_UPDATE_CHECK_MS"), QStringLiteral("2000"));
        const QString started
            = e2e::startSignedIn(m_home, m_server, program, QStringLiteral("update@example.com"), kAway);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(publish(m_server, published));
        QVERIFY2(
            QTest::qWaitFor([&] { return program.output().contains(QStringLiteral("AppUpdater: staged 2.1.2")); },
                            kStageTimeoutMs),
            qPrintable(program.output()));
        // The notice ("有新的版本可以使用") is the program's one window wider than its tray icon.
        QRect notice;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         for (const QRect& r : e2e::visibleWindowsOf(program.pid()))
                             if (r.width() > 100 && r.height() > 30)
                                 notice = r;
                         return !notice.isNull();
                     },
                     10000),
                 qPrintable(program.windowList()));
        QVERIFY(click(notice.center()));
        // The program hands over and quits by itself.
        QVERIFY2(program.process().waitForFinished(15000), qPrintable(program.output()));
        QCOMPARE(program.process().exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the test desktop (scripts/test.sh)");
    }

    void acceptedUpdateIsInstalledAndStarted()
    {
        Installed installed;
        stageAndAccept(installed, QStringLiteral(LUMO10K_NEXT_BINARY));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(QTest::qWaitFor(
                     [&] { return installed.bootLog().contains(QStringLiteral("boot: version 2.1.2")); }, 30000),
                 qPrintable(installed.bootLog()));
        QCOMPARE(sha(readFile(installed.program)), sha(readFile(QStringLiteral(LUMO10K_NEXT_BINARY))));
        // The new program finds its files already installed and runs.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return installed.bootLog().contains(
                             QStringLiteral("update: pending files already installed"));
                     },
                     20000),
                 qPrintable(installed.bootLog()));
        QTest::qWait(1000);
        QCOMPARE(processesOf(installed.program).size(), 1);
    }

    void failingVersionIsRolledBack()
    {
        Installed installed;
        const QByteArray original = readFile(installed.program);
        stageAndAccept(installed, QStringLiteral(LUMO10K_FAILING_BINARY));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(QTest::qWaitFor(
                     [&] { return installed.bootLog().contains(QStringLiteral("boot: version 2.1.2")); }, 30000),
                 qPrintable(installed.bootLog()));
        QCOMPARE(sha(readFile(installed.program)), sha(readFile(QStringLiteral(LUMO10K_FAILING_BINARY))));
        // The user starts it again and again; each start fails, until the
        // crash guard restores the previous version and says so.
        platform::WindowId box = 0;
        for (int start = 0; start < 4 && !box; ++start) {
            e2e::Program again(m_home);
            again.setBinary(installed.program);
            QVERIFY(again.start(m_server.baseUrl()));
            QVERIFY(QTest::qWaitFor(
                [&] {
                    QByteArray out;
                    e2e::tool(QStringLiteral("xdotool"),
                              {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                               QString::number(again.pid())},
                              &out);
                    box = platform::WindowId(out.split('\n').first().trimmed().toULongLong());
                    return box != 0 || !again.running();
                },
                15000));
            if (box) {
                QVERIFY(
                    e2e::tool(QStringLiteral("xdotool"),
                              {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(box)}));
                QVERIFY(e2e::pressKey(QStringLiteral("Return")));
                QVERIFY(again.process().waitForFinished(15000));
                QCOMPARE(again.process().exitCode(), 0);
            } else {
                QCOMPARE(again.process().exitCode(), 1);
            }
        }
        QVERIFY2(box, qPrintable(installed.bootLog()));
        QVERIFY(
            installed.bootLog().contains(QStringLiteral("boot: crash guard rolled back to the previous version")));
        QCOMPARE(sha(readFile(installed.program)), sha(original));
        // and the restored version is started again
        const qsizetype rolledAt = installed.bootLog().lastIndexOf(QStringLiteral("rolled back"));
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return installed.bootLog().indexOf(QStringLiteral("boot: version 2.1.1"), rolledAt) > 0; },
                20000),
            qPrintable(installed.bootLog()));
    }
};

QTEST_GUILESS_MAIN(TestE2eUpdate)
#include "tst_e2e_update.moc"
