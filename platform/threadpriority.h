#pragma once
// Scheduling priority of the calling thread. Plain C++; see platform/linux/.

namespace platform {

// Lowers the calling thread's priority for its lifetime and puts it back
// when destroyed, so a pool thread that runs background work (OCR) leaves
// it as it found it. Where the thread could not raise its priority again
// (Linux without CAP_SYS_NICE or a RLIMIT_NICE that allows it), it takes a
// batch scheduling policy instead of a higher nice value, since that one can
// be undone by anyone.
class BelowNormalPriority {
public:
    BelowNormalPriority();
    ~BelowNormalPriority();
    BelowNormalPriority(const BelowNormalPriority&) = delete;
    BelowNormalPriority& operator=(const BelowNormalPriority&) = delete;

    // Whether the priority was lowered.
    bool lowered() const { return m_how != How::Unchanged; }

private:
    enum class How { Unchanged, Nice, Policy };
    How m_how = How::Unchanged;
    int m_previous = 0;
};

// The calling thread's priority as a nice value (Linux) or priority level;
// used by tests.
int currentThreadPriority();

// How the calling thread is scheduled now; used by tests.
struct ThreadSchedule {
    int priority = 0; // as currentThreadPriority()
    bool background = false; // under a batch or idle policy
};
ThreadSchedule currentThreadSchedule();

} // namespace platform
