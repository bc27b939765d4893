#include "lexicon/wordbookmanager.h"

#include "lexicon/cryptomanager.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

int WordbookManager::loadWordData(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        emit loadFailed(QStringLiteral("Cannot open file: ") + path);
        return -1;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (doc.isNull() || !doc.isObject()) {
        emit loadFailed(QStringLiteral("Invalid JSON in: ") + path);
        return -1;
    }
    return storeWords(doc.object());
}

int WordbookManager::loadEncryptedWordData(const QString& path, const CryptoManager& crypto)
{
    const QJsonDocument doc = crypto.readEncryptedJsonFile(path);
    if (doc.isNull() || !doc.isObject()) {
        emit loadFailed(QStringLiteral("Failed to decrypt or parse word data"));
        return -1;
    }
    return storeWords(doc.object());
}

int WordbookManager::storeWords(const QJsonObject& document)
{
    int count = 0;
    for (auto it = document.begin(); it != document.end(); ++it) {
        const WordEntry entry = WordEntry::fromWordDataJson(it.value().toObject());
        if (!entry.isValid())
            continue;
        m_words.insert(it.key().toLower(), entry);
        ++count;
    }
    qDebug() << "WordbookManager: loaded" << count << "words";
    emit loaded(count);
    return count;
}

const WordEntry* WordbookManager::localEntry(const QString& word) const
{
    const auto it = m_words.constFind(word.toLower());
    return it == m_words.constEnd() ? nullptr : &it.value();
}

bool WordbookManager::isBookmarked(const QString& word) const
{
    return m_bookmarks.contains(word.toLower());
}

void WordbookManager::toggleBookmark(const QString& word)
{
    const QString key = word.toLower();
    if (!m_bookmarks.remove(key))
        m_bookmarks.insert(key);
    emit bookmarksChanged();
}

QStringList WordbookManager::bookmarkedWords() const
{
    QStringList out;
    for (const QString& key : m_bookmarks) {
        if (const WordEntry* entry = localEntry(key))
            out << entry->word;
    }
    out.sort(Qt::CaseSensitive);
    return out;
}
