#pragma once
// Start-time side of updates: the rollback state beside the program, the
// crash guard, the snapshot of replaced files and the installation of a
// staged update that the updater program did not (wholly) install.
//
// Every function works on the directories in `UpdatePaths`, so that tests
// and benchmarks can point them at a temporary tree; the program uses
// update::installedPaths(). All of it runs on the GUI thread during start-up
// or quit and touches only local files (no waits on other processes).
//
// Crash safety: every file that must not be half-written is written through
// QSaveFile (a temporary file renamed over the target), so a kill at any
// moment leaves each file wholly old or wholly new; the pending file keeps
// the digest of every target, so the next start completes a partly
// installed set instead of running a mix.
#include <QFileDevice>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace update {

struct UpdatePaths {
    QString appDir; // the installed program's directory
    QString dataDir; // per-user, mode 0700: pending file, stage and hand-over folders
};

// The running program's directory and its update data folder.
UpdatePaths installedPaths();

QString stateFilePath(const UpdatePaths& paths); // appDir/rollback_state.json
QString snapshotDir(const UpdatePaths& paths); // appDir/rollback_snapshot
QString pendingFilePath(const UpdatePaths& paths); // dataDir/update_pending.json

// Creates `dir` (and parents) private to the user: mode 0700, also when it
// existed with a wider mode. False when it cannot be made so.
bool makePrivateDir(const QString& dir);

// ---- rollback state ----
QJsonObject readState(const UpdatePaths& paths);
bool bootWasOk(const UpdatePaths& paths);
int incrementCrashCount(const UpdatePaths& paths);
void resetCrashCount(const UpdatePaths& paths);
void markBooting(const UpdatePaths& paths);
void markBootOk(const UpdatePaths& paths);
// Sets bootMarked(), "boot_ok" true and "crash_count" 0.
void markBootOkAndReset(const UpdatePaths& paths);
// The process-wide flag of markBootOkAndReset: the quit leaves the state alone.
bool bootMarked();

// Restores the snapshot; false when there was none.
bool rollback(const UpdatePaths& paths);

enum class CrashGuardOutcome {
    Continue, // "boot_ok" is now false until a clean quit
    RolledBack, // third unclean start: the previous files are back; restart
    NothingToRestore, // third unclean start without a snapshot: reinstall
};
// Counts unclean starts; from the third in a row, rolls back.
CrashGuardOutcome runCrashGuard(const UpdatePaths& paths);

// ---- paths and digests ----
// Absolute path of `relative` below `baseDir`, or empty when it leaves it:
// empty, "..", absolute outside, or a symbolic link anywhere on the way
// below baseDir (an existing link could point anywhere).
QString safeTargetPath(const QString& baseDir, const QString& relative);
// Lower-case hex SHA-256 of the file; empty when it cannot be read.
QString sha256File(const QString& path);
// Copies `from` over `to` through one rename, so `to` is wholly old or
// wholly new; parent folders are created. False when anything failed (`to`
// is then as it was).
bool copyFileAtomically(const QString& from, const QString& to, QFileDevice::Permissions permissions);
// The mode a replaced file gets: the old file's, else rw-r--r--; with the
// execute bits when the update marks it executable.
QFileDevice::Permissions installPermissions(const QString& target, bool executable);

// ---- pending update ----
struct PendingFile {
    QString target; // relative to the application directory
    QString staged; // absolute path of the verified download
    QString sha256; // lower-case hex
    bool executable = false;
};
struct PendingUpdate {
    QString version;
    QList<PendingFile> files;
};
// Written atomically as JSON. False when it could not be written.
bool writePending(const UpdatePaths& paths, const PendingUpdate& pending);
// False (and *error) when missing, not JSON or without files.
bool readPending(const UpdatePaths& paths, PendingUpdate* pending, QString* error);

// Copies of the targets that the pending update replaces, recorded in the
// state as "snapshot" (with "snapshot_version"). A snapshot already taken
// for the same version is kept: targets may be partly new by now. False when
// a copy could not be written (nothing is recorded then).
bool takeSnapshot(const UpdatePaths& paths, const PendingUpdate& pending);

struct InstallResult {
    enum Kind {
        NoPending, // nothing to do
        AlreadyInstalled, // every target already at its digest; pending file removed
        Installed, // files replaced; the caller restarts the program
        Refused, // bad pending file or staged file; pending file removed
    } kind
        = NoPending;
    QString message; // plain words for the user when Refused
};
// Installs the pending update: every entry is checked first (path inside
// the application directory, staged file present with its digest), then the
// snapshot is taken and each target replaced atomically. A refused entry
// leaves every target untouched; a write that fails half-way puts the
// snapshot back. Either way the pending file is removed.
InstallResult installPending(const UpdatePaths& paths);

} // namespace update
