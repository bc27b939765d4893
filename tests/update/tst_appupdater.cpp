// AppUpdater against a real lumo_server over pinned TLS: what it stages,
// what it refuses, how it hands over; the route rule and the desktop
// entries.
#include "tests/server/lumoserverprocess.h"
#include "update/appupdater.h"
#include "update/shortcuts.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace update;

namespace {

// Creates the parent folders and writes the bytes. With executable set, it adds owner execute
// after the file is closed. It returns false if the open, the write or the permission change
// fails.
bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return !executable || f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file reads as "<missing>", so a comparison against expected bytes
    // fails visibly instead of matching an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The installed program file holds kOldProgram and the published one holds kNewProgram. Because
// they differ, the program file is the only one that changes between the two sets.
const QByteArray kOldProgram = "old program bytes";
// kNewProgram is 200000 'N' bytes plus a suffix, so half of it (the truncated row) and an all-'X'
// copy of equal size both differ from it.
const QByteArray kNewProgram = QByteArray(200000, 'N') + "new program";

// An installed program: four files, of which the published version changes one.
struct Install {
    // root is declared before paths, and members are initialised in declaration order, so paths
    // can be built from the temporary folder.
    QTemporaryDir root;
    UpdatePaths paths {root.filePath(QStringLiteral("app")), root.filePath(QStringLiteral("data"))};
    AppUpdater updater;

    // Writes the four installed files. The updater, dictionary and model bytes equal the published
    // ones, and version 2.1.1 is below every version publishNext hands out.
    explicit Install(const QString& serverUrl)
    {
        writeFile(app(QStringLiteral("Lumo10k")), kOldProgram, true);
        writeFile(app(QStringLiteral("lumo_updater")), "updater", true);
        writeFile(app(QStringLiteral("models/v6_dict.txt")), "dict");
        writeFile(app(QStringLiteral("models/v6_small_det.onnx")), "det");
        updater.setPaths(paths);
        updater.setInstalledVersion(QStringLiteral("2.1.1"));
        updater.setServerUrl(serverUrl);
    }
    // rel may contain sub-folders, for example "models/v6_dict.txt".
    QString app(const QString& rel) const { return paths.appDir + QLatin1Char('/') + rel; }
    // Lists the files one level inside each lumo_update_* folder of the data folder. Deeper
    // folders are not searched, so the result counts the staged part files.
    QStringList stageParts() const
    {
        QStringList parts;
        for (const QString& dir : QDir(paths.dataDir).entryList({QStringLiteral("lumo_update_*")}, QDir::Dirs))
            for (const QString& part : QDir(paths.dataDir + QLatin1Char('/') + dir).entryList(QDir::Files))
                parts << part;
        return parts;
    }
};

} // namespace

class TestAppUpdater : public QObject {
    Q_OBJECT

private:
    // A single server serves every test, so published versions accumulate. Each test that needs a
    // fresh update publishes a new, higher version.
    LumoServerProcess server;
    QTemporaryDir published;
    // nextPatch starts at 2, so the first version published is 2.1.2, which is newer than the
    // installed 2.1.1.
    int nextPatch = 2;

    // Publishes the standard set as a new version; its version text.
    QString publishNext()
    {
        // The post-increment makes the first call publish 2.1.2 and the next 2.1.3.
        const QString version = QStringLiteral("2.1.%1").arg(nextPatch++);
        int code = -1;
        server.command({QStringLiteral("publish"), version, published.path()}, &code);
        // Any exit code other than 0 yields an empty string, which the callers check with QVERIFY.
        return code == 0 ? version : QString();
    }
    QString serverFile(const QString& version, const QString& rel) const
    {
        // Gives the place in the server's data folder where a published file is stored. The tests
        // can then change that file after publishing.
        return server.dataDir() + QStringLiteral("/updates/") + version + QStringLiteral("/files/") + rel;
    }

private slots:
    void initTestCase()
    {
        // If the server does not start, initTestCase fails and none of the tests run.
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // This is the published set: identical to what Install writes, except for the program
        // file.
        QVERIFY(writeFile(published.filePath(QStringLiteral("Lumo10k")), kNewProgram, true));
        QVERIFY(writeFile(published.filePath(QStringLiteral("lumo_updater")), "updater", true));
        QVERIFY(writeFile(published.filePath(QStringLiteral("models/v6_dict.txt")), "dict"));
        QVERIFY(writeFile(published.filePath(QStringLiteral("models/v6_small_det.onnx")), "det"));
    }

