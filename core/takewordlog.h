#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// In-memory copy of the take-word lines that the diagnostics upload sends.
// Holds at most 2 MiB; past that only the last 1 MiB is kept (the cut may
// fall inside a line). Not locked: TakewordLog guards its one instance.
class DiagBuffer {
public:
    static constexpr int kCap = 2 * 1024 * 1024;
    static constexpr int kKeep = 1024 * 1024;

    void append(const QByteArray& bytes);
    // Bytes from the unsent offset to the end; an offset outside the buffer
    // is reset to 0 first.
    QByteArray unsentTail();
    void markSent() { m_unsentOffset = int(m_data.size()); }

    const QByteArray& data() const { return m_data; }
    int unsentOffset() const { return m_unsentOffset; }
    void setUnsentOffset(int offset) { m_unsentOffset = offset; }

private:
    QByteArray m_data;
    qint32 m_unsentOffset = 0;
};

// The tagged capture/lookup trace: one line per step, appended to the
// process-wide DiagBuffer at once and to a file by a writer thread (within
// about 100 ms, a burst of lines in one go), so that no caller (the GUI
// thread included) ever waits on the disk. Lines reach
// the file in the order write() was called; a backlog of more than
// kQueueLimit lines loses the newest ones from the file (never from the
// buffer). Safe from any thread; the buffer mutex and the queue mutex are
// never held together.
class TakewordLog {
public:
    // The file is cut back to its last kFileKeep bytes, from a line start,
    // before a write that would take it past kFileLimit: it stays within the
    // limit and is rewritten about once per (kFileLimit - kFileKeep) of log.
    static constexpr qint64 kFileLimit = 5 * 1024 * 1024;
    static constexpr qint64 kFileKeep = 4 * 1024 * 1024;
    static constexpr int kQueueLimit = 8192;
    static constexpr int kQuitFlushMs = 1000;

    static void write(const QString& tag, const QString& detail);
    static QByteArray unsentTail();
    static void markSent();

    // Waits until every line written so far is in the file, at most
    // `timeoutMs`; false when the deadline passed first.
    static bool flush(int timeoutMs);

    // The log file. On Windows the temporary folder is per user; elsewhere it
    // is shared, so the file goes to the per-user runtime directory instead.
    static QString filePath();

    // Appends `lines`, each with a line break, to the file at `path`, first
    // cutting the file back to its last `keep` bytes from a line start when
    // the lines would take it past `limit` bytes. Blocking: the writer
    // thread's step, public for tests.
    static void appendToFile(const QString& path, const QStringList& lines, qint64 limit = kFileLimit,
                             qint64 keep = kFileKeep);
};
