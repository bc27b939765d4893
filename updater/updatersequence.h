#pragma once
// What the updater program does, in plain C++ over the operating-system calls
// of platform/updaterhost.h: wait for the main program to end, install the
// files of the hand-over directory one by one while the progress window
// tells the user, then start the main program again.
#include <optional>
#include <string>

namespace updater {

struct Arguments {
    std::string appDir;
    std::string handoverDir;
    long pid = 0; // 0: no process to wait for
};

// The program's arguments (argv[0] is the program); nothing when fewer than
// two follow it. A process id that is not a positive decimal number counts
// as none.
std::optional<Arguments> parseArguments(int argc, const char* const* argv);

// Percent shown after `done` of `total` steps: a total of 0 or less counts as
// 1, the result is capped at 100 and never negative.
int progressPercent(long long done, long long total);

// The pauses that let the user read the window. Tests shorten them; the wait
// for the main program keeps its deadline either way.
struct Timing {
    int noPidPauseMs = 2000;
    int lateExitPauseMs = 800;
    int beforeCopyMs = 400;
    int perFileMs = 300;
    int donePauseMs = 2000;

    static Timing brief();
};

constexpr int kExitWaitSeconds = 10;

// Exit code 2 and a message on stderr, before anything is shown or copied,
// when a directory is unfit; otherwise runs the whole sequence and returns 0.
// With `withWindow` it shows the progress window when a display can be
// reached, and goes on without one when not.
int runUpdate(const Arguments& arguments, const Timing& timing, bool withWindow);

} // namespace updater
