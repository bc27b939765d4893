// Asks for its own quit with a deadline and then hangs, as a program stuck
// in a call would: the deadline must end it with exit code 0. With "fd" it
// only reports whether the event-loop socket could be made.
#include "platform/quitsignals.h"

#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "fd") == 0)
        return platform::quitSignalReadFd() >= 0 ? 0 : 3;
    if (!platform::installQuitDeadline(300))
        return 4;
    platform::startQuitDeadline();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 5;
}
