#include "platform/threadpriority.h"

#include <linux/capability.h>
#include <sched.h>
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

bool hasNiceCapability()
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(CAP_SYS_NICE)].effective & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
}

// Whether the kernel will let this thread go back to `nice` once it is
// higher: RLIMIT_NICE allows nice values down to 20 - limit.
bool mayLowerNiceTo(int nice)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NICE, &limit) == 0
        && (limit.rlim_cur == RLIM_INFINITY || rlim_t(20 - nice) <= limit.rlim_cur))
        return true;
    return hasNiceCapability();
}

} // namespace

BelowNormalPriority::BelowNormalPriority()
{
    // A thread someone already put on another policy is left alone.
    if (sched_getscheduler(0) != SCHED_OTHER)
        return;
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, threadId());
    if (errno != 0)
        return;
    if (mayLowerNiceTo(current)) {
        m_previous = current;
        if (setpriority(PRIO_PROCESS, threadId(), current + kLowerBy) == 0)
            m_how = How::Nice;
        return;
    }
    const sched_param param {};
    if (sched_setscheduler(0, SCHED_BATCH, &param) == 0)
        m_how = How::Policy;
}

BelowNormalPriority::~BelowNormalPriority()
{
    if (m_how == How::Nice) {
        setpriority(PRIO_PROCESS, threadId(), m_previous);
    } else if (m_how == How::Policy) {
        const sched_param param {};
        sched_setscheduler(0, SCHED_OTHER, &param);
    }
}

int currentThreadPriority()
{
    errno = 0;
    const int value = getpriority(PRIO_PROCESS, threadId());
    return errno == 0 ? value : 0;
}

ThreadSchedule currentThreadSchedule()
{
    const int policy = sched_getscheduler(0);
    return {currentThreadPriority(), policy == SCHED_BATCH || policy == SCHED_IDLE};
}

} // namespace platform
