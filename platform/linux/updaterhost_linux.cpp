/*
 * File, directory and process operations for an updater on Linux. installFile stages a complete,
 * fsynced copy beside the target, either unnamed then linked or named from the start. It then
 * renames the copy over the target, and when that fails it either swaps with RENAME_EXCHANGE or
 * moves the target to ".bak" and renames again. waitForProcessExit polls a pidfd and falls back to
 * probing with kill. The remaining functions check directories, list regular files and start a
 * program detached.
 */
#include "platform/updaterhost.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

std::string describeError(const std::string& what, int err)
{
    return what + ": " + std::strerror(err);
}

// Owns a descriptor.
class Fd {
public:
    // -1 means no descriptor; the destructor closes whatever is held.
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(-1); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Closes the current descriptor before taking the new one.
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Signal 0 only probes for the process; ESRCH means it is gone, while EPERM means it exists under
// another user and keeps waiting. At least one probe happens even for timeout 0.
bool pollUntilGone(pid_t pid, int timeoutMs)
{
    // Without pidfd (older kernel, restricted sandbox): ask every 50 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Copies in 1 MiB reads, writing each chunk fully across short writes and retrying on EINTR.
// Returns true at end of input and false with a message on any other error.
bool copyContents(int from, int to, std::string& error)
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = describeError("read", errno);
            return false;
        }
        if (got == 0)
            return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                error = describeError("write", errno);
                return false;
            }
            done += put;
        }
    }
}

// A complete, flushed copy under a temporary name beside the target. While it
// is being written it has no name at all, so a kill then leaves nothing.
class StagedCopy {
public:
    // A non-empty m_path means make or a rename failed, so the staged file is removed.
    ~StagedCopy()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }

    bool make(const std::string& source, const std::string& target, std::string& error)
    {
        // O_NOFOLLOW makes a symlinked source fail to open instead of copying its target.
        Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat sourceStat { };
        if (in.get() < 0 || ::fstat(in.get(), &sourceStat) != 0) {
            error = describeError("open " + source, errno);
            return false;
        }
        if (!S_ISREG(sourceStat.st_mode)) {
            error = source + " is not a regular file";
            return false;
        }
        struct stat targetStat { };
        // A regular target keeps its own permissions, otherwise the source's apply. Masking with
        // 0777 drops the setuid, setgid and sticky bits.
        const bool replacing = ::lstat(target.c_str(), &targetStat) == 0 && S_ISREG(targetStat.st_mode);
        const mode_t mode = (replacing ? targetStat.st_mode : sourceStat.st_mode) & 0777;

        // For "/opt/app/bin", dir is "/opt/app" and the temporary is "/opt/app/.bin.updating"; for
        // "/bin", dir is "/".
        const std::size_t slash = target.rfind('/');
        const std::string dir = slash == 0 ? "/" : target.substr(0, slash);
        // One fixed name per target, so that what a run killed just before
        // its rename left behind goes with the next update of that file.
        const std::string tempPath = dir + "/." + target.substr(slash + 1) + ".updating";
        ::unlink(tempPath.c_str());
        // O_TMPFILE creates a file in dir with no name.
        Fd out(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        const bool unnamed = out.get() >= 0;
        if (!unnamed) {
            // A file system without unnamed files: named from the start.
            out.reset(::open(tempPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode));
            if (out.get() < 0) {
                error = describeError("create " + tempPath, errno);
                return false;
            }
            m_path = tempPath;
        }
        if (!copyContents(in.get(), out.get(), error))
            return false;
        in.reset(-1);
        // The mode passed to open is filtered by the umask; fchmod sets it exactly, and fsync
        // pushes the data out before any rename.
        if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) {
            error = describeError("flush " + tempPath, errno);
            return false;
        }
        if (unnamed) {
            // Linking the /proc/self/fd entry with AT_SYMLINK_FOLLOW gives the unnamed file a
            // name. That name was unlinked just above, so the link does not collide with it.
            const std::string self = "/proc/self/fd/" + std::to_string(out.get());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tempPath.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                error = describeError("name " + tempPath, errno);
                return false;
            }
            m_path = tempPath;
        }
        // m_dir is set only after success; syncDirectory depends on it.
        m_dir = dir;
        return true;
    }

    // On success the temporary name no longer exists, so it is cleared to keep the destructor from
    // unlinking the new target.
    bool renameOver(const std::string& target, std::string& error)
    {
        if (::rename(m_path.c_str(), target.c_str()) != 0) {
            error = describeError("rename over " + target, errno);
            return false;
        }
        m_path.clear();
        syncDirectory();
        return true;
    }

    // Swaps the copy and whatever stands at `target` in one step, then moves
    // the old one from the temporary name to `backup`; the target never goes
    // missing. False, with nothing changed, where the system cannot swap.
    bool exchangeInto(const std::string& target, const std::string& backup)
    {
        // After the exchange, m_path names the old target and the target path holds the new copy.
        if (::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
            return false;
        ::unlink(backup.c_str());
        // If the old file cannot move to the backup name, it stays under the temporary name and a
        // note goes to stderr.
        if (::rename(m_path.c_str(), backup.c_str()) != 0)
            std::fprintf(stderr, "lumo_updater: the old %s stays as %s\n", target.c_str(), m_path.c_str());
        m_path.clear(); // the old one, not ours to remove
        syncDirectory();
        return true;
    }

private:
    // A rename must reach the disk before the next file starts.
    void syncDirectory()
    {
        // fsync on the directory makes the rename itself durable.
        const Fd dirFd(::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dirFd.get() >= 0)
            ::fsync(dirFd.get());
    }

    std::string m_path;
    std::string m_dir;
};

