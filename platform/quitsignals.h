#pragma once
// Turns the termination signals (SIGINT, SIGTERM, SIGHUP) into readable
// bytes on a pipe, so the event loop can quit cleanly instead of the process
// dying mid-write.
//
// A program that must end promptly in every state adds a quit deadline: from
// the first quit request (a termination signal, or startQuitDeadline) the
// process ends after the deadline whatever it is doing then, and a second
// termination signal ends it at once. The waiting happens on a thread of its
// own, so a GUI thread stuck in a call that never returns cannot hold it up.

namespace platform {

// Installs the handlers once and returns the pipe's read end; -1 on failure
// or where the system has no such signals.
int quitSignalReadFd();
// Drains pending bytes after the read end became readable.
void drainQuitSignal(int fd);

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
