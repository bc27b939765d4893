#pragma once
#include "lexicon/wordentry.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

class CryptoManager;

// Words that live on this machine: the optional local word data and the
// words the user starred (in memory only).
class WordbookManager : public QObject
{
    Q_OBJECT
public:
    explicit WordbookManager(QObject* parent = nullptr) : QObject(parent) {}

    // Entries stored, or -1 when the file cannot be read or is not a JSON object.
    int loadWordData(const QString& path);
    int loadEncryptedWordData(const QString& path, const CryptoManager& crypto);

    bool isEmpty() const { return m_words.isEmpty(); }
    const WordEntry* localEntry(const QString& word) const;
    bool isBookmarked(const QString& word) const;
    void toggleBookmark(const QString& word);
    QStringList bookmarkedWords() const;

signals:
    void loaded(int count);
    void loadFailed(const QString& error);
    void bookmarksChanged();

private:
    int storeWords(const QJsonObject& document);

    QHash<QString, WordEntry> m_words;
    QSet<QString> m_bookmarks;
};
