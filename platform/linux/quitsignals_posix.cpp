#include "platform/quitsignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
#include <semaphore.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

int g_pipe[2] = {-1, -1};

// Everything the signal handler touches is lock-free or async-signal-safe.
std::atomic<bool> g_deadlineInstalled {false};
std::atomic<bool> g_deadlineStarted {false};
std::atomic<int> g_signalsSeen {0};
int g_deadlineMs = 0;
sem_t g_deadlineStart;

void onSignal(int sig)
{
    const int savedErrno = errno;
    if (g_signalsSeen.fetch_add(1) > 0 && g_deadlineInstalled.load())
        _exit(128 + sig); // asked twice: the user means it
    startQuitDeadline();
    const char byte = 1;
    // Async-signal-safe; a full pipe already holds a pending quit.
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

void* watchQuitDeadline(void*)
{
    while (sem_wait(&g_deadlineStart) != 0 && errno == EINTR) { }
    timespec left = {g_deadlineMs / 1000, long(g_deadlineMs % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) { }
    static const char note[] = "quit deadline passed; ending the process without waiting further\n";
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, note, sizeof note - 1);
    _exit(0);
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

bool installQuitDeadline(int deadlineMs)
{
    if (g_deadlineInstalled.load())
        return true;
    g_deadlineMs = deadlineMs > 0 ? deadlineMs : 0;
    if (sem_init(&g_deadlineStart, 0, 0) != 0)
        return false;
    // The watchdog takes no signals: they belong to the threads that handle them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    const bool started = pthread_create(&thread, nullptr, watchQuitDeadline, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started)
        return false;
    pthread_detach(thread);
    g_deadlineInstalled.store(true);
    return true;
}

void startQuitDeadline()
{
    if (g_deadlineInstalled.load() && !g_deadlineStarted.exchange(true))
        sem_post(&g_deadlineStart);
}

void endProcessNow(int exitCode)
{
    _exit(exitCode);
}

} // namespace platform
