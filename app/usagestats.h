#pragma once
#include <QObject>
#include <QString>

// Date of first use and number of words shown, kept in "use_store.json".
class UsageStats : public QObject {
    Q_OBJECT
public:
    // `directory` empty: the per-user application data folder + "/Lumo10k".
    explicit UsageStats(QObject* parent = nullptr, const QString& directory = QString());

    void load();
    void ensureFirstUse();
    void recordLookup();
    void updateFromServer(const QString& firstUseDate, int totalLookups);

    QString firstUseDate() const { return m_firstUseDate; }
    int totalLookups() const { return m_totalLookups; }
    QString filePath() const { return m_filePath; }

private:
    void save() const;

    QString m_directory;
    QString m_filePath;
    QString m_firstUseDate;
    qint32 m_totalLookups = 0;
};
