// The quit deadline on Windows: a program that asked to quit and then hangs
// ends by itself, with exit code 0, soon after the deadline.
#include "../platform/contract/check.h"

#include <windows.h>

#include <string>

namespace {

std::string probePath()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, length);
    return dir.substr(0, dir.find_last_of('\\')) + "\\lumo_quitprobe.exe";
}

// Exit code, or -1 when it did not end within `ms`.
int run(const std::string& arguments, int ms)
{
    const std::string program = probePath();
    std::string commandLine = "\"" + program + "\" " + arguments;
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started {};
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
        return -2;
    CloseHandle(started.hThread);
    DWORD code = 99;
    const bool ended = WaitForSingleObject(started.hProcess, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
    if (ended)
        GetExitCodeProcess(started.hProcess, &code);
    else
        TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hProcess);
    return ended ? static_cast<int>(code) : -1;
}

} // namespace

int main()
{
    contract::section("quit deadline");
    const ULONGLONG start = GetTickCount64();
    const int code = run("", 20000);
    CHECK_MSG(code == 0, "exit code " + std::to_string(code));
    CHECK(GetTickCount64() - start >= 250);
    contract::section("event-loop socket");
    CHECK(run("fd", 20000) == 0);
    return contract::finish();
}