// Returns an empty string when path is absolute, can be stat'ed and is a directory, otherwise a
// message; st is filled on success.
std::string checkDirectoryStat(const std::string& path, struct stat& st, bool followLinks)
{
    if (path.empty() || path.front() != '/')
        return "\"" + path + "\" is not an absolute path";
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return describeError("\"" + path + "\"", errno);
    if (!S_ISDIR(st.st_mode))
        return "\"" + path + "\" is not a directory";
    return {};
}

} // namespace

std::vector<std::string> programArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

// Returns true once the process is gone and false on timeout. Pids outside 1 to 0x3fffffff count
// as already gone.
bool waitForProcessExit(long pid, int timeoutMs)
{
    if (pid <= 0 || pid > 0x3fffffff)
        return true;
    // A pidfd becomes readable when its process exits; ESRCH at open means it already has.
    const Fd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
    if (pidFd.get() < 0) {
        if (errno == ESRCH)
            return true;
        return pollUntilGone(static_cast<pid_t>(pid), timeoutMs);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry {pidFd.get(), POLLIN, 0};
        // The remaining time is recomputed on every pass, so EINTR restarts do not stretch the
        // deadline; a negative remainder becomes 0.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready > 0)
            return true;
        // A timeout or any error other than EINTR counts as still running.
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

std::string checkDirectory(const std::string& path)
{
    struct stat st { };
    return checkDirectoryStat(path, st, true);
}

// lstat makes a symlink fail the directory test. The directory must belong to the effective user
// with mode exactly 0700, so 0750 is rejected.
std::string checkPrivateDirectory(const std::string& path)
{
    struct stat st { };
    std::string problem = checkDirectoryStat(path, st, false);
    if (!problem.empty())
        return problem;
    if (st.st_uid != ::geteuid())
        return "\"" + path + "\" does not belong to this user";
    if ((st.st_mode & 0777) != 0700)
        return "\"" + path + "\" is open to other users (its mode must be 0700)";
    return {};
}

// Returns names of entries that are regular files without following symlinks, in readdir order; an
// unreadable directory gives an empty list.
std::vector<std::string> regularFileNames(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing)
        return names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name.find('/') != std::string::npos)
            continue;
        struct stat st { };
        if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

// On failure result.error holds the reason; on success it is cleared and the outcome is set.
InstallResult installFile(const std::string& source, const std::string& target)
{
    InstallResult result;
    StagedCopy copy;
    if (!copy.make(source, target, result.error))
        return result;
    if (copy.renameOver(target, result.error)) {
        result.outcome = InstallOutcome::Replaced;
        return result;
    }
    // Something in the way that a rename cannot replace (a directory of the
    // same name, say): move it aside and try once more.
    const std::string backup = target + ".bak";
    // The swap keeps a file at target throughout, and the old one ends up at the backup name.
    if (copy.exchangeInto(target, backup)) {
        result.outcome = InstallOutcome::ReplacedAfterBackup;
        result.error.clear();
        return result;
    }
    ::unlink(backup.c_str());
    // In this fallback the target is absent between this rename and the next.
    if (::rename(target.c_str(), backup.c_str()) != 0) {
        // Appended, so the message keeps the earlier rename failure too.
        result.error += "; " + describeError("rename to " + backup, errno);
        return result;
    }
    if (!copy.renameOver(target, result.error))
        return result;
    result.outcome = InstallOutcome::ReplacedAfterBackup;
    result.error.clear();
    return result;
}

// The child gets /dev/null for stdin, stdout and stderr, runs in workDir, starts a new session,
// and has an empty signal mask so blocked signals are not inherited. Only spawn failures are
// reported; the child is never waited for.
std::string startDetached(const std::string& program, const std::string& workDir)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

    std::string path = program;
    // argv needs non-const char*, hence the copy; the program path doubles as argv[0].
    char* const argv[] = {path.data(), nullptr};
    pid_t child = 0;
    const int err = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return err == 0 ? std::string() : describeError("start " + program, err);
}

} // namespace platform
