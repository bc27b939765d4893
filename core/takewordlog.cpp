/*
 * Keeps the take-word trace in two places. Each write formats a timestamped line, appends it under
 * a mutex to a bounded in-memory DiagBuffer, and queues it for a single background FileWriter
 * thread. That thread appends lines to the log file in batches and trims the file to its tail when
 * it would grow past the limit. flush waits until every line queued at the time of the call has
 * been written. unsentTail and markSent expose the part of the buffer not yet marked as sent.
 */
#include "core/takewordlog.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTime>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

void DiagBuffer::append(const QByteArray& bytes)
{
    m_data.append(bytes);
    // Past kCap the front is dropped so that kKeep bytes remain, and the unsent offset moves back
    // by the same amount. An offset of 10 with 30 bytes removed clamps to 0, so the whole kept
    // buffer counts as unsent.
    if (m_data.size() <= kCap)
        return;
    const qsizetype removed = m_data.size() - kKeep;
    m_data.remove(0, removed);
    const qint64 offset = qint64(m_unsentOffset) - removed;
    m_unsentOffset = offset < 0 ? 0 : qint32(offset);
}

QByteArray DiagBuffer::unsentTail()
{
    // An out-of-range offset is reset to 0, which returns the whole buffer.
    if (m_unsentOffset < 0 || m_unsentOffset > m_data.size())
        m_unsentOffset = 0;
    return m_data.mid(m_unsentOffset);
}

namespace {

struct SharedBuffer {
    QMutex mutex;
    DiagBuffer buffer;
};

SharedBuffer& sharedBuffer()
{
    static SharedBuffer instance;
    return instance;
}

// The one thread that writes the file. It sleeps until lines are queued and
// writes each backlog in one open of the file.
class FileWriter {
public:
    static constexpr int kBatchDelayMs = 100;
    static constexpr int kBatchLines = 256;

    static FileWriter& instance()
    {
        static FileWriter writer;
        return writer;
    }

    void enqueue(QString line)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // When the queue is full the line is dropped from the file but stays in the
            // DiagBuffer. It is not counted in m_queued, so flush does not wait for it.
            if (m_queue.size() >= TakewordLog::kQueueLimit)
                return;
            m_queue.append(std::move(line));
            ++m_queued;
        }
        m_wake.notify_one();
    }

    bool flush(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The target is the count queued at this moment; a negative timeout is treated as 0. The
        // result is false if the writer has not caught up in time.
        const quint64 target = m_queued;
        if (m_written < target) {
            m_flushWanted = true;
            m_wake.notify_one();
        }
        return m_progress.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                   [&] { return m_written >= target; });
    }

    ~FileWriter()
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_stop = true;
            m_wake.notify_one();
            // A disk that hangs must not hold the end of the process.
            if (!m_progress.wait_for(lock, std::chrono::milliseconds(TakewordLog::kQuitFlushMs),
                                     [&] { return m_finished; })) {
                lock.unlock();
                m_thread.detach();
                return;
            }
        }
        m_thread.join();
    }

private:
    FileWriter()
    {
        // Resolved once here so that what it uses is set up before, and so
        // torn down after, this writer.
        (void)TakewordLog::filePath();
        // Started last, once the path has been resolved.
        m_thread = std::thread([this] { run(); });
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_queue.isEmpty(); });
            // Waking with an empty queue means stop was asked with no backlog; with stop and lines
            // pending, the lines are written first.
            if (m_queue.isEmpty())
                break;
            // The lines of one step come in a burst: one open of the file for
            // all of them rather than one each.
            m_wake.wait_for(lock, std::chrono::milliseconds(kBatchDelayMs),
                            [&] { return m_stop || m_flushWanted || m_queue.size() >= kBatchLines; });
            m_flushWanted = false;
            QStringList batch;
            batch.swap(m_queue);
            // The lock is released during file I/O so that callers can keep queueing.
            lock.unlock();
            TakewordLog::appendToFile(TakewordLog::filePath(), batch);
            lock.lock();
            // Counts the batch as written whether or not the file accepted it, because
            // appendToFile reports nothing.
            m_written += quint64(batch.size());
            m_progress.notify_all();
        }
        m_finished = true;
        m_progress.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_progress;
    QStringList m_queue;
    quint64 m_queued = 0;
    quint64 m_written = 0;
    bool m_stop = false;
    bool m_flushWanted = false;
    bool m_finished = false;
    std::thread m_thread;
};

// The byte size of `lines` in the file, line breaks included.
qint64 fileBytesOf(const QStringList& lines)
{
    qint64 bytes = 0;
    for (const QString& line : lines)
        bytes += line.toUtf8().size() + 1;
    return bytes;
}

// Rewrites `path` with its last `keep` bytes, starting after the first line
// break among them, so that the file still begins with a whole line.
void keepTail(QFile& file, qint64 keep)
{
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Starts one byte before the kept range, so a line break sitting just before it is found at
    // index 0 and nothing of the range is cut. With size 1000 and keep 300, reading starts at 699.
    // A tail with no line break at all is discarded.
    const qint64 from = std::max<qint64>(0, file.size() - keep - 1);
    file.seek(from);
    QByteArray tail = file.readAll();
    file.close();
    if (from > 0) {
        const qsizetype lineStart = tail.indexOf('\n') + 1;
        tail.remove(0, lineStart > 0 ? lineStart : tail.size());
    }
    // QSaveFile replaces the file only on commit; if it cannot be opened, the file is left as it
    // was.
    QSaveFile out(file.fileName());
    if (out.open(QIODevice::WriteOnly)) {
        out.write(tail);
        out.commit();
    }
}

} // namespace
// On Windows the file goes in the temp directory; elsewhere in the runtime directory, or the cache
// directory when that is empty.
QString TakewordLog::filePath()
{
#ifdef Q_OS_WIN
    QString dir = QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::TempLocation));
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("\\lumo_takeword_debug.log");
#else
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return dir + QStringLiteral("/lumo_takeword_debug.log");
#endif
}

void TakewordLog::appendToFile(const QString& path, const QStringList& lines, qint64 limit, qint64 keep)
{
    QFile file(path);
    // Trims when the existing size plus this batch would exceed the limit; a batch larger than the
    // limit is still written whole.
    if (file.exists() && file.size() + fileBytesOf(lines) > limit)
        keepTail(file, keep);
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8() + '\n';
    file.write(bytes);
}

void TakewordLog::write(const QString& tag, const QString& detail)
{
    // Format: "[hh:mm:ss.zzz] tag | detail", with no date.
    QString line = QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"))
        + QStringLiteral("] ") + tag + QStringLiteral(" | ") + detail;
    {
        SharedBuffer& shared = sharedBuffer();
        QMutexLocker lock(&shared.mutex);
        // Buffered before it is queued, so the line is kept in memory even when the file queue
        // drops it.
        shared.buffer.append(line.toUtf8() + '\n');
    }
    FileWriter::instance().enqueue(std::move(line));
}

bool TakewordLog::flush(int timeoutMs)
{
    return FileWriter::instance().flush(timeoutMs);
}

QByteArray TakewordLog::unsentTail()
{
    SharedBuffer& shared = sharedBuffer();
    QMutexLocker lock(&shared.mutex);
    return shared.buffer.unsentTail();
}

void TakewordLog::markSent()
{
    SharedBuffer& shared = sharedBuffer();
    QMutexLocker lock(&shared.mutex);
    shared.buffer.markSent();
}