    // Only the changed file travels; it is verified, staged privately and
    // listed in the pending file; the installed program is untouched.
    void stagesOnlyTheChangedFile()
    {
        const QString version = publishNext();
        QVERIFY(!version.isEmpty());
        Install install(server.baseUrl());
        QSignalSpy staged(&install.updater, &AppUpdater::updateStaged);
        // The check is started directly instead of waiting for the hourly timer.
        install.updater.onCheckTick();
        QVERIFY(staged.wait(20000));
        // updateStaged carries the version that was staged as its first argument.
        QCOMPARE(staged.first().first().toString(), version);
        PendingUpdate pending;
        QString error;
        QVERIFY2(readPending(install.paths, &pending, &error), qPrintable(error));
        QCOMPARE(pending.version, version);
        // Only one file is pending because the other three files have the same bytes as the
        // installed ones.
        QCOMPARE(pending.files.size(), 1);
        QCOMPARE(pending.files.first().target, QStringLiteral("Lumo10k"));
        QVERIFY(pending.files.first().executable);
        QCOMPARE(readFile(pending.files.first().staged), kNewProgram);
        QCOMPARE(readFile(install.app(QStringLiteral("Lumo10k"))), kOldProgram);
        // 0x0077 covers every group and other permission bit, so the data folder must be open to
        // its owner only.
        QCOMPARE(QFileInfo(install.paths.dataDir).permissions() & 0x0077, QFileDevice::Permissions());
        // the next hourly tick only repeats the notice
        install.updater.onCheckTick();
        QTRY_COMPARE_WITH_TIMEOUT(staged.size(), 2, 20000);
        // After the second tick there is still only one part file, so the repeated notice did not
        // download anything again.
        QCOMPARE(install.stageParts().size(), 1);
    }

