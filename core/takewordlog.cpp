#include "core/takewordlog.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTextStream>
#include <QTime>

void DiagBuffer::append(const QByteArray& bytes)
{
    m_data.append(bytes);
    if (m_data.size() <= kCap)
        return;
    const qsizetype removed = m_data.size() - kKeep;
    m_data.remove(0, removed);
    const qint64 offset = qint64(m_unsentOffset) - removed;
    m_unsentOffset = offset < 0 ? 0 : qint32(offset);
}

QByteArray DiagBuffer::unsentTail()
{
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

QMutex& fileMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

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

void TakewordLog::appendToFile(const QString& path, const QString& line, qint64 limit)
{
    QFile file(path);
    if (file.exists() && file.size() > limit) {
        QByteArray tail;
        if (file.open(QIODevice::ReadOnly)) {
            file.seek(file.size() - limit);
            tail = file.readAll();
            file.close();
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                file.write(tail);
                file.close();
            }
        }
    }
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << line << '\n';
}

void TakewordLog::write(const QString& tag, const QString& detail)
{
    const QString line = QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"))
        + QStringLiteral("] ") + tag + QStringLiteral(" | ") + detail;
    {
        SharedBuffer& shared = sharedBuffer();
        QMutexLocker lock(&shared.mutex);
        shared.buffer.append(line.toUtf8() + '\n');
    }
    QMutexLocker lock(&fileMutex());
    appendToFile(filePath(), line);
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
