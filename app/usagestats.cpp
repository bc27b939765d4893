/*
 * Keeps the first-use date and the lookup count in memory and writes both to a compact JSON file
 * after every change. load() must run first, because it sets the file path. Until then save() does
 * nothing, so earlier changes stay in memory only.
 */
#include "app/usagestats.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <limits>

UsageStats::UsageStats(QObject* parent, const QString& directory)
    : QObject(parent)
    , m_directory(directory)
{
}

void UsageStats::load()
{
    const QString dir = m_directory.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Lumo10k")
        : m_directory;
    QDir().mkpath(dir);
    m_filePath = dir + QStringLiteral("/use_store.json");

    QFile file(m_filePath);
    // A missing or unreadable file keeps the defaults. The path is already set, so the next save
    // creates the file.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return;
    const QJsonObject o = doc.object();
    m_firstUseDate = o.value(QLatin1String("first_use_date")).toString();
    // A negative or non-numeric count is read as 0.
    m_totalLookups = qMax(0, o.value(QLatin1String("total_lookups")).toInt(0));
}

void UsageStats::ensureFirstUse()
{
    if (!m_firstUseDate.isEmpty())
        return;
    // Zero-padded year-month-day, the same form load() reads back.
    m_firstUseDate = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    save();
}

void UsageStats::recordLookup()
{
    // A count read at the largest int stays there rather than wrapping.
    if (m_totalLookups < std::numeric_limits<qint32>::max())
        ++m_totalLookups;
    save();
}

void UsageStats::updateFromServer(const QString& firstUseDate, int totalLookups)
{
    if (!firstUseDate.isEmpty())
        m_firstUseDate = firstUseDate;
    // The server's count is taken as given, with no clamping of negatives as load() does.
    m_totalLookups = totalLookups;
    save();
}

void UsageStats::save() const
{
    if (m_filePath.isEmpty())
        return;
    // Written whole or not at all: a crash mid-write keeps the previous file.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QJsonObject o {{QStringLiteral("first_use_date"), m_firstUseDate},
                         {QStringLiteral("total_lookups"), m_totalLookups}};
    file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    // commit() replaces the file only if every write succeeded.
    file.commit();
}
