// The start-time side of updates on a real folder tree: target paths, the
// crash guard, the snapshot and rollback, and installing a pending update
// with good and bad input.
#include "update/rollback.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace update;

namespace {

// The result of mkpath is not checked. A failure shows up as a failed open.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Returns the lowercase hex SHA-256 of the bytes. This is the form stored in PendingFile::sha256
// and compared with what sha256File returns.
QString sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// An installed program folder and a data folder with a staged update.
struct Tree {
    QTemporaryDir root;
    // root is declared before paths, so paths can be built from it.
    UpdatePaths paths {root.filePath(QStringLiteral("app")), root.filePath(QStringLiteral("data"))};

    // Only the program folder is created here. The data folder appears when stage() writes the
    // first part.
    Tree()
    {
        QDir().mkpath(paths.appDir);
        writeFile(app(QStringLiteral("Lumo10k")), "old program");
        writeFile(app(QStringLiteral("models/v6_dict.txt")), "old dict");
    }
    QString app(const QString& rel) const { return paths.appDir + QLatin1Char('/') + rel; }

    // Stages `bytes` for `target` and returns the pending entry.
    PendingFile stage(const QString& target, const QByteArray& bytes, int index)
    {
        // All parts go into one folder, as part_<index>. Each staged file needs its own index, or
        // a later part would overwrite an earlier one.
        const QString part = paths.dataDir + QStringLiteral("/lumo_update_2_1_2/part_") + QString::number(index);
        writeFile(part, bytes);
        // The fields are target, staged path, digest and the executable flag. Only the program
        // file is marked executable.
        return {target, part, sha(bytes), target == QLatin1String("Lumo10k")};
    }
    PendingUpdate standardUpdate()
    {
        // The standard set replaces two files and adds a third that is not installed yet.
        return {QStringLiteral("2.1.2"),
                {stage(QStringLiteral("Lumo10k"), "new program", 0),
                 stage(QStringLiteral("models/v6_dict.txt"), "new dict", 1),
                 stage(QStringLiteral("models/added.onnx"), "added model", 2)}};
    }
    // A file that is absent reads as "<missing>". That is why the third item of kOld is that text.
    QStringList contents() const
    {
        return {QString::fromLatin1(readFile(app(QStringLiteral("Lumo10k")))),
                QString::fromLatin1(readFile(app(QStringLiteral("models/v6_dict.txt")))),
                QString::fromLatin1(readFile(app(QStringLiteral("models/added.onnx"))))};
    }
};

const QStringList kOld {QStringLiteral("old program"), QStringLiteral("old dict"), QStringLiteral("<missing>")};
const QStringList kNew {QStringLiteral("new program"), QStringLiteral("new dict"), QStringLiteral("added model")};

} // namespace

