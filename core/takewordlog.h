#pragma once
#include <QByteArray>
#include <QString>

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

// The tagged capture/lookup trace: one line per step, appended to a file and
// to the process-wide DiagBuffer. Safe from any thread; the buffer mutex and
// the file mutex are never held together.
class TakewordLog {
public:
    static constexpr qint64 kFileLimit = 5 * 1024 * 1024;

    static void write(const QString& tag, const QString& detail);
    static QByteArray unsentTail();
    static void markSent();

    // The log file. On Windows the temporary folder is per user; elsewhere it
    // is shared, so the file goes to the per-user runtime directory instead.
    static QString filePath();

    // Appends `line` and a line break to the file at `path`, first cutting a
    // file longer than `limit` bytes to its last `limit` bytes.
    static void appendToFile(const QString& path, const QString& line, qint64 limit = kFileLimit);
};
