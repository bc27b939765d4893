#pragma once
// The operating-system calls of the updater program: waiting for the main
// program to end, reading the hand-over directory, replacing files in place
// and starting the main program again. Plain C++, no Qt; paths are UTF-8.
// Every call returns within its stated time; none throws.
#include <string>
#include <vector>

namespace platform {

// The program's arguments in UTF-8. On Windows they are read again from the
// wide command line, since argv is in the local code page there.
std::vector<std::string> programArguments(int argc, char** argv);

// Waits at most timeoutMs for process `pid` to end. True when it ended in
// time or there is no such process (already gone, or pid <= 0).
bool waitForProcessExit(long pid, int timeoutMs);

// Empty when `path` is the absolute path of an existing directory, else a
// sentence saying what is wrong with it.
std::string checkDirectory(const std::string& path);
// As checkDirectory, and the directory itself (not a link to one) belongs to
// the calling user and is closed to everybody else (mode 0700): files taken
// from it are installed as the program, so nobody else may place them there.
std::string checkPrivateDirectory(const std::string& path);

// Names of the regular files directly inside `dir`, in the order the system
// lists them: links, sub-directories and special files are left out.
std::vector<std::string> regularFileNames(const std::string& dir);

enum class InstallOutcome {
    Replaced, // the target is the new file
    ReplacedAfterBackup, // the target could not be replaced in place; the old
                         // one is now target + ".bak"
    Failed, // the target is as it was
};

struct InstallResult {
    InstallOutcome outcome = InstallOutcome::Failed;
    std::string error; // why, when a step failed
};

// Installs the regular file `source` as `target` so that at every moment,
// even when the process is killed, `target` is wholly the old file or wholly
// the new one: the copy is written to an unnamed file in the target's
// directory, flushed to disk and renamed over the target. When that rename
// fails, the copy and the target swap places in one step and the old one
// moves on to target + ".bak" (an older ".bak" is removed first); where the
// system cannot swap, the target is renamed to ".bak" and the rename tried
// again. The copy keeps the target's
// permission bits, so an executable stays executable; a new file takes the
// source's. A copy that cannot be made leaves the target untouched.
InstallResult installFile(const std::string& source, const std::string& target);

// Starts `program` without arguments, in a session of its own, in working
// directory `workDir`, with its standard streams on the null device, and does
// not wait for it. Empty on success, else why it could not be started.
std::string startDetached(const std::string& program, const std::string& workDir);

} // namespace platform
