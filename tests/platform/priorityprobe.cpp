// Lowers and restores its thread's priority three times over, as a pool
// thread that runs one OCR stage after another does, and prints the thread's
// schedule ("priority background") before and after each time and while
// lowered. With "unprivileged" it first becomes the nobody user without a
// nice allowance, as a desktop user is, when it runs as root; it prints
// "skip" and why when it cannot.
#include "platform/threadpriority.h"

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void print(const char* when)
{
    const platform::ThreadSchedule s = platform::currentThreadSchedule();
    std::printf("%s %d %d\n", when, s.priority, s.background ? 1 : 0);
}

bool becomeUnprivileged()
{
    if (geteuid() == 0) {
        const gid_t nogroup = 65534;
        const uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setresgid(nogroup, nogroup, nogroup) != 0
            || setresuid(nobody, nobody, nobody) != 0)
            return false;
    }
    rlimit limit {};
    if (getrlimit(RLIMIT_NICE, &limit) != 0)
        return false;
    limit.rlim_cur = 0;
    return setrlimit(RLIMIT_NICE, &limit) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "unprivileged") == 0 && !becomeUnprivileged()) {
        std::printf("skip cannot become an unprivileged user here: %s\n", std::strerror(errno));
        return 0;
    }
    print("before");
    for (int i = 0; i < 3; ++i) {
        {
            const platform::BelowNormalPriority lowered;
            print(lowered.lowered() ? "lowered" : "unchanged");
        }
        print("after");
    }
    return 0;
}
