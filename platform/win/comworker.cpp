/*
 * Runs jobs one at a time on a detached thread that has initialised COM in the requested
 * apartment. The State is shared through a shared_ptr, so the thread can outlive its ComWorker.
 * run() queues a job under the mutex and signals the auto-reset wake event. comReady() waits until
 * the thread has reported the result of its COM initialisation.
 */
#include "comworker.h"

#include <windows.h>

#include <objbase.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::win {

struct ComWorker::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    HANDLE wake = nullptr;
    bool stopping = false;
    bool started = false;
    bool comReady = false;
};

namespace {

void runWorker(const std::shared_ptr<ComWorker::State>& state, bool apartment)
{
    const HRESULT init = CoInitializeEx(nullptr, apartment ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->comReady = SUCCEEDED(init);
        state->started = true;
        state->changed.notify_all();
    }
    // Each job runs outside the lock, so run() can queue more work meanwhile. stopping is checked
    // first, so jobs still queued when the destructor runs are dropped.
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->stopping)
                break;
            if (!state->jobs.empty()) {
                job = std::move(state->jobs.front());
                state->jobs.pop_front();
            }
        }
        if (job) {
            job();
            // continue goes back to the queue, so the wait below begins only when the queue was
            // empty. Because wake is auto-reset, a SetEvent made while a job ran stays set and
            // ends that wait at once.
            continue;
        }
        // An apartment thread must keep its messages flowing while idle.
        if (MsgWaitForMultipleObjects(1, &state->wake, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }
    // Balances only a CoInitializeEx that succeeded.
    if (SUCCEEDED(init))
        CoUninitialize();
}

} // namespace

ComWorker::ComWorker(bool singleThreadedApartment)
    : m_state(std::make_shared<State>())
{
    m_state->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::thread(runWorker, m_state, singleThreadedApartment).detach();
}

ComWorker::~ComWorker()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // The thread sees this at its next loop check, after any job it is running has returned.
    m_state->stopping = true;
    SetEvent(m_state->wake);
    // The event stays open: a worker stuck in a call may still wait on it.
}

bool ComWorker::comReady()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->changed.wait(lock, [&] { return m_state->started; });
    return m_state->comReady;
}

bool ComWorker::run(std::function<void()> job, int timeoutMs)
{
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    // The completion flag is shared with the queued job, so a job that finishes after the caller
    // gave up still signals into live memory.
    auto done = std::make_shared<Done>();
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->jobs.push_back([job = std::move(job), done] {
            job();
            std::lock_guard<std::mutex> doneLock(done->mutex);
            done->done = true;
            done->changed.notify_all();
        });
        SetEvent(m_state->wake);
    }
    std::unique_lock<std::mutex> lock(done->mutex);
    if (timeoutMs < 0) {
        done->changed.wait(lock, [&] { return done->done; });
        return true;
    }
    // wait_for with a predicate returns the flag's value at the deadline, so a job finishing just
    // then still counts as done.
    return done->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done->done; });
}

} // namespace platform::win
