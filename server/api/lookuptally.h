#pragma once
#include <QHash>
#include <QPair>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/store/store.h"

namespace server {

// Lookups counted in memory and written to the store in batches, so that a
// lookup waits on no write of its own. A thread of its own writes what has
// gathered every flush interval; flush() does so at once (before progress
// is read), and the destructor writes the rest. A process that is killed
// loses at most one interval of counts.
class LookupTally {
public:
    explicit LookupTally(Store& store, int flushIntervalMs = 200);
    ~LookupTally();
    LookupTally(const LookupTally&) = delete;
    LookupTally& operator=(const LookupTally&) = delete;

    void add(qint64 userId, const QString& wordKey, qint64 now, const QString& today);
    void flush();

private:
    void flushLoop(int intervalMs);

    Store& m_store;
    std::mutex m_mutex; // guards m_pending and m_stopping
    std::condition_variable m_wake;
    bool m_stopping = false;
    QHash<QPair<qint64, QString>, LookupCount> m_pending;
    std::mutex m_writeMutex; // one batch at a time, in order
    std::thread m_thread;
};

} // namespace server
