/*
 * Start-time side of updates: a small JSON state file beside the program holds "boot_ok" and
 * "crash_count", and runCrashGuard reads it on each start, counts unclean starts and calls
 * rollback from the third in a row. installPending reads the file written by writePending, checks
 * every entry, calls takeSnapshot to copy the targets it will replace, then copies each staged
 * file over its target; a failed write calls rollback. Every state change goes through changeState
 * and writeState, which rewrite the whole file through QSaveFile. markBootOkAndReset also sets a
 * process-wide flag that bootMarked reports.
 */
#include "update/rollback.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <functional>

namespace update {

namespace {

// Set only by markBootOkAndReset and never cleared, so it stays true for the rest of the process.
bool g_bootMarked = false;

const QString kBootOk = QStringLiteral("boot_ok");
const QString kCrashCount = QStringLiteral("crash_count");
const QString kSnapshot = QStringLiteral("snapshot");
const QString kSnapshotVersion = QStringLiteral("snapshot_version");

bool saveAtomically(const QString& path, const QByteArray& bytes)
{
    // The parent is created first so a fresh tree can be written to; if mkpath fails, open fails
    // and false is returned.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write cancels, so QSaveFile drops its temporary and the path keeps its old contents.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    // The new bytes appear at the path only when commit renames the temporary over it.
    return file.commit();
}

bool writeState(const UpdatePaths& paths, const QJsonObject& state)
{
    // The result is logged and returned, but changeState ignores it, so a failed flag update goes
    // no further than the warning.
    const bool written = saveAtomically(stateFilePath(paths), QJsonDocument(state).toJson(QJsonDocument::Compact));
    if (!written)
        qWarning().noquote() << "AppUpdater: 回退状态无法写入:" << stateFilePath(paths);
    return written;
}

// Reads the current state first so that only the named keys change.
void changeState(const UpdatePaths& paths, const std::function<void(QJsonObject&)>& change)
{
    // readState never returns an empty object, so a missing or corrupt file starts from boot_ok
    // false and crash_count 0.
    QJsonObject state = readState(paths);
    change(state);
    writeState(paths, state);
}

// Stage and hand-over folders of finished rounds hold whole program copies.
void removeRoundFolders(const UpdatePaths& paths)
{
    const QDir data(paths.dataDir);
    // Only directories that match either pattern are removed; files in dataDir, such as the
    // pending file, stay.
    for (const QString& dir :
         data.entryList({QStringLiteral("lumo_update_*"), QStringLiteral("lumo_stage_*")}, QDir::Dirs))
        QDir(data.filePath(dir)).removeRecursively();
}

} // namespace

bool copyFileAtomically(const QString& from, const QString& to, QFileDevice::Permissions permissions)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    if (!QDir().mkpath(QFileInfo(to).absolutePath()))
        return false;
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    // read returns an empty chunk both at the end and on an error; the error check after the loop
    // tells them apart.
    while (!(chunk = source.read(1 << 20)).isEmpty()) {
        if (target.write(chunk) != chunk.size()) {
            target.cancelWriting();
            return false;
        }
    }
    // A read error cancels, so `to` is left as it was instead of holding a truncated copy.
    if (source.error() != QFileDevice::NoError) {
        target.cancelWriting();
        return false;
    }
    // The permissions are set before commit, so they are in place by the time the rename makes the
    // file visible.
    target.setPermissions(permissions);
    return target.commit();
}

QFileDevice::Permissions installPermissions(const QString& target, bool executable)
{
    // Example: an existing 0755 file with executable false keeps 0755; a new file with executable
    // true gets rw-r--r-- plus every execute bit, 0755. The flag only adds bits, never removes
    // them.
    QFileDevice::Permissions permissions = QFileInfo::exists(target)
        ? QFile::permissions(target)
        : (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup
           | QFile::ReadOther);
    if (executable)
        permissions |= QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
    return permissions;
}

UpdatePaths installedPaths()
{
    return {QCoreApplication::applicationDirPath(),
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                + QStringLiteral("/lumo10k/update")};
}

QString stateFilePath(const UpdatePaths& paths)
{
    // The state and snapshot live in appDir, while the pending file lives in the private dataDir.
    return paths.appDir + QStringLiteral("/rollback_state.json");
}

QString snapshotDir(const UpdatePaths& paths)
{
    return paths.appDir + QStringLiteral("/rollback_snapshot");
}

QString pendingFilePath(const UpdatePaths& paths)
{
    return paths.dataDir + QStringLiteral("/update_pending.json");
}

