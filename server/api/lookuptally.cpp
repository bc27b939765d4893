/*
 * Counts lookups per user and word in m_pending under m_mutex and hands them to
 * Store::recordLookups in batches. The thread started by the constructor wakes every interval, or
 * when stopping, and calls flush() whenever something is pending. flush() swaps the pending map
 * out under m_mutex and writes it while holding m_writeMutex.
 */
#include "server/api/lookuptally.h"

#include <QDebug>

namespace server {

// m_thread is declared last, so every field its loop uses is built before the thread starts.
LookupTally::LookupTally(Store& store, int flushIntervalMs)
    : m_store(store)
    , m_thread([this, flushIntervalMs] { flushLoop(flushIntervalMs); })
{
}

LookupTally::~LookupTally()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // A final flush after the join writes counts added since the loop's last pass.
    flush();
}

void LookupTally::add(qint64 userId, const QString& wordKey, qint64 now, const QString& today)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    LookupCount& n = m_pending[qMakePair(userId, wordKey)];
    // A new key records the user, the word and the day of its first lookup in this batch; later
    // adds only raise the count and lastAt.
    if (n.lookups == 0) {
        n.userId = userId;
        n.wordKey = wordKey;
        n.firstDay = today;
    }
    ++n.lookups;
    n.lastAt = now;
}

void LookupTally::flush()
{
    // m_writeMutex is taken before the map is swapped out, so concurrent flushes write their
    // batches in the order they took them.
    const std::lock_guard<std::mutex> writing(m_writeMutex);
    QList<LookupCount> batch;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        batch = m_pending.values();
        m_pending.clear();
    }
    if (!batch.isEmpty() && !m_store.recordLookups(batch))
        qWarning() << "Store: lost the counts of" << batch.size() << "looked-up words";
}

void LookupTally::flushLoop(int intervalMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        // Wakes after the interval or on the destructor's notify; an early wake only causes one
        // more check.
        m_wake.wait_for(lock, std::chrono::milliseconds(intervalMs));
        if (m_stopping || m_pending.isEmpty())
            continue;
        // m_mutex is released while writing, so add() does not wait on the store.
        lock.unlock();
        flush();
        lock.lock();
    }
}

} // namespace server
