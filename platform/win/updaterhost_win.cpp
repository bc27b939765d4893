/*
 * Gives the updater its Windows file and process operations: checking that a hand-over directory
 * is absolute, real and private to the current user, listing its plain files, waiting for an old
 * process to end, installing a file over a target and starting the new program detached.
 * installFile stages the new file beside the target through StagedCopy. It then either moves the
 * copy straight over the target or first renames the target to ".bak". The check and start calls
 * return an empty string on success and a message built by describeError otherwise.
 */
#include "platform/updaterhost.h"

#include "wintext.h"

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <memory>

namespace platform {
namespace {

// Covers both failure values Windows uses for handles: null from OpenProcess and
// INVALID_HANDLE_VALUE from CreateFileW. unique_ptr skips a null pointer itself but would pass
// INVALID_HANDLE_VALUE here.
struct HandleClose {
    void operator()(HANDLE h) const
    {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleClose>;

std::string describeError(const std::string& what, DWORD err)
{
    return what + ": " + win::errorText(err);
}

bool isAbsolute(const std::string& path)
{
    // Accepts "C:\dir", "C:/dir" and UNC forms that start with two slashes of either kind. "C:dir"
    // and "\dir", which depend on the current drive or directory, are refused.
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool share
        = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
    return drive || share;
}

std::string checkDirectoryAttributes(const std::string& path, DWORD& attributes)
{
    if (!isAbsolute(path))
        return "\"" + path + "\" is not an absolute path";
    attributes = GetFileAttributesW(win::widePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return describeError("\"" + path + "\"", GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "\"" + path + "\" is not a directory";
    return {};
}

// The SID of the user this process runs as.
std::unique_ptr<std::uint8_t[]> currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    const Handle owner(token);
    DWORD size = 0;
    // The first call fails on purpose and only reports the size TokenUser needs. A zero size still
    // gets a one-byte buffer, and the second call then fails and returns nullptr.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<std::uint8_t[]>(size ? size : 1);
    if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size))
        return nullptr;
    // The SID points into buffer, which is freed on return, so it is copied into storage of its
    // own length.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
    const DWORD length = GetLengthSid(sid);
    auto copy = std::make_unique<std::uint8_t[]>(length);
    CopySid(length, copy.get(), sid);
    return copy;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    return IsWellKnownSid(sid, type) != FALSE;
}

// Besides the user only the system itself and the administrators, who can
// take any file anyway, may hold rights on the hand-over directory.
std::string checkAccessList(const std::string& path, PSID user)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide = win::widePath(path);
    const DWORD err = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                            &dacl, nullptr, &descriptor);
    if (err != ERROR_SUCCESS)
        return describeError("\"" + path + "\"", err);
    // owner and dacl point into the descriptor, so they stay valid only while owned holds it.
    std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
    if (!owner || !EqualSid(owner, user))
        return "\"" + path + "\" does not belong to this user";
    if (!dacl)
        return "\"" + path + "\" is open to other users (it has no access list)";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        // Only plain allow entries are judged. Entries of any other type, and entries GetAce
        // cannot read, are passed over.
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        // Creator Owner is accepted alongside the user, the system and the administrators.
        if (EqualSid(sid, user) || isWellKnown(sid, WinLocalSystemSid)
            || isWellKnown(sid, WinBuiltinAdministratorsSid) || isWellKnown(sid, WinCreatorOwnerSid))
            continue;
        return "\"" + path + "\" is open to other users";
    }
    return {};
}

// The new file as a hidden sibling of the target, written and flushed; removed
// again unless handed over.
class StagedCopy {
public:
    // Deletes the staged file unless moveOver has handed it over, so a failed install does not
    // leave it beside the target.
    ~StagedCopy()
    {
        if (!m_path.empty())
            DeleteFileW(m_path.c_str());
    }

    bool make(const std::string& source, const std::string& target, std::string& error)
    {
        const Handle in(CreateFileW(win::widePath(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (in.get() == INVALID_HANDLE_VALUE) {
            error = describeError("open " + source, GetLastError());
            return false;
        }
        const std::wstring wideTarget = win::widePath(target);
        // Names run "<target>.new<pid>-0", "-1" and so on. CREATE_NEW refuses a name already
        // taken, which moves the loop to the next one. The loop stops at the first file created or
        // after 100 tries.
        for (unsigned attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const std::wstring candidate
                = wideTarget + L".new" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
            // Opened without sharing. The handle closes at the end of this iteration, before
            // moveOver renames the file.
            const Handle out(CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_HIDDEN, nullptr));
            if (out.get() == INVALID_HANDLE_VALUE) {
                if (GetLastError() == ERROR_FILE_EXISTS)
                    continue;
                error = describeError("create a file beside " + target, GetLastError());
                return false;
            }
            // Recorded before copying, so the destructor removes a half-written file if the copy
            // or the flush fails.
            m_path = candidate;
            if (!copyContents(in.get(), out.get(), error) || !FlushFileBuffers(out.get())) {
                // copyContents has already set the error when it failed, so an empty error means
                // the flush failed.
                if (error.empty())
                    error = describeError("flush the copy of " + target, GetLastError());
                return false;
            }
        }
        if (m_path.empty()) {
            error = "no free name beside " + target;
            return false;
        }
        // The copy keeps the target's attributes (read-only, say); the
        // access list comes from the folder, as for the file it replaces.
        DWORD attributes = GetFileAttributesW(wideTarget.c_str());
        // When the target does not exist yet, the source's attributes are used instead. Only
        // read-only and archive are carried over.
        if (attributes == INVALID_FILE_ATTRIBUTES)
            attributes = GetFileAttributesW(win::widePath(source).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES)
            m_attributes = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
        return true;
    }

    bool moveOver(const std::string& target, std::string& error)
    {
        const std::wstring wideTarget = win::widePath(target);
        if (!MoveFileExW(m_path.c_str(), wideTarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            error = describeError("replace " + target, GetLastError());
            return false;
        }
        m_path.clear();
        // Replaces all attributes, which also drops the hidden flag the staged file was made with.
        // With no saved attributes the file becomes normal.
        SetFileAttributesW(wideTarget.c_str(), m_attributes ? m_attributes : FILE_ATTRIBUTE_NORMAL);
        return true;
    }

private:
    static bool copyContents(HANDLE from, HANDLE to, std::string& error)
    {
        std::unique_ptr<char[]> buffer(new char[1 << 16]);
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(from, buffer.get(), 1 << 16, &got, nullptr)) {
                error = describeError("read", GetLastError());
                return false;
            }
            // A synchronous ReadFile that succeeds with zero bytes has reached end of file.
            if (got == 0)
                return true;
            DWORD put = 0;
            if (!WriteFile(to, buffer.get(), got, &put, nullptr) || put != got) {
                error = describeError("write", GetLastError());
                return false;
            }
        }
    }

    std::wstring m_path;
    DWORD m_attributes = 0;
};

} // namespace

