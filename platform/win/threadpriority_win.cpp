#include "platform/threadpriority.h"

#include <windows.h>

// A Windows thread may raise its own priority again, so the level is always
// lowered and restored; the background policy is left alone as it also
// lowers the thread's disk and memory priority.
namespace platform {

BelowNormalPriority::BelowNormalPriority()
{
    const int previous = GetThreadPriority(GetCurrentThread());
    if (previous == THREAD_PRIORITY_ERROR_RETURN || previous <= THREAD_PRIORITY_BELOW_NORMAL)
        return;
    if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL)) {
        m_previous = previous;
        m_how = How::Nice;
    }
}

BelowNormalPriority::~BelowNormalPriority()
{
    if (m_how != How::Unchanged)
        SetThreadPriority(GetCurrentThread(), m_previous);
}

int currentThreadPriority()
{
    return GetThreadPriority(GetCurrentThread());
}

ThreadSchedule currentThreadSchedule()
{
    ThreadSchedule schedule;
    schedule.priority = currentThreadPriority();
    schedule.background = schedule.priority <= THREAD_PRIORITY_IDLE;
    return schedule;
}

} // namespace platform
