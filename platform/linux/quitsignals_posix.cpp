#include "platform/quitsignals.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Async-signal-safe; a full pipe already holds a pending quit.
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
}

sigset_t blockedQuitSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

int quitSignalReadFd()
{
    if (g_pipe[0] >= 0)
        return g_pipe[0];
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return -1;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    return g_pipe[0];
}

void drainQuitSignal(int fd)
{
    char buf[16];
    while (read(fd, buf, sizeof buf) > 0) { }
}

void blockQuitSignals()
{
    const sigset_t set = blockedQuitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

struct QuitSignalWaiter::Waiter {
    std::atomic<bool> closing {false};
    std::thread thread;
};

QuitSignalWaiter::QuitSignalWaiter(std::function<void()> onQuit)
    : m_waiter(std::make_unique<Waiter>())
{
    // The thread inherits the mask, so the wake-up below can never end the
    // process even when the caller forgot blockQuitSignals.
    blockQuitSignals();
    Waiter* waiter = m_waiter.get();
    waiter->thread = std::thread([waiter, onQuit = std::move(onQuit)] {
        const sigset_t set = blockedQuitSignals();
        int sig = 0;
        sigwait(&set, &sig);
        if (!waiter->closing.load() && onQuit)
            onQuit();
    });
}

QuitSignalWaiter::~QuitSignalWaiter()
{
    m_waiter->closing.store(true);
    // Wakes the wait when no signal came; a thread that already returned
    // ignores it.
    pthread_kill(m_waiter->thread.native_handle(), SIGTERM);
    m_waiter->thread.join();
}

} // namespace platform