bool makePrivateDir(const QString& dir)
{
    if (!QDir().mkpath(dir))
        return false;
    const QFileDevice::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // The mode is set even when the folder already existed, and is then read back to confirm it.
    if (!QFile::setPermissions(dir, owner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser))
        return false;
    const QFileInfo info(dir);
    // A symbolic link at `dir` fails this check even when it leads to a folder with the right
    // mode.
    return info.isDir() && !info.isSymLink()
        && (info.permissions()
            & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
               | QFile::ExeOther))
        == 0;
}

QJsonObject readState(const UpdatePaths& paths)
{
    QFile file(stateFilePath(paths));
    QJsonObject state;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        if (doc.isObject())
            state = doc.object();
    }
    // A file holding only "{}" is treated like a missing one and gets the same defaults.
    if (state.isEmpty())
        state = QJsonObject {{kBootOk, false}, {kCrashCount, 0}};
    return state;
}

bool bootWasOk(const UpdatePaths& paths)
{
    // A missing state file counts as a clean boot, so the first start ever adds no crash; a file
    // that exists but cannot be parsed reads as boot_ok false, an unclean start.
    if (!QFileInfo::exists(stateFilePath(paths)))
        return true;
    return readState(paths).value(kBootOk).toBool(false);
}

int incrementCrashCount(const UpdatePaths& paths)
{
    int count = 0;
    changeState(paths, [&](QJsonObject& state) {
        // The returned count is the new value even if writing it fails.
        count = state.value(kCrashCount).toInt(0) + 1;
        state.insert(kCrashCount, count);
    });
    return count;
}

void resetCrashCount(const UpdatePaths& paths)
{
    changeState(paths, [](QJsonObject& state) { state.insert(kCrashCount, 0); });
}

void markBooting(const UpdatePaths& paths)
{
    changeState(paths, [](QJsonObject& state) { state.insert(kBootOk, false); });
}

void markBootOk(const UpdatePaths& paths)
{
    changeState(paths, [](QJsonObject& state) { state.insert(kBootOk, true); });
}

void markBootOkAndReset(const UpdatePaths& paths)
{
    // The flag is set before the write and stays set even if the write fails.
    g_bootMarked = true;
    changeState(paths, [](QJsonObject& state) {
        state.insert(kBootOk, true);
        state.insert(kCrashCount, 0);
    });
}

bool bootMarked()
{
    return g_bootMarked;
}

bool rollback(const UpdatePaths& paths)
{
    QJsonObject state = readState(paths);
    const QJsonArray snapshot = state.value(kSnapshot).toArray();
    // Both flags are reset whether or not a snapshot exists, so the next start begins a fresh
    // count with boot_ok false.
    state.insert(kCrashCount, 0);
    state.insert(kBootOk, false);
    if (snapshot.isEmpty()) {
        writeState(paths, state);
        return false;
    }
    for (const QJsonValue& value : snapshot) {
        const QJsonObject element = value.toObject();
        // Targets that are no longer safe paths are skipped rather than touched.
        const QString target = safeTargetPath(paths.appDir, element.value(QStringLiteral("target")).toString());
        if (target.isEmpty())
            continue;
        const QString snap = element.value(QStringLiteral("snap")).toString();
        // A target whose copy is gone is deleted even if it existed before, as are targets the
        // update created; a failed restore is only logged, and rollback still returns true.
        if (element.value(QStringLiteral("existed")).toBool() && QFileInfo::exists(snap)) {
            if (!copyFileAtomically(snap, target, QFile::permissions(snap)))
                qWarning().noquote() << "AppUpdater: 回退时无法恢复文件:" << target;
        } else {
            QFile::remove(target);
        }
    }
    // The pending file is removed, or the next start's installPending would install the update
    // again.
    QFile::remove(pendingFilePath(paths));
    state.remove(kSnapshot);
    state.remove(kSnapshotVersion);
    writeState(paths, state);
    // The copies go only after the state stops naming them, matching the order in takeSnapshot.
    QDir(snapshotDir(paths)).removeRecursively();
    return true;
}

CrashGuardOutcome runCrashGuard(const UpdatePaths& paths)
{
    int count = 0;
    // Trace: after a clean quit the count resets to 0. Unclean starts give counts 1 and 2, which
    // continue; the third gives 3, which is over 2 and rolls back. Rollback leaves the count at 0
    // and skips markBooting.
    if (bootWasOk(paths))
        resetCrashCount(paths);
    else
        count = incrementCrashCount(paths);
    if (count > 2)
        return rollback(paths) ? CrashGuardOutcome::RolledBack : CrashGuardOutcome::NothingToRestore;
    // boot_ok stays false until something marks the boot OK, so a crash before then counts as
    // unclean.
    markBooting(paths);
    return CrashGuardOutcome::Continue;
}

