#include "platform/quitsignals.h"

#include "wakesocket.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

// Windows has no termination signals; a console program gets the console's
// control events instead (Ctrl+C, Ctrl+Break, the console closing, logoff,
// shutdown), on a thread the system starts for them.
namespace platform {
namespace {

std::atomic<int> g_signalsSeen {0};
std::atomic<int> g_deadlineMs {-1};
win::WakeSocket g_wake;
HANDLE g_quitEvent = nullptr; // set at the first quit request, for the watchdog
HANDLE g_signalEvent = nullptr; // set at a control event, for QuitSignalWaiter

// The signal a POSIX program would have got, for the exit code.
int signalFor(DWORD event)
{
    return event == CTRL_C_EVENT ? 2 : 15;
}

BOOL WINAPI onControlEvent(DWORD event)
{
    if (g_signalsSeen.fetch_add(1) > 0 && g_deadlineMs.load() >= 0)
        endProcessNow(128 + signalFor(event)); // asked twice: the user means it
    win::signalWakeSocket(g_wake);
    if (g_signalEvent)
        SetEvent(g_signalEvent);
    startQuitDeadline();
    // Handled: the program ends itself. For the console closing the system
    // ends the process when this handler returns, so it waits for the quit
    // (the system allows a few seconds).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(g_deadlineMs.load() >= 0 ? static_cast<DWORD>(g_deadlineMs.load()) : 5000);
    return TRUE;
}

bool installHandler()
{
    static const bool installed = [] {
        g_signalEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        g_quitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return g_signalEvent && g_quitEvent && SetConsoleCtrlHandler(onControlEvent, TRUE);
    }();
    return installed;
}

} // namespace

int quitSignalReadFd()
{
    static const int fd = [] {
        g_wake = win::openWakeSocket();
        if (!g_wake.isValid() || !installHandler())
            return -1;
        return static_cast<int>(g_wake.readEnd);
    }();
    return fd;
}

void drainQuitSignal(int fd)
{
    if (fd >= 0)
        win::drainWakeSocket(static_cast<std::uintptr_t>(fd));
}

void blockQuitSignals()
{
    installHandler();
}

struct QuitSignalWaiter::Waiter {
    HANDLE stop = nullptr;
    std::thread thread;
};

QuitSignalWaiter::QuitSignalWaiter(std::function<void()> onQuit)
    : m_waiter(std::make_unique<Waiter>())
{
    installHandler();
    m_waiter->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stop = m_waiter->stop;
    m_waiter->thread = std::thread([stop, onQuit = std::move(onQuit)] {
        const HANDLE waits[2] = {stop, g_signalEvent};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1 && onQuit)
            onQuit();
    });
}

QuitSignalWaiter::~QuitSignalWaiter()
{
    SetEvent(m_waiter->stop);
    if (m_waiter->thread.joinable())
        m_waiter->thread.join();
    CloseHandle(m_waiter->stop);
}

bool installQuitDeadline(int deadlineMs)
{
    if (!installHandler())
        return false;
    int unset = -1;
    if (!g_deadlineMs.compare_exchange_strong(unset, deadlineMs < 0 ? 0 : deadlineMs))
        return true;
    // Runs apart from every other thread, so a GUI thread stuck in a call
    // cannot hold the exit up.
    std::thread([] {
        WaitForSingleObject(g_quitEvent, INFINITE);
        Sleep(static_cast<DWORD>(g_deadlineMs.load()));
        static const char note[] = "quit deadline passed; ending the process without waiting further\n";
        std::fputs(note, stderr);
        endProcessNow(0);
    }).detach();
    return true;
}

void startQuitDeadline()
{
    if (g_quitEvent && g_deadlineMs.load() >= 0)
        SetEvent(g_quitEvent);
}

void endProcessNow(int exitCode)
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    std::_Exit(exitCode);
}

} // namespace platform
