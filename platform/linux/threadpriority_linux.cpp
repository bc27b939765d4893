#include "platform/threadpriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// On Linux the nice value belongs to the thread (task), not the process.
id_t threadId()
{
    return id_t(syscall(SYS_gettid));
}

// One step below normal, as a desktop's "below normal" class is.
constexpr int kLowerBy = 5;

} // namespace

BelowNormalPriority::BelowNormalPriority()
{
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, threadId());
    if (errno != 0)
        return;
    m_previous = current;
    m_lowered = setpriority(PRIO_PROCESS, threadId(), current + kLowerBy) == 0;
}

BelowNormalPriority::~BelowNormalPriority()
{
    // Raising a nice value again needs CAP_SYS_NICE or a RLIMIT_NICE that
    // allows it; without either the pool thread stays lowered until the pool
    // retires it, which only slows later background work a little.
    if (m_lowered)
        setpriority(PRIO_PROCESS, threadId(), m_previous);
}

int currentThreadPriority()
{
    errno = 0;
    const int value = getpriority(PRIO_PROCESS, threadId());
    return errno == 0 ? value : 0;
}

} // namespace platform