QString safeTargetPath(const QString& baseDir, const QString& relative)
{
    // Backslashes and NUL characters are refused outright instead of being interpreted.
    if (relative.isEmpty() || relative.contains(QLatin1Char('\\')) || relative.contains(QLatin1Char('\0')))
        return QString();
    const QString clean = QDir::cleanPath(relative);
    // Example: "a/../b" cleans to "b" and is accepted, while "../x" or "a/../../x" still leaves
    // ".." and is refused.
    if (clean == QLatin1String("..") || clean.startsWith(QLatin1String("../"))
        || clean.contains(QLatin1String("/../")) || clean.endsWith(QLatin1String("/..")))
        return QString();
    const QString base = QDir::cleanPath(QDir(baseDir).absolutePath());
    const QString absolute = QDir::cleanPath(QDir(base).absoluteFilePath(clean));
    // An absolute `relative` outside base fails here, and "." resolves to base itself, which lacks
    // the trailing slash and is refused too.
    if (!absolute.startsWith(base + QLatin1Char('/')))
        return QString();
    // Each step below the base must be a real folder or file: a link on the
    // way could lead anywhere.
    QString walked = base;
    for (const QString& part : absolute.mid(base.size() + 1).split(QLatin1Char('/'))) {
        walked += QLatin1Char('/') + part;
        // The last component is checked as well; parts that do not exist yet are not links and
        // pass.
        if (QFileInfo(walked).isSymLink())
            return QString();
    }
    return absolute;
}

QString sha256File(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk;
    while (!(chunk = file.read(1 << 20)).isEmpty())
        hash.addData(chunk);
    if (file.error() != QFileDevice::NoError)
        return QString();
    // toHex gives lower case, matching the lower-cased digests that writePending and readPending
    // store.
    return QString::fromLatin1(hash.result().toHex());
}

bool writePending(const UpdatePaths& paths, const PendingUpdate& pending)
{
    QJsonArray files;
    for (const PendingFile& f : pending.files)
        files.append(QJsonObject {{QStringLiteral("target"), f.target},
                                  {QStringLiteral("staged"), f.staged},
                                  {QStringLiteral("sha256"), f.sha256.toLower()},
                                  {QStringLiteral("executable"), f.executable}});
    const QJsonObject root {{QStringLiteral("version"), pending.version}, {QStringLiteral("files"), files}};
    // The data folder is forced private before the pending file is written into it.
    return makePrivateDir(paths.dataDir)
        && saveAtomically(pendingFilePath(paths), QJsonDocument(root).toJson(QJsonDocument::Indented));
}

bool readPending(const UpdatePaths& paths, PendingUpdate* pending, QString* error)
{
    QFile file(pendingFilePath(paths));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open");
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("not a JSON object: ") + parseError.errorString();
        return false;
    }
    pending->version = doc.object().value(QStringLiteral("version")).toString();
    pending->files.clear();
    for (const QJsonValue& value : doc.object().value(QStringLiteral("files")).toArray()) {
        const QJsonObject o = value.toObject();
        // Missing keys become empty strings or false; such entries are caught in installPending,
        // not here.
        pending->files.append({o.value(QStringLiteral("target")).toString(),
                               o.value(QStringLiteral("staged")).toString(),
                               o.value(QStringLiteral("sha256")).toString().toLower(),
                               o.value(QStringLiteral("executable")).toBool()});
    }
    if (pending->files.isEmpty()) {
        *error = QStringLiteral("no files");
        return false;
    }
    return true;
}

