#pragma once
#include "lexicon/wordentry.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QThreadPool>

class CryptoManager;

// Words that live on this machine: the optional local word data and the
// words the user starred. With a bookmarks file set, the stars are kept there
// per user and read back at the next start, each with the entry the card
// showed, so a starred word is listed even without local word data.
//
// GUI thread. Saves are written in order on a writer thread of their own
// (QSaveFile: a failed write leaves the previous file whole); the destructor
// waits for them. A bookmarks file that cannot be read is never overwritten:
// it is moved aside when it is read.
class WordbookManager : public QObject {
    Q_OBJECT
public:
    explicit WordbookManager(QObject* parent = nullptr);
    ~WordbookManager() override;

    // Entries stored, or -1 when the file cannot be read or is not a JSON object.
    int loadWordData(const QString& path);
    int loadEncryptedWordData(const QString& path, const CryptoManager& crypto);

    bool isEmpty() const { return m_words.isEmpty(); }
    const WordEntry* localEntry(const QString& word) const;
    bool isBookmarked(const QString& word) const;
    // Stars or unstars `word`. Starring keeps `shown` (when valid) with it.
    void toggleBookmark(const QString& word, const WordEntry& shown = WordEntry());
    // Starred words with an entry (local, else the one kept with the star), sorted.
    QStringList bookmarkedWords() const;
    // The entry the wordbook lists for `word`: the local one, else the kept one.
    const WordEntry* listedEntry(const QString& word) const;

    // "<user data>/Lumo/Dictionary/wordbook.json".
    static QString defaultBookmarksFile();
    // Where the stars are kept; empty (the default) keeps them in memory only.
    void setBookmarksFile(const QString& path) { m_bookmarksFile = path; }
    QString bookmarksFile() const { return m_bookmarksFile; }
    // Reads the kept stars in addition to those held. A missing file is an
    // empty wordbook (true). One that cannot be read gives loadFailed and
    // false, and is renamed aside so later saves do not replace it (when
    // even that fails, this run keeps its stars in memory only).
    bool loadBookmarks();
    // Waits for the saves still being written; false when they took longer.
    bool waitForSaved(int timeoutMs);

signals:
    void loaded(int count);
    void loadFailed(const QString& error);
    void bookmarksChanged();
    // A save could not be written; the file on disk is the previous one.
    void saveFailed(const QString& error);

private:
    int storeWords(const QJsonObject& document);
    void saveBookmarks();
    void setAsideUnreadableBookmarks();

    QHash<QString, WordEntry> m_words;
    QSet<QString> m_bookmarks;
    QHash<QString, WordEntry> m_keptEntries;
    QString m_bookmarksFile;
    QThreadPool m_writer;
};
