#pragma once
// Scheduling priority of the calling thread. Plain C++; see platform/linux/.

namespace platform {

// Lowers the calling thread's priority for its lifetime and restores it when
// destroyed. Background work (OCR) uses it so the desktop stays responsive.
class BelowNormalPriority {
public:
    BelowNormalPriority();
    ~BelowNormalPriority();
    BelowNormalPriority(const BelowNormalPriority&) = delete;
    BelowNormalPriority& operator=(const BelowNormalPriority&) = delete;

    // Whether the priority was lowered.
    bool lowered() const { return m_lowered; }

private:
    bool m_lowered = false;
    int m_previous = 0;
};

// The calling thread's priority as a nice value (Linux) or priority level;
// used by tests.
int currentThreadPriority();

} // namespace platform