bool takeSnapshot(const UpdatePaths& paths, const PendingUpdate& pending)
{
    QJsonObject state = readState(paths);
    // Example: an earlier interrupted start already snapshotted this version, and some targets may
    // now be new; keeping that snapshot means rollback still restores the truly old files.
    if (state.contains(kSnapshot) && state.value(kSnapshotVersion).toString() == pending.version)
        return true;
    // The old snapshot is forgotten before its copies go, so that no state
    // ever names a copy that is not there.
    state.remove(kSnapshot);
    state.remove(kSnapshotVersion);
    // If the cleared state cannot be written, no copy is deleted and false is returned.
    if (!writeState(paths, state))
        return false;
    QDir(snapshotDir(paths)).removeRecursively();
    QJsonArray records;
    for (const PendingFile& f : pending.files) {
        const QString target = safeTargetPath(paths.appDir, f.target);
        // Unsafe targets get no record; installPending has already refused any update that
        // contains one.
        if (target.isEmpty())
            continue;
        QJsonObject record {{QStringLiteral("target"), f.target}};
        if (QFileInfo(target).isFile()) {
            const QString snap = QDir::cleanPath(snapshotDir(paths) + QLatin1Char('/') + QDir::cleanPath(f.target));
            if (!copyFileAtomically(target, snap, QFile::permissions(target))) {
                qWarning().noquote() << "AppUpdater: 无法备份将被替换的文件:" << target;
                QDir(snapshotDir(paths)).removeRecursively();
                return false;
            }
            record.insert(QStringLiteral("existed"), true);
            record.insert(QStringLiteral("snap"), snap);
        } else {
            // Recorded as not existing, so rollback deletes the file the update adds.
            record.insert(QStringLiteral("existed"), false);
        }
        records.append(record);
    }
    state.insert(kSnapshot, records);
    state.insert(kSnapshotVersion, pending.version);
    return writeState(paths, state);
}

InstallResult installPending(const UpdatePaths& paths)
{
    const QString pendingPath = pendingFilePath(paths);
    if (!QFileInfo::exists(pendingPath))
        return {InstallResult::NoPending, QString()};
    // Every refusal deletes the pending file, so a bad update is not retried on the next start.
    auto refuse = [&](const QString& message) {
        QFile::remove(pendingPath);
        return InstallResult {InstallResult::Refused, message};
    };
    PendingUpdate pending;
    QString error;
    if (!readPending(paths, &pending, &error)) {
        qWarning().noquote() << "AppUpdater: 更新记录无效，已删除:" << error;
        return refuse(QStringLiteral("更新记录已损坏，本次更新已放弃，程序保持原样。"));
    }
    // Everything is checked before the first target is touched.
    QList<int> toInstall;
    for (int i = 0; i < pending.files.size(); ++i) {
        const PendingFile& f = pending.files.at(i);
        const QString target = safeTargetPath(paths.appDir, f.target);
        if (target.isEmpty()) {
            qWarning().noquote() << "AppUpdater: 非法更新路径被拒绝:" << f.target;
            return refuse(QStringLiteral("更新中含有不安全的文件路径，已拒绝安装，程序保持原样。"));
        }
        // Example: an interrupted install replaced three of five targets; those three match their
        // digest and are skipped, and only the other two go into toInstall.
        if (!f.sha256.isEmpty() && sha256File(target) == f.sha256)
            continue; // installed by the updater program or by an interrupted start
        // The staged copy must be a real file, not a link, and must still match the recorded
        // digest when it is checked here.
        if (f.staged.isEmpty() || !QFileInfo(f.staged).isFile() || QFileInfo(f.staged).isSymLink()
            || f.sha256.isEmpty() || sha256File(f.staged) != f.sha256) {
            qWarning().noquote() << "AppUpdater: 暂存文件 sha256 失配，中止更新:" << f.target;
            return refuse(QStringLiteral("更新文件校验失败，本次更新已放弃，程序保持原样。"));
        }
        toInstall << i;
    }
    if (toInstall.isEmpty()) {
        QFile::remove(pendingPath);
        // Nothing needs to be written, so the snapshot is not taken and only the leftovers are
        // cleared.
        for (const PendingFile& f : std::as_const(pending.files))
            QFile::remove(f.staged);
        removeRoundFolders(paths);
        return {InstallResult::AlreadyInstalled, QString()};
    }
    if (!takeSnapshot(paths, pending))
        return refuse(QStringLiteral("无法备份当前版本，本次更新已放弃，程序保持原样。"));
    for (int i : std::as_const(toInstall)) {
        const PendingFile& f = pending.files.at(i);
        const QString target = safeTargetPath(paths.appDir, f.target);
        if (!copyFileAtomically(f.staged, target, installPermissions(target, f.executable))) {
            qWarning().noquote() << "AppUpdater: 文件写入失败，恢复原版本:" << f.target;
            // rollback also removes the pending file; the removal in refuse then finds nothing to
            // delete.
            rollback(paths);
            return refuse(QStringLiteral("写入更新文件失败（磁盘可能已满），已恢复原来的版本。"));
        }
    }
    QFile::remove(pendingPath);
    // Staged copies of skipped entries are removed as well.
    for (const PendingFile& f : std::as_const(pending.files))
        QFile::remove(f.staged);
    removeRoundFolders(paths);
    // The restart that follows then reads as a clean boot with a crash count of 0.
    markBootOkAndReset(paths);
    return {InstallResult::Installed, QString()};
}

} // namespace update