    void upToDate_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::newRow("same version") << "current";
        QTest::newRow("newer installed") << "9.0";
    }
    void upToDate()
    {
        QFETCH(QString, installed);
        // nextPatch - 1 is the version most recently published by an earlier test. QtTest runs the
        // slots in declaration order, so stagesOnlyTheChangedFile has already published one.
        const QString current = QStringLiteral("2.1.%1").arg(nextPatch - 1);
        Install install(server.baseUrl());
        install.updater.setInstalledVersion(installed == QLatin1String("current") ? current : installed);
        QSignalSpy upToDate(&install.updater, &AppUpdater::upToDate);
        install.updater.onCheckTick();
        QVERIFY(upToDate.wait(20000));
        // When the install is up to date, no pending file is written.
        QVERIFY(!QFileInfo::exists(pendingFilePath(install.paths)));
    }

    // A download that does not match the manifest, or a manifest that names
    // a path outside the program, ends the round: nothing staged, nothing
    // pending, the installed program as it was, the user told.
    void badRoundsLeaveEverythingAsItWas_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("wrong hash") << "wrong-hash";
        QTest::newRow("truncated file") << "truncated";
        QTest::newRow("path with ..") << "dotdot";
        QTest::newRow("absolute path") << "absolute";
        QTest::newRow("path through a link") << "link";
        QTest::newRow("failed save") << "save";
    }
    void badRoundsLeaveEverythingAsItWas()
    {
        QFETCH(QString, fault);
        // Each row publishes its own version, so the damage done in one row cannot reach the
        // others.
        const QString version = publishNext();
        QVERIFY(!version.isEmpty());
        Install install(server.baseUrl());
        const QString stored = serverFile(version, QStringLiteral("Lumo10k"));
        // wrong-hash keeps the size and changes the bytes, so only the digest can catch it.
        // truncated keeps the first half. save puts a folder at part_0 inside the staging folder,
        // whose name is the version with dots turned into underscores, for example 2.1.4 becomes
        // lumo_update_2_1_4.
        if (fault == QLatin1String("wrong-hash"))
            QVERIFY(writeFile(stored, QByteArray(kNewProgram.size(), 'X')));
        else if (fault == QLatin1String("truncated"))
            QVERIFY(writeFile(stored, kNewProgram.left(kNewProgram.size() / 2)));
        else if (fault == QLatin1String("save"))
            // a folder where the part file must go: the save fails as on a full disk
            QVERIFY(QDir().mkpath(install.paths.dataDir + QStringLiteral("/lumo_update_")
                                  + QString(version).replace(QLatin1Char('.'), QLatin1Char('_'))
                                  + QStringLiteral("/part_0")));
        else {
            // The remaining faults rewrite the path of the first manifest entry. The three
            // variants are "../outside", an absolute path in the test root, and "linked/outside",
            // where linked is a link from the program folder to the test root.
            const QString manifestPath
                = server.dataDir() + QStringLiteral("/updates/") + version + QStringLiteral("/manifest.json");
            QJsonObject manifest = QJsonDocument::fromJson(readFile(manifestPath)).object();
            QJsonArray files = manifest.value(QStringLiteral("files")).toArray();
            QJsonObject entry = files.at(0).toObject();
            QString path = QStringLiteral("../outside");
            if (fault == QLatin1String("absolute"))
                path = install.root.filePath(QStringLiteral("outside"));
            if (fault == QLatin1String("link")) {
                QVERIFY(QFile::link(install.root.path(), install.app(QStringLiteral("linked"))));
                path = QStringLiteral("linked/outside");
            }
            // QJsonObject::value and QJsonArray::at return copies, so the changed entry has to be
            // written back into the array, and the array back into the manifest.
            entry.insert(QStringLiteral("path"), path);
            files.replace(0, entry);
            manifest.insert(QStringLiteral("files"), files);
            QVERIFY(writeFile(manifestPath, QJsonDocument(manifest).toJson()));
        }
        QSignalSpy failed(&install.updater, &AppUpdater::updateFailed);
        QSignalSpy staged(&install.updater, &AppUpdater::updateStaged);
        install.updater.onCheckTick();
        QVERIFY(failed.wait(20000));
        // The failure carries a message for the user, so it must not be empty.
        QVERIFY(!failed.first().first().toString().isEmpty());
        QCOMPARE(staged.size(), 0);
        QVERIFY(!install.updater.isStaged());
        QVERIFY(!QFileInfo::exists(pendingFilePath(install.paths)));
        // No part file is left behind from the failed round.
        QCOMPARE(install.stageParts(), QStringList());
        QCOMPARE(readFile(install.app(QStringLiteral("Lumo10k"))), kOldProgram);
        // No fault may create a file at the outside target, whichever way it was reached.
        QVERIFY(!QFileInfo::exists(install.root.filePath(QStringLiteral("outside"))));
    }

    // Killed at any moment of a round, the data folder holds either no
    // pending file or one whose every staged file is complete: the next
    // start installs the whole new set or nothing.
    void killedWhileStagingLeavesNoHalfRound_data()
    {
        QTest::addColumn<int>("killAfterMs");
        // A delay of 0 ms kills the helper before it can do anything, and longer delays let the
        // round get further before the kill.
        for (int ms : {0, 30, 80, 150, 300, 600, 2000})
            QTest::addRow("%d ms", ms) << ms;
    }
    void killedWhileStagingLeavesNoHalfRound()
    {
        QFETCH(int, killAfterMs);
        Install install(server.baseUrl());
        QProcess helper;
        // The helper builds a QApplication, and the offscreen platform lets it start without a
        // display.
        helper.setProcessEnvironment([] {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            return env;
        }());
        // The helper reads the server URL, the program folder and the data folder, in that order.
        helper.start(QStringLiteral(LUMO_STAGE_HELPER),
                     {server.baseUrl(), install.paths.appDir, install.paths.dataDir});
        QVERIFY(helper.waitForStarted());
        QTest::qWait(killAfterMs);
        // On Unix kill() sends SIGKILL, so the helper gets no chance to clean up.
        helper.kill();
        helper.waitForFinished();
        // This call stands in for the next start of the program.
        const InstallResult result = installPending(install.paths);
        QVERIFY2(result.kind == InstallResult::NoPending || result.kind == InstallResult::Installed,
                 qPrintable(result.message));
        const QByteArray program = readFile(install.app(QStringLiteral("Lumo10k")));
        QVERIFY(program == kOldProgram || program == kNewProgram);
        // The program must be new exactly when the install reports Installed. NoPending must leave
        // it old.
        QCOMPARE(program == kNewProgram, result.kind == InstallResult::Installed);
        // The dictionary is the same in both sets, so it must read "dict" whatever the outcome.
        QCOMPARE(readFile(install.app(QStringLiteral("models/v6_dict.txt"))), QByteArray("dict"));
    }

    void routeRule_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("changed");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("incremental");
        // 125829120 bytes is 120 × 1048576, that is 120 MiB. The rows show that 5 of 10 changed
        // files at 120 MiB is incremental, while 6 of 10, or one byte more, is not. With nothing
        // changed, the route is incremental.
        QTest::newRow("half of them, 120 MiB") << 10 << 5 << qint64(125829120) << true;
        QTest::newRow("more than half") << 10 << 6 << qint64(1000) << false;
        QTest::newRow("one byte over 120 MiB") << 10 << 5 << qint64(125829121) << false;
        QTest::newRow("nothing changed") << 10 << 0 << qint64(0) << true;
    }
    void routeRule()
    {
        QFETCH(int, files);
        QFETCH(int, changed);
        QFETCH(qint64, bytes);
        QFETCH(bool, incremental);
        // The brace list sets the file count, the changed count and the byte count, in that order.
        QCOMPARE(takesIncrementalRoute({files, changed, bytes}), incremental);
    }

    void desktopEntries()
    {
        QTemporaryDir dir;
        const QString apps = dir.filePath(QStringLiteral("applications"));
        const QString desktop = dir.filePath(QStringLiteral("Desktop"));
        QVERIFY(QDir().mkpath(desktop));
        // The program path contains quotes, a percent sign, a dollar sign and spaces, so every
        // escape rule is exercised.
        const QString program = dir.filePath(QStringLiteral("my \"apps\"/100% $HOME/Lumo10k"));
        ensureAppShortcuts(program, apps, desktop);
        const QString entry = apps + QLatin1Char('/') + shortcutFileName();
        const QByteArray text = readFile(entry);
        QVERIFY2(text.startsWith("[Desktop Entry]\n"), text.constData());
        // quoted, with ", $ and \ escaped for the Exec rules and the key file, % doubled
        QVERIFY2(
            text.contains("Exec=\"" + dir.path().toUtf8() + "/my \\\\\"apps\\\\\"/100%% \\\\$HOME/Lumo10k\"\n"),
            text.constData());
        // The copy on the desktop has the same bytes as the entry in the applications folder.
        QCOMPARE(readFile(desktop + QLatin1Char('/') + shortcutFileName()), text);
        QVERIFY(QFileInfo(desktop + QLatin1Char('/') + shortcutFileName()).isExecutable());
        // an existing entry, whatever it holds, stays; a deleted one comes back
        QVERIFY(writeFile(entry, "[Desktop Entry]\nExec=/elsewhere\n"));
        QVERIFY(QFile::remove(desktop + QLatin1Char('/') + shortcutFileName()));
        // The second call keeps the rewritten entry and recreates the desktop copy. That copy
        // equals the first text, so it is generated from the program path, not copied from the
        // entry.
        ensureAppShortcuts(program, apps, desktop);
        QCOMPARE(readFile(entry), QByteArray("[Desktop Entry]\nExec=/elsewhere\n"));
        QCOMPARE(readFile(desktop + QLatin1Char('/') + shortcutFileName()), text);
        // no desktop folder: none is made
        ensureAppShortcuts(program, apps, dir.filePath(QStringLiteral("NoDesktop")));
        // A desktop folder that is missing is not created.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("NoDesktop"))));
    }

    // Without the updater program the user is told, and the staged files
    // and the pending file stay for the next start.
    void missingUpdaterKeepsTheStagedUpdate()
    {
        // No new version is published here. The latest version from earlier tests is still newer
        // than 2.1.1, so the round stages it.
        Install install(server.baseUrl());
        QSignalSpy staged(&install.updater, &AppUpdater::updateStaged);
        install.updater.onCheckTick();
        QVERIFY(staged.wait(20000));
        // The updater program is removed only after staging, so the staging itself runs normally.
        QVERIFY(QFile::remove(install.app(QStringLiteral("lumo_updater"))));
        install.updater.onUpgradeHintClicked();
        // onUpgradeHintClicked returns while the box is still open. That lets the test find the
        // box among the top-level widgets by its title and close it.
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->windowTitle() == QStringLiteral("升级失败"))
                box = b;
        QVERIFY(box);
        box->close();
        QVERIFY(QFileInfo::exists(pendingFilePath(install.paths)));
        QCOMPARE(readFile(install.app(QStringLiteral("Lumo10k"))), kOldProgram);
    }

    // Accepting takes the snapshot, fills a private hand-over folder with
    // the new files (modes kept) and starts the updater with the three
    // arguments. Last: the hand-over asks the application to quit.
    void acceptHandsOverToTheUpdater()
    {
        Install install(server.baseUrl());
        QSignalSpy staged(&install.updater, &AppUpdater::updateStaged);
        install.updater.onCheckTick();
        QVERIFY(staged.wait(20000));
        const QString argsFile = install.root.filePath(QStringLiteral("updater-args"));
        // The updater is replaced by a shell script that writes each of its arguments on its own
        // line to argsFile.
        QVERIFY(writeFile(install.app(QStringLiteral("lumo_updater")),
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile.toUtf8() + "'\n", true));
        install.updater.onUpgradeHintClicked();
        // The file may exist before the script has finished writing it, so the wait is for all
        // three newline-terminated lines.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(argsFile) && readFile(argsFile).count('\n') == 3, 10000);
        const QString handover = install.updater.handoverDir();
        QCOMPARE(
            QString::fromUtf8(readFile(argsFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            QStringList({install.paths.appDir, handover, QString::number(QCoreApplication::applicationPid())}));
        QVERIFY(handover.startsWith(install.paths.dataDir + QLatin1Char('/')));
        QCOMPARE(QFileInfo(handover).permissions() & 0x0077, QFileDevice::Permissions());
        // Only the changed file goes into the hand-over folder.
        QCOMPARE(QDir(handover).entryList(QDir::Files), QStringList({QStringLiteral("Lumo10k")}));
        QCOMPARE(readFile(handover + QStringLiteral("/Lumo10k")), kNewProgram);
        QVERIFY(QFileInfo(handover + QStringLiteral("/Lumo10k")).isExecutable());
        const QJsonObject state = readState(install.paths);
        // The snapshot lists one file, the only one the update replaces.
        QCOMPARE(state.value(QStringLiteral("snapshot")).toArray().size(), 1);
        QCOMPARE(readFile(snapshotDir(install.paths) + QStringLiteral("/Lumo10k")), kOldProgram);
        // Accepting leaves the installed program old. Replacing it is left to the updater that was
        // started.
        QCOMPARE(readFile(install.app(QStringLiteral("Lumo10k"))), kOldProgram);
    }
};

// QTEST_MAIN provides the QApplication that the message box and topLevelWidgets() need.
QTEST_MAIN(TestAppUpdater)
#include "tst_appupdater.moc"
