// A program whose main thread never comes back to any loop after a quit
// request, as a GUI thread stuck in a call would: only the quit deadline can
// end it. "signal": waits for a termination signal; "request": asks for the
// quit itself.
#include "platform/quitsignals.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const int deadlineMs = std::atoi(argv[2]);
    if (platform::quitSignalReadFd() < 0 || !platform::installQuitDeadline(deadlineMs))
        return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    if (std::strcmp(argv[1], "request") == 0)
        platform::startQuitDeadline();
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}
