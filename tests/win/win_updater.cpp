// The updater's file and process calls on Windows, and the whole updater
// program end to end: a stand-in main program that runs and exits, the copy
// over the program folder, and the restart.
#include "../platform/contract/check.h"
#include "wintest.h"

#include "platform/updaterhost.h"

#include <sddl.h>

#include <algorithm>
#include <vector>

namespace {

// The folder holding this test executable, set once by main before any test runs; helper
// executables are looked up there.
std::string g_binDir;

std::string binPath(const char* name)
{
    return g_binDir + "\\" + name;
}

// A folder only the current user may use, as the program makes its
// hand-over folder; `extraAces` opens it to others.
std::string privateDir(const std::string& path, const std::string& extraAces = std::string())
{
    HANDLE token = nullptr;
    // Reads the current user's SID from the process token. The first GetTokenInformation call only
    // obtains the buffer size the second one needs.
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    char* sid = nullptr;
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid);
    // Owner is the current user, and the protected DACL (P) blocks inherited entries. Its single
    // entry gives that user full access, inherited by files and subfolders (OICI), and extraAces
    // appends further entries, e.g. "(A;OICI;FR;;;WD)" adds read for Everyone.
    const std::string sddl = std::string("O:") + sid + "D:P(A;OICI;FA;;;" + sid + ")" + extraAces;
    LocalFree(sid);
    SECURITY_ATTRIBUTES attributes {sizeof attributes, nullptr, FALSE};
    ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                         &attributes.lpSecurityDescriptor, nullptr);
    // If the folder already exists, creation fails and the descriptor is not applied; the path is
    // returned either way.
    CreateDirectoryA(path.c_str(), &attributes);
    LocalFree(attributes.lpSecurityDescriptor);
    return path;
}

// Returns the process handle, which the caller must close, or nullptr if the start fails. A null
// environment makes the child inherit this process's variables, so values set with
// SetEnvironmentVariableA reach it.
HANDLE startProcess(const std::string& program, const std::string& arguments, const char* environment = nullptr)
{
    // The program is quoted so paths with spaces survive. CreateProcessA may write into the
    // command line, so a mutable buffer is passed.
    std::string commandLine = "\"" + program + "\" " + arguments;
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started {};
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        const_cast<char*>(environment), nullptr, &startup, &started))
        return nullptr;
    CloseHandle(started.hThread);
    return started.hProcess;
}

