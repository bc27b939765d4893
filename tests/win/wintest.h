/*
 * Small helpers for the Windows tests: a message pump that runs for a set time, whole-file binary
 * reads and writes, a path check, and a fresh scratch folder under the temporary path.
 */
#pragma once
// Helpers of the Windows tests: message pumping, a scratch folder, files.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace wintest {

// Drains and dispatches the thread's queued messages, sleeps 10 ms, and repeats until `ms` has
// passed; the do-while drains at least once, so pump(0) still empties the queue.
inline void pump(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline bool exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A new folder below the temporary one (ASCII names, so narrow calls do).
inline std::string scratchDir(const char* name)
{
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    // The process id and tick count keep concurrent or repeated runs in separate folders; the
    // temporary path already ends in a backslash.
    std::string dir = std::string(base) + name + "-" + std::to_string(GetCurrentProcessId()) + "-"
        + std::to_string(GetTickCount64());
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

} // namespace wintest
