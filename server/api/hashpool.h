#pragma once
#include <QAtomicInt>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <optional>

namespace server {

// Password hashing on a few threads of its own with a short queue, so that a
// flood of logins waits here or is turned away at once instead of holding
// every request worker through its key derivation.
class HashPool {
public:
    HashPool(int threads, int queued);
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // nullopt when the pool is full: the caller answers "busy" at once.
    std::optional<bool> verify(const QString& password, const QString& stored);
    std::optional<QString> hash(const QString& password, int iterations);

private:
    // Runs job on the pool and waits for it; false when the pool is full.
    bool run(const std::function<void()>& job);

    QThreadPool m_pool;
    QAtomicInt m_inFlight = 0; // running and queued
    int m_capacity;
};

} // namespace server