int lineCount(const std::string& path)
{
    const std::string text = wintest::readFile(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Deterministic content that differs by seed: with seed 3, byte 0 is 3, byte 1 is 34 and byte 9 is
// (279 + 3) & 0xFF = 26.
std::string pattern(int size, int seed)
{
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (int i = 0; i < size; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((i * 31 + seed) & 0xFF);
    return bytes;
}

void installCases()
{
    contract::section("installFile");
    const std::string dir = wintest::scratchDir("lumo-install");
    const std::string source = dir + "\\source.bin";
    wintest::writeFile(source, pattern(70000, 3));

    // A new file and a replaced one.
    for (const char* name : {"fresh.bin", "existing.bin"}) {
        const std::string target = dir + "\\" + name;
        // Only existing.bin is created beforehand, so the loop covers both a new target and an
        // overwritten one, and both must report Replaced.
        if (std::string(name) == "existing.bin")
            wintest::writeFile(target, "old");
        const platform::InstallResult result = platform::installFile(source, target);
        CHECK_MSG(result.outcome == platform::InstallOutcome::Replaced, name + (" " + result.error));
        CHECK(wintest::readFile(target) == pattern(70000, 3));
    }

    // A read-only target cannot be replaced in place: it steps aside and the
    // new file keeps its attribute.
    const std::string locked = dir + "\\readonly.bin";
    wintest::writeFile(locked, "old");
    SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_READONLY);
    const platform::InstallResult readOnly = platform::installFile(source, locked);
    CHECK_MSG(readOnly.outcome != platform::InstallOutcome::Failed, readOnly.error);
    CHECK(wintest::readFile(locked) == pattern(70000, 3));
    CHECK((GetFileAttributesA(locked.c_str()) & FILE_ATTRIBUTE_READONLY) != 0);
    // Any outcome other than Failed is accepted; the backup content is checked only when a backup
    // was reported.
    if (readOnly.outcome == platform::InstallOutcome::ReplacedAfterBackup)
        CHECK(wintest::readFile(locked + ".bak") == "old");

    // A target another program holds without sharing deletion stays as it
    // was, and no staged copy is left behind.
    const std::string held = dir + "\\held.bin";
    wintest::writeFile(held, "kept");
    // Opened sharing only reads, so no other handle may write or delete the file until it is
    // closed after the install attempt.
    HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    const platform::InstallResult blocked = platform::installFile(source, held);
    CHECK(blocked.outcome == platform::InstallOutcome::Failed && !blocked.error.empty());
    CloseHandle(holder);
    CHECK(wintest::readFile(held) == "kept");

    // A missing source fails before anything is touched.
    const platform::InstallResult missing = platform::installFile(dir + "\\none.bin", dir + "\\fresh.bin");
    CHECK(missing.outcome == platform::InstallOutcome::Failed && !missing.error.empty());
    CHECK(wintest::readFile(dir + "\\fresh.bin") == pattern(70000, 3));

    std::vector<std::string> names = platform::regularFileNames(dir);
    // No name containing ".new" may remain after all the cases above, including the failed ones.
    CHECK_MSG(std::none_of(names.begin(), names.end(),
                           [](const std::string& n) { return n.find(".new") != std::string::npos; }),
              "a staged copy was left behind");
    // A subfolder is added to show that the listing includes regular files only.
    CreateDirectoryA((dir + "\\subfolder").c_str(), nullptr);
    names = platform::regularFileNames(dir);
    CHECK(std::find(names.begin(), names.end(), "source.bin") != names.end());
    CHECK(std::find(names.begin(), names.end(), "subfolder") == names.end());
}

void directoryChecks()
{
    contract::section("checkDirectory and checkPrivateDirectory");
    const std::string open = wintest::scratchDir("lumo-dirs");
    const std::string closed = privateDir(open + "\\private");
    wintest::writeFile(open + "\\file.txt", "x");
    struct Row {
        std::string path;
        bool isDirectory;
    };
    // checkDirectory returns an empty string when it accepts a path. Only the existing absolute
    // folder should pass; a relative path, a file and a missing path are refused.
    const Row rows[]
        = {{open, true}, {"relative\\folder", false}, {open + "\\file.txt", false}, {open + "\\missing", false}};
    for (const Row& row : rows)
        CHECK_MSG(platform::checkDirectory(row.path).empty() == row.isDirectory, row.path);
    CHECK_MSG(platform::checkPrivateDirectory(closed).empty(), platform::checkPrivateDirectory(closed));
    // Readable by everybody: refused.
    const std::string shared = privateDir(open + "\\shared", "(A;OICI;FR;;;WD)");
    CHECK(!platform::checkPrivateDirectory(shared).empty());
    // The system and the administrators may hold rights, as on every folder.
    const std::string managed = privateDir(open + "\\managed", "(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    CHECK_MSG(platform::checkPrivateDirectory(managed).empty(), platform::checkPrivateDirectory(managed));
    CHECK(!platform::checkPrivateDirectory(open + "\\missing").empty());
}

void processWait()
{
    contract::section("waitForProcessExit");
    // Process id 0, and an id that no process uses, count as already exited.
    CHECK(platform::waitForProcessExit(0, 10));
    CHECK(platform::waitForProcessExit(0x3ffffff0, 10)); // no such process
    const std::string dir = wintest::scratchDir("lumo-wait");
    const std::string program = dir + "\\Lumo10k.exe";
    CopyFileA(binPath("lumo_fakeapp.exe").c_str(), program.c_str(), FALSE);
    HANDLE process = startProcess(program, "1500");
    CHECK(process != nullptr);
    const long pid = static_cast<long>(GetProcessId(process));
    // It has not exited after 100 ms, but must exit well within 10 s.
    CHECK(!platform::waitForProcessExit(pid, 100));
    CHECK(platform::waitForProcessExit(pid, 10000));
    CloseHandle(process);
}

void updaterEndToEnd()
{
    contract::section("lumo_updater end to end");
    const std::string root = wintest::scratchDir("lumo-update");
    // app holds the old install and handover is the private folder with the new files, including
    // readme.txt, which app lacks.
    const std::string app = root + "\\app";
    const std::string handover = privateDir(root + "\\handover");
    CreateDirectoryA(app.c_str(), nullptr);
    const std::string fake = binPath("lumo_fakeapp.exe");
    CopyFileA(fake.c_str(), (app + "\\Lumo10k.exe").c_str(), FALSE);
    wintest::writeFile(app + "\\dictionary.db", "old dictionary");
    CopyFileA(fake.c_str(), (handover + "\\Lumo10k.exe").c_str(), FALSE);
    wintest::writeFile(handover + "\\dictionary.db", pattern(300000, 5));
    wintest::writeFile(handover + "\\readme.txt", "new file");

    // This first run writes the first line of started.txt and stays for 1500 ms, so the updater
    // has something to wait for.
    HANDLE running = startProcess(app + "\\Lumo10k.exe", "1500");
    CHECK(running != nullptr);
    const std::string pid = std::to_string(GetProcessId(running));

    // Set in this process so the updater inherits it through startProcess's null environment.
    SetEnvironmentVariableA("LUMO_UPDATER_FAST", "1");
    // Arguments: the program folder, the hand-over folder and the id of the running program.
    HANDLE updater = startProcess(binPath("lumo_updater.exe"), "\"" + app + "\" \"" + handover + "\" " + pid);
    CHECK(updater != nullptr);
    CHECK(WaitForSingleObject(updater, 30000) == WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(updater, &code);
    CHECK_MSG(code == 0, "exit code " + std::to_string(code));
    // It waited for the program before copying.
    CHECK(WaitForSingleObject(running, 0) == WAIT_OBJECT_0);
    CHECK(wintest::readFile(app + "\\dictionary.db") == pattern(300000, 5));
    CHECK(wintest::readFile(app + "\\readme.txt") == "new file");
    CHECK(wintest::readFile(app + "\\Lumo10k.exe") == wintest::readFile(fake));

    // Started again: a second line in the marker.
    for (int i = 0; i < 100 && lineCount(app + "\\started.txt") < 2; ++i)
        Sleep(100);
    CHECK_MSG(lineCount(app + "\\started.txt") == 2, wintest::readFile(app + "\\started.txt"));
    CloseHandle(updater);
    CloseHandle(running);
}

void updaterRefuses()
{
    contract::section("lumo_updater refuses unfit folders");
    const std::string root = wintest::scratchDir("lumo-refuse");
    const std::string app = root + "\\app";
    CreateDirectoryA(app.c_str(), nullptr);
    const std::string handover = privateDir(root + "\\handover");
    wintest::writeFile(handover + "\\dictionary.db", "new");
    wintest::writeFile(app + "\\dictionary.db", "old");
    struct Row {
        std::string arguments;
        int exitCode;
    };
    // A relative program folder and a missing hand-over folder must end with code 2; a single
    // argument must end with code 1.
    const Row rows[] = {
        {"\"relative\\app\" \"" + handover + "\"", 2},
        {"\"" + app + "\" \"" + root + "\\missing\"", 2},
        {"\"" + app + "\"", 1},
    };
    SetEnvironmentVariableA("LUMO_UPDATER_FAST", "1");
    for (const Row& row : rows) {
        HANDLE updater = startProcess(binPath("lumo_updater.exe"), row.arguments);
        CHECK(updater && WaitForSingleObject(updater, 20000) == WAIT_OBJECT_0);
        DWORD code = 99;
        GetExitCodeProcess(updater, &code);
        CHECK_MSG(static_cast<int>(code) == row.exitCode, row.arguments + ": exit " + std::to_string(code));
        CloseHandle(updater);
    }
    // None of the refused runs may touch the installed file.
    CHECK(wintest::readFile(app + "\\dictionary.db") == "old");
}

} // namespace

int main()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // The module path is cut at its last backslash, leaving the folder binPath joins names to.
    g_binDir = std::string(path, length);
    g_binDir = g_binDir.substr(0, g_binDir.find_last_of('\\'));

    installCases();
    directoryChecks();
    processWait();
    updaterEndToEnd();
    updaterRefuses();
    return contract::finish();
}
