#pragma once
// A thread of its own with COM initialised, for calls into other processes
// (accessibility) and into the speech engine: the caller waits at most its
// deadline, and a call that never returns holds up only this thread.
#include <functional>
#include <memory>

namespace platform::win {

class ComWorker {
public:
    // A single-threaded apartment (accessibility proxies want one) or the
    // multi-threaded one.
    explicit ComWorker(bool singleThreadedApartment);
    ~ComWorker();
    ComWorker(const ComWorker&) = delete;
    ComWorker& operator=(const ComWorker&) = delete;

    // Runs `job` on the worker after those queued before it; false when it
    // has not finished within timeoutMs (negative: no limit). A late job
    // still runs to its end, so it must own what it writes to.
    bool run(std::function<void()> job, int timeoutMs);

    // Whether COM could be initialised on the worker.
    bool comReady();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace platform::win
