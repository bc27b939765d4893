#pragma once
// Termination signals (SIGINT, SIGTERM, SIGHUP where the system has them),
// turned into something a program can wait for, so it stops cleanly instead
// of dying mid-write.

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

} // namespace platform