class TestRollback : public QObject {
    Q_OBJECT

private slots:
    void safeTargetPath_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << "Lumo10k" << true;
        QTest::newRow("sub-folder") << "models/v6_dict.txt" << true;
        // The path cleans to models/v6_dict.txt, which lies inside the program folder.
        QTest::newRow("dot segments inside") << "models/./x/../v6_dict.txt" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("parent") << "../Lumo10k" << false;
        QTest::newRow("parent after cleaning") << "models/../../Lumo10k" << false;
        QTest::newRow("parent alone") << ".." << false;
        QTest::newRow("dot alone") << "." << false;
        QTest::newRow("absolute outside") << "/etc/passwd" << false;
        // app-evil shares the text prefix of app, so the check must compare whole path segments,
        // not just leading characters.
        QTest::newRow("sibling with same prefix") << "../app-evil/x" << false;
        QTest::newRow("absolute sibling with same prefix") << "<app>-evil/x" << false;
        QTest::newRow("absolute inside") << "<app>/models/x" << true;
        // Refused even on a system where a backslash is an ordinary character in a file name.
        QTest::newRow("backslashes") << "models\\..\\..\\x" << false;
        QTest::newRow("through a linked folder") << "linked/x" << false;
        QTest::newRow("a linked file") << "linkfile" << false;
    }
    void safeTargetPath()
    {
        QFETCH(QString, relative);
        QFETCH(bool, accepted);
        Tree tree;
        // linked points to the test root, so linked/x escapes the program folder. linkfile is a
        // link to a file outside the program folder.
        QVERIFY(QFile::link(tree.root.path(), tree.app(QStringLiteral("linked"))));
        QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), tree.app(QStringLiteral("linkfile"))));
        // <app> is replaced with the real program folder, because the temporary path is not known
        // when the rows are made.
        relative.replace(QStringLiteral("<app>"), tree.paths.appDir);
        const QString result = update::safeTargetPath(tree.paths.appDir, relative);
        // An empty result means the path was refused. An accepted path must lie under the program
        // folder.
        QCOMPARE(!result.isEmpty(), accepted);
        if (accepted)
            QVERIFY(result.startsWith(tree.paths.appDir + QLatin1Char('/')));
    }

    // Without a state file the start is clean; two unclean starts do
    // nothing visible; the third asks for a reinstall when nothing can be
    // restored, and counting starts over.
    void crashGuardCountsUncleanStarts()
    {
        Tree tree;
        // With no state file, the guard continues and writes crash_count 0 with boot_ok false.
        QCOMPARE(runCrashGuard(tree.paths), CrashGuardOutcome::Continue);
        QJsonObject state = readState(tree.paths);
        QCOMPARE(state.value(QStringLiteral("crash_count")).toInt(-1), 0);
        // The default of true makes a missing key fail the comparison.
        QCOMPARE(state.value(QStringLiteral("boot_ok")).toBool(true), false);
        markBootOk(tree.paths); // a clean quit
        // The previous start was marked clean, so the count stays 0 and boot_ok becomes false
        // again.
        QCOMPARE(runCrashGuard(tree.paths), CrashGuardOutcome::Continue);
        QCOMPARE(readState(tree.paths).value(QStringLiteral("crash_count")).toInt(-1), 0);
        // killed three times in a row
        QCOMPARE(runCrashGuard(tree.paths), CrashGuardOutcome::Continue);
        QCOMPARE(runCrashGuard(tree.paths), CrashGuardOutcome::Continue);
        QCOMPARE(readState(tree.paths).value(QStringLiteral("crash_count")).toInt(-1), 2);
        QCOMPARE(runCrashGuard(tree.paths), CrashGuardOutcome::NothingToRestore);
        QCOMPARE(readState(tree.paths).value(QStringLiteral("crash_count")).toInt(-1), 0);
        QCOMPARE(tree.contents(), kOld);
    }

    // An installed update that keeps failing is undone by the guard: replaced
    // files get their old bytes, added files go, the pending file goes.
    void crashGuardRestoresTheSnapshot()
    {
        Tree tree;
        QVERIFY(writePending(tree.paths, tree.standardUpdate()));
        QCOMPARE(installPending(tree.paths).kind, InstallResult::Installed);
        QCOMPARE(tree.contents(), kNew);
        QVERIFY(bootMarked());
        // Installing left boot_ok true, so this first start only resets the count to 0. The next
        // three calls count 1, 2 and 3, and the third of them rolls back, which makes four calls
        // here against three in the previous test.
        QCOMPARE(runCrashGuard(tree.paths), CrashGuardOutcome::Continue);
        QCOMPARE(runCrashGuard(tree.paths), CrashGuardOutcome::Continue);
        QCOMPARE(runCrashGuard(tree.paths), CrashGuardOutcome::Continue);
        QCOMPARE(runCrashGuard(tree.paths), CrashGuardOutcome::RolledBack);
        QCOMPARE(tree.contents(), kOld);
        // Rolling back removes both the snapshot folder and its key in the state.
        QVERIFY(!QFileInfo::exists(snapshotDir(tree.paths)));
        QVERIFY(!readState(tree.paths).contains(QStringLiteral("snapshot")));
        // A second rollback finds no snapshot and returns false.
        QCOMPARE(rollback(tree.paths), false); // consumed
    }

    // The pending file is JSON written whole: quotes and backslashes in
    // values survive, and it lies in a private folder.
    void pendingFileIsProperJson()
    {
        Tree tree;
        // The target contains a quote and a backslash, and the staged path contains a quote.
        PendingUpdate pending {QStringLiteral("2.1.2"),
                               {{QStringLiteral("odd \"name\\.txt"), QStringLiteral("/x/\"y"), sha("a"), false}}};
        QVERIFY(writePending(tree.paths, pending));
        PendingUpdate back;
        QString error;
        QVERIFY2(readPending(tree.paths, &back, &error), qPrintable(error));
        QCOMPARE(back.files.first().target, pending.files.first().target);
        QCOMPARE(back.files.first().staged, pending.files.first().staged);
        // The data folder must be open to its owner only.
        QCOMPARE(QFileInfo(tree.paths.dataDir).permissions() & 0x0077, QFileDevice::Permissions());
    }

    void installsAndKeepsModes()
    {
        Tree tree;
        QVERIFY(writePending(tree.paths, tree.standardUpdate()));
        const InstallResult result = installPending(tree.paths);
        QCOMPARE(result.kind, InstallResult::Installed);
        QCOMPARE(tree.contents(), kNew);
        QVERIFY(QFileInfo(tree.app(QStringLiteral("Lumo10k"))).isExecutable());
        QVERIFY(!QFileInfo::exists(pendingFilePath(tree.paths)));
        // Staged parts are deleted once they are installed.
        QVERIFY(!QFileInfo::exists(tree.paths.dataDir + QStringLiteral("/lumo_update_2_1_2/part_0")));
        QCOMPARE(readState(tree.paths).value(QStringLiteral("boot_ok")).toBool(), true);
        // The pending file is gone, so a second call has nothing to do.
        QCOMPARE(installPending(tree.paths).kind, InstallResult::NoPending);
    }

    // Bad input is refused before any target is touched, and the pending
    // file is removed so that it is not tried again.
    void badPendingUpdatesChangeNothing_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("not JSON") << "not-json";
        QTest::newRow("no files") << "no-files";
        QTest::newRow("wrong digest of the last file") << "wrong-sha";
        QTest::newRow("truncated staged file") << "truncated";
        QTest::newRow("staged file missing") << "missing";
        QTest::newRow("target outside via ..") << "dotdot";
        QTest::newRow("absolute target") << "absolute";
        QTest::newRow("target through a link") << "link";
        QTest::newRow("empty target") << "empty";
    }
    void badPendingUpdatesChangeNothing()
    {
        QFETCH(QString, fault);
        Tree tree;
        PendingUpdate pending = tree.standardUpdate();
        // Every fault is applied to the last file only. Because all targets stay old, the whole
        // set must be checked before any target is written.
        PendingFile& last = pending.files.last();
        if (fault == QLatin1String("wrong-sha"))
            last.sha256 = sha("something else");
        else if (fault == QLatin1String("truncated"))
            writeFile(last.staged, "added");
        else if (fault == QLatin1String("missing"))
            QFile::remove(last.staged);
        else if (fault == QLatin1String("dotdot"))
            last.target = QStringLiteral("models/../../outside.txt");
        else if (fault == QLatin1String("absolute"))
            last.target = tree.root.filePath(QStringLiteral("outside.txt"));
        else if (fault == QLatin1String("empty"))
            last.target.clear();
        else if (fault == QLatin1String("link")) {
            QVERIFY(QFile::link(tree.root.path(), tree.app(QStringLiteral("linked"))));
            last.target = QStringLiteral("linked/outside.txt");
        }
        // The pending file is written whole first. The not-json and no-files rows then overwrite
        // it with broken text.
        QVERIFY(writePending(tree.paths, pending));
        if (fault == QLatin1String("not-json"))
            QVERIFY(writeFile(pendingFilePath(tree.paths),
                              "{\"version\": \"2.1.2\", \"files\": [{\"target\": \"a\"b\""));
        if (fault == QLatin1String("no-files"))
            QVERIFY(writeFile(pendingFilePath(tree.paths), "{\"version\": \"2.1.2\", \"files\": []}"));
        const InstallResult result = installPending(tree.paths);
        QCOMPARE(result.kind, InstallResult::Refused);
        QVERIFY(!result.message.isEmpty());
        QCOMPARE(tree.contents(), kOld);
        QVERIFY(!QFileInfo::exists(tree.root.filePath(QStringLiteral("outside.txt"))));
        QVERIFY(!QFileInfo::exists(pendingFilePath(tree.paths)));
        // A refused update leaves no snapshot behind.
        QVERIFY(!readState(tree.paths).contains(QStringLiteral("snapshot")));
    }

    // A write that fails half-way (here: a folder that cannot be made, as
    // with a full disk) puts back what was already replaced.
    void failedWriteRestoresTheOldFiles()
    {
        Tree tree;
        PendingUpdate pending = tree.standardUpdate();
        // A plain file named blocker sits where a folder is needed. The appended target
        // blocker/inside.txt therefore cannot be written after the three earlier files in the
        // list.
        QVERIFY(writeFile(tree.app(QStringLiteral("blocker")), "a file where a folder is needed"));
        pending.files.append(tree.stage(QStringLiteral("blocker/inside.txt"), "cannot land", 3));
        QVERIFY(writePending(tree.paths, pending));
        const InstallResult result = installPending(tree.paths);
        QCOMPARE(result.kind, InstallResult::Refused);
        QCOMPARE(tree.contents(), kOld);
        // The blocker file keeps its bytes, so the failed target did not replace it.
        QCOMPARE(readFile(tree.app(QStringLiteral("blocker"))), QByteArray("a file where a folder is needed"));
        QVERIFY(!QFileInfo::exists(pendingFilePath(tree.paths)));
    }

    // After the updater program (or an interrupted start) installed part or
    // all of the set, the next start completes it from the digests, and the
    // snapshot taken before the hand-over still holds the old files.
    void resumesAPartlyInstalledSet()
    {
        Tree tree;
        const PendingUpdate pending = tree.standardUpdate();
        QVERIFY(writePending(tree.paths, pending));
        // The snapshot is taken before any target changes, as the hand-over does.
        QVERIFY(takeSnapshot(tree.paths, pending));
        // Installs only the program file, with executable permissions, as an updater that stopped
        // part-way would leave it.
        QVERIFY(copyFileAtomically(pending.files.first().staged, tree.app(QStringLiteral("Lumo10k")),
                                   installPermissions(tree.app(QStringLiteral("Lumo10k")), true)));
        // Two files are still old, so the result is Installed, not AlreadyInstalled.
        QCOMPARE(installPending(tree.paths).kind, InstallResult::Installed);
        QCOMPARE(tree.contents(), kNew);
        // The snapshot from before the hand-over leads back to the old set, including removing the
        // added file.
        QVERIFY(rollback(tree.paths));
        QCOMPARE(tree.contents(), kOld);
    }

    // Killed at any moment while the snapshot is taken or files are
    // installed, every target is wholly old or wholly new, and the next
    // start ends with the whole new set.
    void killedAtAnyMomentIsCompletedNextStart_data()
    {
        QTest::addColumn<int>("killAfterMs");
        for (int ms : {0, 2, 5, 10, 25, 60, 150})
            QTest::addRow("%d ms", ms) << ms;
    }
    void killedAtAnyMomentIsCompletedNextStart()
    {
        QFETCH(int, killAfterMs);
        Tree tree;
        // Big enough that copying takes a while.
        const QByteArray oldBig(8 << 20, 'o'), newBig(8 << 20, 'n');
        QVERIFY(writeFile(tree.app(QStringLiteral("models/big.onnx")), oldBig));
        PendingUpdate pending = tree.standardUpdate();
        // Inserting at index 1 puts the big file second. Part index 7 keeps its name apart from
        // parts 0 to 2.
        pending.files.insert(1, tree.stage(QStringLiteral("models/big.onnx"), newBig, 7));
        QVERIFY(writePending(tree.paths, pending));
        QProcess helper;
        // The helper reads the program folder and then the data folder.
        helper.start(QStringLiteral(LUMO_INSTALL_HELPER), {tree.paths.appDir, tree.paths.dataDir});
        QVERIFY(helper.waitForStarted());
        QTest::qWait(killAfterMs);
        helper.kill();
        helper.waitForFinished();
        // Each target must have the new digest, the digest of its snapshot copy, or the digest of
        // its known old bytes. An empty digest is accepted only for the added model, which does
        // not exist before the install.
        for (const PendingFile& f : std::as_const(pending.files)) {
            const QString now = sha256File(tree.app(f.target));
            QVERIFY2(now == f.sha256 || now == sha(readFile(snapshotDir(tree.paths) + QLatin1Char('/') + f.target))
                         || now
                             == sha(f.target == QLatin1String("Lumo10k")               ? "old program"
                                        : f.target == QLatin1String("models/big.onnx") ? oldBig
                                                                                       : "old dict")
                         || (now.isEmpty() && f.target == QLatin1String("models/added.onnx")),
                     qPrintable(f.target + QStringLiteral(" is neither old nor new")));
        }
        const InstallResult next = installPending(tree.paths);
        // Depending on how far the helper got, the set is finished now (Installed), was already
        // copied with the pending file still there (AlreadyInstalled), or was finished and cleared
        // (NoPending).
        QVERIFY(next.kind == InstallResult::Installed || next.kind == InstallResult::AlreadyInstalled
                || next.kind == InstallResult::NoPending);
        QCOMPARE(tree.contents(), kNew);
        QCOMPARE(sha256File(tree.app(QStringLiteral("models/big.onnx"))), sha(newBig));
        // and the snapshot still leads back to the whole old set
        QVERIFY(rollback(tree.paths));
        QCOMPARE(tree.contents(), kOld);
        QCOMPARE(sha256File(tree.app(QStringLiteral("models/big.onnx"))), sha(oldBig));
    }

    void wholeSetAlreadyInstalledJustClearsThePendingFile()
    {
        Tree tree;
        const PendingUpdate pending = tree.standardUpdate();
        QVERIFY(writePending(tree.paths, pending));
        // Each staged file is copied to its target with owner read and write only.
        for (const PendingFile& f : pending.files)
            QVERIFY(copyFileAtomically(f.staged, tree.app(f.target), QFile::ReadOwner | QFile::WriteOwner));
        // Every target already matches its digest, so the pending file is only removed.
        QCOMPARE(installPending(tree.paths).kind, InstallResult::AlreadyInstalled);
        QVERIFY(!QFileInfo::exists(pendingFilePath(tree.paths)));
        QCOMPARE(tree.contents(), kNew);
    }
};

// No widgets are used, so QTEST_GUILESS_MAIN is enough.
QTEST_GUILESS_MAIN(TestRollback)
#include "tst_rollback.moc"