std::vector<std::string> programArguments(int argc, char** argv)
{
    int count = 0;
    // The UTF-16 command line is parsed again so that arguments outside the ANSI code page
    // survive. argv is used only if that parse fails.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(win::narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

bool waitForProcessExit(long pid, int timeoutMs)
{
    // Returns true once the process is gone or never existed, and false if it still runs at the
    // deadline. An id of zero or less, or one above this bound, counts as gone at once.
    if (pid <= 0 || pid > 0x3fffffff)
        return true;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
        const ULONGLONG now = GetTickCount64();
        // Recomputed on each pass. With a 120 ms timeout and access denied every time, the loop
        // sleeps 50, 50 and 20 ms and then returns false.
        const DWORD left = static_cast<DWORD>(deadline > now ? deadline - now : 0);
        if (process)
            return WaitForSingleObject(process.get(), left) == WAIT_OBJECT_0;
        if (GetLastError() == ERROR_INVALID_PARAMETER)
            return true; // no such process
        // Not ours to wait on (another user's): ask again until it is gone.
        if (left == 0)
            return false;
        Sleep(left < 50 ? left : 50);
    }
}

std::string checkDirectory(const std::string& path)
{
    DWORD attributes = 0;
    return checkDirectoryAttributes(path, attributes);
}

std::string checkPrivateDirectory(const std::string& path)
{
    DWORD attributes = 0;
    std::string problem = checkDirectoryAttributes(path, attributes);
    if (!problem.empty())
        return problem;
    // A junction or symbolic link is refused before its owner and access list are read.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return "\"" + path + "\" is a link, not a directory";
    const auto user = currentUserSid();
    if (!user)
        return "\"" + path + "\": the current user cannot be told";
    return checkAccessList(path, user.get());
}

std::vector<std::string> regularFileNames(const std::string& dir)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW((win::widePath(dir) + L"\\*").c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        // Directories (including "." and ".."), links and devices are left out. Names come back
        // without the directory.
        const DWORD skip = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        if (!(entry.dwFileAttributes & skip))
            names.push_back(win::narrow(entry.cFileName));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

InstallResult installFile(const std::string& source, const std::string& target)
{
    InstallResult result;
    StagedCopy copy;
    // On failure the copy's destructor removes any staged file, and result.error holds the reason.
    if (!copy.make(source, target, result.error))
        return result;
    if (copy.moveOver(target, result.error)) {
        result.outcome = InstallOutcome::Replaced;
        return result;
    }
    // A running program or a read-only file cannot be replaced, but it can
    // be renamed: the old one steps aside as ".bak" and the copy takes its
    // name. Windows has no atomic swap of two names.
    const std::string backup = target + ".bak";
    const std::wstring wideBackup = win::widePath(backup);
    // The read-only flag is cleared first so DeleteFileW can remove an old backup. A missing
    // backup just makes both calls fail.
    SetFileAttributesW(wideBackup.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wideBackup.c_str());
    if (!MoveFileExW(win::widePath(target).c_str(), wideBackup.c_str(), MOVEFILE_WRITE_THROUGH)) {
        // The message from the failed direct replace is kept, and this one is appended after a
        // semicolon.
        result.error += "; " + describeError("rename to " + backup, GetLastError());
        return result;
    }
    if (!copy.moveOver(target, result.error)) {
        // Put the old one back so that the target is as it was.
        MoveFileExW(wideBackup.c_str(), win::widePath(target).c_str(), MOVEFILE_WRITE_THROUGH);
        return result;
    }
    result.outcome = InstallOutcome::ReplacedAfterBackup;
    // The install succeeded, so the message left by the first, failed replace is dropped.
    result.error.clear();
    return result;
}

std::string startDetached(const std::string& program, const std::string& workDir)
{
    SECURITY_ATTRIBUTES inheritable {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    if (nul.get() != INVALID_HANDLE_VALUE) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = startup.hStdOutput = startup.hStdError = nul.get();
    }
    const std::wstring path = win::widePath(program);
    // The quoted program path is the only argument. commandLine is a mutable string because
    // CreateProcessW may write into its buffer.
    std::wstring commandLine = L"\"" + path + L"\"";
    PROCESS_INFORMATION started {};
    // Handles are inherited only when the NUL handle opened and was placed in startup.
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, startup.dwFlags != 0,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        win::widePath(workDir).c_str(), &startup, &started))
        return describeError("start " + program, GetLastError());
    // Both handles are closed at once; the started process keeps running and nothing here waits on
    // it.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return {};
}

} // namespace platform
