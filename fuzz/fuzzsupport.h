#pragma once
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// What every fuzz target sets up once: a core application (plugins, paths),
// a private scratch folder and quiet Qt logging.
namespace fuzz {

// Call from LLVMFuzzerInitialize. Drops Qt's messages (a warning per
// rejected input would dominate the run) except fatal ones, which abort.
void initialise(int* argc, char*** argv);

// A folder of this process, removed at exit; on tmpfs when there is one, so
// that files written per input cost no disk flushes.
QString scratchDir();

// Writes `data` to `path` whole; aborts when it cannot, since every later
// result would be meaningless.
void writeFile(const QString& path, const QByteArray& data);

// Reads a fuzz input front to back in a layout simple enough to write seeds
// by hand: control bytes first, then texts ending in '\n', then the rest.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : m_data(reinterpret_cast<const char*>(data))
        , m_size(qsizetype(size))
    {
    }
    std::uint8_t byte() { return m_pos < m_size ? std::uint8_t(m_data[m_pos++]) : 0; }
    QByteArray take(qsizetype n)
    {
        n = qMin(n, m_size - m_pos);
        const QByteArray out(m_data + m_pos, n);
        m_pos += n;
        return out;
    }
    QByteArray line()
    {
        qsizetype end = m_pos;
        while (end < m_size && m_data[end] != '\n')
            ++end;
        const QByteArray out(m_data + m_pos, end - m_pos);
        m_pos = qMin(end + 1, m_size);
        return out;
    }
    QByteArray rest() { return take(m_size - m_pos); }

private:
    const char* m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace fuzz
