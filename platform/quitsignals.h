#pragma once
// Turns the termination signals (SIGINT, SIGTERM, SIGHUP) into readable
// bytes on a pipe, so the event loop can quit cleanly instead of the process
// dying mid-write.

namespace platform {

// Installs the handlers once and returns the pipe's read end; -1 on failure
// or where the system has no such signals.
int quitSignalReadFd();
// Drains pending bytes after the read end became readable.
void drainQuitSignal(int fd);

} // namespace platform
