#pragma once
// Termination signals (SIGINT, SIGTERM, SIGHUP where the system has them),
// turned into something a program can wait for, so it stops cleanly instead
// of dying mid-write: bytes on a pipe for an event loop, a waiting thread for
// a program without one.
//
// A program that must end promptly in every state adds a quit deadline: from
// the first quit request (a termination signal, or startQuitDeadline) the
// process ends after the deadline whatever it is doing then, and a second
// termination signal ends it at once. The waiting happens on a thread of its
// own, so a GUI thread stuck in a call that never returns cannot hold it up.

#include <functional>
#include <memory>

namespace platform {

// For an event loop: installs the handlers once and returns the read end of a
// pipe that becomes readable on a signal; -1 on failure or where the system
// has no such signals.
int quitSignalReadFd();
// Drains pending bytes after the read end became readable.
void drainQuitSignal(int fd);

// For a program without an event loop (the server). Blocks SIGINT and SIGTERM
// in the calling thread and so in every thread it starts afterwards, and
// ignores SIGPIPE, so a peer that went away fails a write instead of ending
// the process. Call before any other thread starts.
void blockQuitSignals();

// Waits on a thread of its own for SIGINT or SIGTERM blocked by
// blockQuitSignals (one that arrived before is still pending and counts) and
// then calls onQuit on that thread, once. The destructor ends the wait and
// joins; onQuit is not called after the destructor has begun.
class QuitSignalWaiter {
public:
    explicit QuitSignalWaiter(std::function<void()> onQuit);
    ~QuitSignalWaiter();
    QuitSignalWaiter(const QuitSignalWaiter&) = delete;
    QuitSignalWaiter& operator=(const QuitSignalWaiter&) = delete;

private:
    struct Waiter;
    std::unique_ptr<Waiter> m_waiter;
};
// Starts the watchdog (once; later calls change nothing). From then on the
// first quit request ends the process deadlineMs later with exit code 0, and
// a second termination signal ends it at once with 128 + the signal number.
bool installQuitDeadline(int deadlineMs);
// A quit request from the program itself (its own quit command). Safe to
// call more than once and from a signal handler; nothing before
// installQuitDeadline.
void startQuitDeadline();

// Ends the process now: no destructors, no exit handlers.
[[noreturn]] void endProcessNow(int exitCode);

} // namespace platform
