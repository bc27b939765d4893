/*
 * Reports the cursor position and a millisecond tick count, and watches for mouse motion with a
 * low-level hook on a dedicated thread. The constructor starts that thread and blocks until the
 * thread hands back its id. setEnabled posts kSetEnabled so the thread installs or removes the
 * hook. The hook sets the shared moved flag and signals a wake socket, whose read end descriptor()
 * exposes for polling; takeMotion drains the socket and clears the flag.
 */
#include "platform/pointer.h"

#include "wakesocket.h"

#include <windows.h>

#include <atomic>
#include <future>
#include <thread>

namespace platform {

std::uint64_t tickCountMs()
{
    return GetTickCount64();
}

bool pointerPosition(Point* out)
{
    POINT p;
    if (!out || !GetCursorPos(&p))
        return false;
    *out = Point {p.x, p.y};
    return true;
}

// The low-level mouse hook runs on the thread that set it, which must pump
// messages; that thread is the watch's own, and it sets the hook only while
// the watch is enabled, as every hook slows all input down a little.
namespace {

struct HookState {
    win::WakeSocket wake;
    std::atomic<bool> moved {false};
};

constexpr UINT kSetEnabled = WM_APP + 1;
thread_local HookState* t_connection = nullptr;

LRESULT CALLBACK onMouse(int code, WPARAM message, LPARAM data)
{
    // exchange(true) returns the old value, so only the move that flips the flag from false writes
    // to the socket; later moves add nothing until takeMotion clears it.
    if (code == HC_ACTION && message == WM_MOUSEMOVE && t_connection && !t_connection->moved.exchange(true))
        win::signalWakeSocket(t_connection->wake);
    return CallNextHookEx(nullptr, code, message, data);
}

void runHookThread(HookState* state, std::promise<DWORD> started)
{
    t_connection = state;
    MSG message;
    // The thread's queue is created before its id is published, so messages posted from setEnabled
    // or the destructor are never posted to a thread that has no queue.
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE); // makes the queue
    started.set_value(GetCurrentThreadId());
    HHOOK hook = nullptr;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == kSetEnabled) {
            if (message.wParam && !hook)
                hook = SetWindowsHookExW(WH_MOUSE_LL, onMouse, GetModuleHandleW(nullptr), 0);
            else if (!message.wParam && hook) {
                UnhookWindowsHookEx(hook);
                hook = nullptr;
            }
        }
        DispatchMessageW(&message);
    }
    if (hook)
        UnhookWindowsHookEx(hook);
}

} // namespace

struct PointerMotionWatch::Connection {
    HookState state;
    std::thread thread;
    DWORD threadId = 0;
    bool ready = false;
};

PointerMotionWatch::PointerMotionWatch()
    : m_connection(std::make_unique<Connection>())
{
    m_connection->state.wake = win::openWakeSocket();
    if (!m_connection->state.wake.isValid())
        return;
    std::promise<DWORD> started;
    std::future<DWORD> running = started.get_future();
    m_connection->thread = std::thread(runHookThread, &m_connection->state, std::move(started));
    m_connection->threadId = running.get();
    // With a zero id the watch stays invalid, and setEnabled, descriptor and takeMotion then do
    // nothing.
    m_connection->ready = m_connection->threadId != 0;
}

PointerMotionWatch::~PointerMotionWatch()
{
    if (m_connection->thread.joinable()) {
        // WM_QUIT makes GetMessageW return 0, which ends the loop and removes any hook before the
        // join returns.
        PostThreadMessageW(m_connection->threadId, WM_QUIT, 0, 0);
        m_connection->thread.join();
    }
    win::closeWakeSocket(m_connection->state.wake);
}

bool PointerMotionWatch::isValid() const
{
    return m_connection->ready;
}

int PointerMotionWatch::descriptor() const
{
    return isValid() ? static_cast<int>(m_connection->state.wake.readEnd) : -1;
}

void PointerMotionWatch::setEnabled(bool enabled)
{
    if (isValid())
        PostThreadMessageW(m_connection->threadId, kSetEnabled, enabled ? 1 : 0, 0);
}

bool PointerMotionWatch::takeMotion()
{
    if (!isValid())
        return false;
    win::drainWakeSocket(m_connection->state.wake.readEnd);
    return m_connection->state.moved.exchange(false);
}

} // namespace platform
