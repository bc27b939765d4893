// The updater program as the main program starts it: a real process, real
// files, the test X server (or none), and a fake main program that records
// how it was started again.
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stand-in for the main program: it writes, atomically, its version, its
// working directory, whether it leads a session of its own, and where its
// standard output goes.
QByteArray fakeMainProgram(const QByteArray& version)
{
    return "#!/bin/sh\n"
           "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
           "if [ \"$sid\" = \"$$\" ]; then session=leader; else session=member; fi\n"
           "printf '%s\\n%s\\n%s\\n%s\\n' '"
        + version
        + "' \"$PWD\" \"$session\" \"$(readlink /proc/$$/fd/1)\" > started.tmp\n"
          "mv started.tmp started\n";
}

bool writeFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

mode_t modeOf(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

QStringList listing(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString runTool(const QString& program, const QStringList& args)
{
    QProcess tool;
    tool.start(program, args);
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QString updaterWindowId()
{
    return runTool("xdotool", {"search", "--class", "LumoUpdaterWnd"}).trimmed();
}

// An application directory holding the old main program and a private
// hand-over directory beside it.
struct Install {
    QTemporaryDir root;
    QString app = root.filePath("app");
    QString handover = root.filePath("handover");

    bool prepare()
    {
        return root.isValid() && QDir().mkpath(app) && QDir().mkpath(handover)
            && ::chmod(QFile::encodeName(handover).constData(), 0700) == 0
            && writeFile(app + "/Lumo10k", fakeMainProgram("old"), 0755);
    }
    QString marker() const { return app + "/started"; }
};

struct Run {
    int exitCode = -1;
    QStringList log; // the lines on stderr
};

// `display`: null for the test X server, empty for none, else that display.
void startUpdater(QProcess& updater, const QStringList& args, const QString& display = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LUMO_UPDATER_FAST", "1");
    if (!display.isNull())
        env.insert("DISPLAY", display);
    if (display.isEmpty() && !display.isNull())
        env.remove("DISPLAY");
    updater.setProcessEnvironment(env);
    updater.start(LUMO_UPDATER_PROGRAM, args);
}

Run runUpdater(const QStringList& args, const QString& display = QString(), int finishWithinMs = 8000)
{
    QProcess updater;
    startUpdater(updater, args, display);
    Run run;
    if (!updater.waitForFinished(finishWithinMs) || updater.exitStatus() != QProcess::NormalExit) {
        updater.kill();
        updater.waitForFinished();
        return run;
    }
    run.exitCode = updater.exitCode();
    run.log = QString::fromUtf8(updater.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    return run;
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

} // namespace

class TstUpdaterProgram : public QObject {
    Q_OBJECT
private slots:
    // Top-level regular files replace the old ones (keeping their modes) or
    // are added; sub-directories and links stay behind; the new main program
    // is started detached in the application directory.
    void installsFilesAndStartsTheProgram_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("endedPid");
        QTest::newRow("with the window") << "test" << false;
        QTest::newRow("without a display") << "none" << false;
        // Accepts the connection and never answers: the window is given up.
        QTest::newRow("display that never answers") << "silent" << false;
        // The wait is ten seconds; a process that is gone must not cost them.
        QTest::newRow("process already ended") << "test" << true;
    }
    void installsFilesAndStartsTheProgram()
    {
        QFETCH(QString, display);
        QFETCH(bool, endedPid);
        if (display == "test" && !hasDisplay())
            QSKIP("needs the test X server");
        QTcpServer silentDisplay;
        QString displayName = display == "none" ? QString("") : QString();
        if (display == "silent") {
            for (int number = 50; number < 100 && !silentDisplay.isListening(); ++number)
                if (silentDisplay.listen(QHostAddress::LocalHost, quint16(6000 + number)))
                    displayName = QString("127.0.0.1:%1").arg(number);
            QVERIFY(silentDisplay.isListening());
        }
        Install install;
        QVERIFY(install.prepare());
        QVERIFY(writeFile(install.app + "/readonly.txt", "old text", 0444));
        // Written 0600 in the hand-over: the installed one must stay runnable.
        QVERIFY(writeFile(install.handover + "/Lumo10k", fakeMainProgram("new"), 0600));
        QVERIFY(writeFile(install.handover + "/readonly.txt", "new text", 0644));
        QVERIFY(writeFile(install.handover + "/added.dat", "added", 0640));
        QVERIFY(QDir().mkpath(install.handover + "/sub"));
        QVERIFY(writeFile(install.handover + "/sub/inner.txt", "inner", 0644));
        QVERIFY(writeFile(install.root.filePath("outside.txt"), "outside", 0644));
        QVERIFY(QFile::link(install.root.filePath("outside.txt"), install.handover + "/linked.txt"));

        QStringList args {install.app, install.handover};
        if (endedPid) {
            QProcess ended;
            ended.start("true");
            QVERIFY(ended.waitForStarted());
            args << QString::number(ended.processId());
            QVERIFY(ended.waitForFinished());
        }
        const Run run = runUpdater(args, displayName);
        QCOMPARE(run.exitCode, 0);

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(install.marker()), 10000);
        QCOMPARE(readFile(install.marker()), "new\n" + QFile::encodeName(install.app) + "\nleader\n/dev/null\n");
        QCOMPARE(listing(install.app), (QStringList {"Lumo10k", "added.dat", "readonly.txt", "started"}));
        QCOMPARE(readFile(install.app + "/readonly.txt"), QByteArray("new text"));
        QCOMPARE(readFile(install.app + "/added.dat"), QByteArray("added"));
        QCOMPARE(modeOf(install.app + "/Lumo10k"), mode_t(0755));
        QCOMPARE(modeOf(install.app + "/readonly.txt"), mode_t(0444));
        QCOMPARE(modeOf(install.app + "/added.dat"), mode_t(0640));
        // The hand-over directory belongs to the main program; it stays.
        QCOMPARE(listing(install.handover),
                 (QStringList {"Lumo10k", "added.dat", "linked.txt", "readonly.txt", "sub"}));

        // The status lines, in order, with the percentage after each file.
        const QStringList statusLines = run.log.filter(QRegularExpression("^lumo_updater: [0-9]+% "));
        QStringList installed;
        for (const QString& line : statusLines)
            if (line.contains("正在更新 "))
                installed << line.section("正在更新 ", 1);
        installed.removeDuplicates();
        QCOMPARE(installed.size(), 3);
        QStringList expected {"lumo_updater: 0% 正在升级，请稍候…", "lumo_updater: 0% 正在等待程序退出…",
                              "lumo_updater: 0% 正在等待程序退出…"};
        const int percents[] = {0, 33, 66};
        for (int k = 0; k < 3; ++k) {
            expected << QString("lumo_updater: %1% 正在更新 %2").arg(percents[k]).arg(installed[k]);
            expected << QString("lumo_updater: %1% 正在更新 %2").arg((k + 1) * 100 / 3).arg(installed[k]);
        }
        expected << "lumo_updater: 100% 正在更新 " + installed[2] << "lumo_updater: 100% 升级完成";
        QCOMPARE(statusLines, expected);
        if (display == "silent")
            QVERIFY(run.log.contains("lumo_updater: the display did not answer; going on without a window"));
    }

    // Nothing is shown, copied or started when the call is wrong or the
    // hand-over directory could have been filled by somebody else.
    void refusesUnfitCalls_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("one argument") << "one argument" << 1;
        QTest::newRow("hand-over open to others") << "mode 0755" << 2;
        QTest::newRow("hand-over is a link") << "link" << 2;
        QTest::newRow("hand-over of another user") << "owner" << 2;
        QTest::newRow("relative application directory") << "relative" << 2;
        QTest::newRow("missing application directory") << "missing" << 2;
    }
    void refusesUnfitCalls()
    {
        QFETCH(QString, problem);
        QFETCH(int, exitCode);
        Install install;
        QVERIFY(install.prepare());
        QVERIFY(writeFile(install.handover + "/Lumo10k", fakeMainProgram("new"), 0755));
        QStringList args {install.app, install.handover};
        if (problem == "one argument") {
            args = QStringList {install.app};
        } else if (problem == "mode 0755") {
            QVERIFY(::chmod(QFile::encodeName(install.handover).constData(), 0755) == 0);
        } else if (problem == "link") {
            args[1] = install.root.filePath("handover-link");
            QVERIFY(QFile::link(install.handover, args[1]));
        } else if (problem == "owner") {
            if (::chown(QFile::encodeName(install.handover).constData(), 65534, 65534) != 0)
                QSKIP("giving a directory away needs root");
        } else if (problem == "relative") {
            args[0] = QDir::current().relativeFilePath(install.app);
        } else if (problem == "missing") {
            args[0] = install.root.filePath("nowhere");
        }

        QProcess updater;
        startUpdater(updater, args, "");
        QVERIFY(updater.waitForFinished(8000));
        QCOMPARE(updater.exitCode(), exitCode);
        QCOMPARE(updater.readAllStandardOutput(), QByteArray());
        const QByteArray errors = updater.readAllStandardError();
        if (exitCode == 1)
            QCOMPARE(errors, QByteArray());
        else
            QVERIFY2(errors.startsWith("lumo_updater: refusing to install: "), errors.constData());
        QCOMPARE(listing(install.app), QStringList {"Lumo10k"});
        QCOMPARE(readFile(install.app + "/Lumo10k"), fakeMainProgram("old"));
    }

    // While the main program runs, the window waits with it and nothing is
    // copied; once it has ended, the installation goes on.
    void waitsForTheProgramUnderItsWindow()
    {
        if (!hasDisplay())
            QSKIP("needs the test X server");
        Install install;
        QVERIFY(install.prepare());
        QVERIFY(writeFile(install.handover + "/Lumo10k", fakeMainProgram("new"), 0755));
        runTool("xdotool", {"mousemove", "640", "400"});

        QProcess mainProgram;
        mainProgram.start("sleep", {"60"});
        QVERIFY(mainProgram.waitForStarted());
        QProcess updater;
        startUpdater(updater, {install.app, install.handover, QString::number(mainProgram.processId())});
        QVERIFY(updater.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!updaterWindowId().isEmpty(), 5000);

        const QString info = runTool("xwininfo", {"-id", updaterWindowId()});
        QVERIFY2(info.contains(QRegularExpression("Width: 480\\n")), qPrintable(info));
        QVERIFY(info.contains(QRegularExpression("Height: 150\\n")));
        QVERIFY(info.contains("Map State: IsViewable"));
        // No frame: the window manager never takes it.
        QVERIFY(info.contains("Override Redirect State: yes"));
        // Centred on the 1280 x 800 test screen under the pointer.
        QVERIFY(info.contains(QRegularExpression("Absolute upper-left X: +400\\n")));
        QVERIFY(info.contains(QRegularExpression("Absolute upper-left Y: +325\\n")));
        QCOMPARE(readFile(install.app + "/Lumo10k"), fakeMainProgram("old"));
        QCOMPARE(updater.state(), QProcess::Running);

        mainProgram.kill();
        QVERIFY(mainProgram.waitForFinished());
        QVERIFY(updater.waitForFinished(8000));
        QCOMPARE(updater.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(install.marker()), 10000);
        QVERIFY(readFile(install.marker()).startsWith("new\n"));
        QCOMPARE(updaterWindowId(), QString());
    }

    // A target still in use is replaced all the same; something a rename
    // cannot replace is moved aside to ".bak" first.
    void replacesWhatStandsInTheWay_data()
    {
        QTest::addColumn<bool>("directoryInTheWay");
        QTest::newRow("program still running") << false;
        QTest::newRow("directory of the same name") << true;
    }
    void replacesWhatStandsInTheWay()
    {
        QFETCH(bool, directoryInTheWay);
        Install install;
        QVERIFY(install.prepare());
        const QString target = install.app + "/helper";
        QProcess running;
        if (directoryInTheWay) {
            QVERIFY(QDir().mkpath(target + "/inside"));
        } else {
            QVERIFY(QFile::copy("/bin/sleep", target));
            running.start(target, {"60"});
            QVERIFY(running.waitForStarted());
        }
        QVERIFY(writeFile(install.handover + "/helper", "new helper", 0755));

        const Run run = runUpdater({install.app, install.handover}, "");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(readFile(target), QByteArray("new helper"));
        QCOMPARE(QFileInfo(target + ".bak").isDir(), directoryInTheWay);
        QVERIFY(QFile::exists(target + ".bak/inside") == directoryInTheWay);
        if (!directoryInTheWay) {
            QVERIFY(!QFile::exists(target + ".bak"));
            QCOMPARE(running.state(), QProcess::Running);
            running.kill();
            running.waitForFinished();
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(install.marker()), 10000);
    }

    // Killed in the middle of a large copy, the updater leaves the target as
    // it was and no half-written file anywhere in the application directory.
    void killDuringCopyLeavesTheOldFile()
    {
        Install install;
        QVERIFY(install.prepare());
        const QByteArray oldBytes(4096, 'o');
        QVERIFY(writeFile(install.app + "/big.bin", oldBytes, 0644));
        const QString source = install.handover + "/big.bin";
        QVERIFY(writeFile(source, QByteArray(128 << 20, 'n'), 0644));

        QProcess updater;
        startUpdater(updater, {install.app, install.handover}, "");
        QVERIFY(updater.waitForStarted());
        const pid_t pid = static_cast<pid_t>(updater.processId());
        const QString fdDir = QString("/proc/%1/fd").arg(pid);
        auto readingSource = [&] {
            for (const QString& fd : QDir(fdDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
                if (QFile::symLinkTarget(fdDir + "/" + fd) == source)
                    return true;
            return false;
        };
        bool caught = false;
        QDeadlineTimer deadline(20000);
        while (!caught && updater.state() == QProcess::Running && !deadline.hasExpired()) {
            if (readingSource()) {
                // Stopped first, so that "still reading" holds at the kill.
                ::kill(pid, SIGSTOP);
                caught = readingSource();
                if (caught)
                    ::kill(pid, SIGKILL);
                else
                    ::kill(pid, SIGCONT);
            }
            ::usleep(200);
        }
        QVERIFY(updater.waitForFinished(10000));
        if (!caught)
            QSKIP("the copy ended before it could be caught");
        QCOMPARE(updater.exitStatus(), QProcess::CrashExit);
        QCOMPARE(readFile(install.app + "/big.bin"), oldBytes);
        QCOMPARE(listing(install.app), (QStringList {"Lumo10k", "big.bin"}));
    }
};

QTEST_GUILESS_MAIN(TstUpdaterProgram)
#include "tst_updaterprogram.moc"
