/*
 * Bounds how much password hashing runs at once. run() counts each job in m_inFlight and refuses
 * it once all thread and queue slots are taken; otherwise it blocks the caller until a pool thread
 * has finished the job. verify() and hash() wrap the servercrypto calls in run() and turn a
 * refusal into nullopt.
 */
#include "server/api/hashpool.h"

#include "server/servercrypto.h"

#include <future>
#include <memory>

namespace server {

HashPool::HashPool(int threads, int queued)
    : m_capacity(threads + queued)
{
    m_pool.setMaxThreadCount(threads);
    // An expiry of -1 keeps idle threads alive, so a burst does not pay for thread start-up.
    m_pool.setExpiryTimeout(-1);
}

HashPool::~HashPool()
{
    // Waits for queued and running jobs, whose lambdas use this object.
    m_pool.waitForDone();
}

bool HashPool::run(const std::function<void()>& job)
{
    // A slot is reserved first and given back if it overshoots. With 2 threads and 4 queued the
    // capacity is 6, so a seventh concurrent caller is refused.
    if (m_inFlight.fetchAndAddOrdered(1) >= m_capacity) {
        m_inFlight.fetchAndSubOrdered(1);
        return false;
    }
    // A promise, not QFuture: waiting on a QFuture may run the queued job on
    // the waiting worker, which would undo the bound.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    m_pool.start([this, job, done] {
        job();
        // The slot is released before the waiting caller wakes.
        m_inFlight.fetchAndSubOrdered(1);
        done->set_value();
    });
    finished.wait();
    return true;
}

std::optional<bool> HashPool::verify(const QString& password, const QString& stored)
{
    bool matches = false;
    if (!run([&] { matches = servercrypto::verifyPassword(password, stored); }))
        return std::nullopt;
    return matches;
}

std::optional<QString> HashPool::hash(const QString& password, int iterations)
{
    QString out;
    if (!run([&] { out = servercrypto::hashPassword(password, iterations); }))
        return std::nullopt;
    return out;
}

} // namespace server
