/*
 * Holds the lower-cased local word table and the set of starred keys with the entries kept beside
 * them, answering lookups from memory. Loading fills the table from plain or decrypted JSON, and
 * loadBookmarks() merges stars from the wordbook file. With a bookmarks file set, each
 * toggleBookmark() serialises the whole set on the GUI thread and queues the bytes to a one-thread
 * pool that writes them through QSaveFile. Each write's outcome comes back to the GUI thread
 * through a QFutureWatcher, which reports only failures.
 */
#include "lexicon/wordbookmanager.h"

#include "lexicon/cryptomanager.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent>

namespace {

// Written into each saved file; loadBookmarks() does not read it back.
constexpr int kBookmarksFormat = 1;
// How long the destructor lets pending saves finish (a hung disk must not hold the quit).
constexpr int kFinalSaveWaitMs = 2000;

// Only the headword, pronunciation and definition are saved with a star, so a kept entry read back
// has every other field empty.
QJsonObject keptEntryJson(const WordEntry& entry)
{
    return QJsonObject {{QStringLiteral("word"), entry.word},
                        {QStringLiteral("pronunciation"), entry.pronunciation},
                        {QStringLiteral("definition"), entry.definition}};
}

// Empty on success, else what went wrong. Runs on the writer thread.
QString writeBookmarks(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("Cannot write the wordbook: ") + path + QStringLiteral(" (") + file.errorString()
            + QLatin1Char(')');
    return QString();
}

} // namespace

WordbookManager::WordbookManager(QObject* parent)
    : QObject(parent)
{
    // One thread makes queued saves run one after another in the order queued, so an older
    // snapshot cannot finish after a newer one and overwrite it.
    m_writer.setMaxThreadCount(1);
}

WordbookManager::~WordbookManager()
{
    waitForSaved(kFinalSaveWaitMs);
}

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
    // Words add to those already held: a key already present, even one differing only in case, is
    // overwritten and still counted. Items without a headword are skipped, and loaded is emitted
    // even for zero.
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
    // The pointer refers into the hash and is only good until m_words next changes.
    return it == m_words.constEnd() ? nullptr : &it.value();
}

const WordEntry* WordbookManager::listedEntry(const QString& word) const
{
    if (const WordEntry* local = localEntry(word))
        return local;
    const auto it = m_keptEntries.constFind(word.toLower());
    return it == m_keptEntries.constEnd() ? nullptr : &it.value();
}

bool WordbookManager::isBookmarked(const QString& word) const
{
    return m_bookmarks.contains(word.toLower());
}

void WordbookManager::toggleBookmark(const QString& word, const WordEntry& shown)
{
    const QString key = word.toLower();
    // remove() reports whether the key was starred, so one call both tests and unstars. Starring
    // with an invalid entry keeps no entry, and the word is then listed only if the local data has
    // it.
    if (m_bookmarks.remove(key)) {
        m_keptEntries.remove(key);
    } else {
        m_bookmarks.insert(key);
        if (shown.isValid())
            m_keptEntries.insert(key, shown);
    }
    saveBookmarks();
    emit bookmarksChanged();
}

QStringList WordbookManager::bookmarkedWords() const
{
    QStringList out;
    for (const QString& key : m_bookmarks) {
        // Stars with no local or kept entry are left out, and the headword is listed in its own
        // case; the case-sensitive sort puts "Zebra" before "apple".
        if (const WordEntry* entry = listedEntry(key))
            out << entry->word;
    }
    out.sort(Qt::CaseSensitive);
    return out;
}

QString WordbookManager::defaultBookmarksFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Lumo/Dictionary/wordbook.json");
}

bool WordbookManager::loadBookmarks()
{
    if (m_bookmarksFile.isEmpty())
        return true;
    QFile file(m_bookmarksFile);
    if (!file.exists())
        return true;
    QJsonDocument doc;
    // A file that exists but cannot be opened leaves doc null and is handled as unreadable, like
    // one that is not JSON or has no words array.
    if (file.open(QIODevice::ReadOnly))
        doc = QJsonDocument::fromJson(file.readAll());
    file.close();
    const QJsonValue words = doc.object().value(QStringLiteral("words"));
    if (!doc.isObject() || !words.isArray()) {
        setAsideUnreadableBookmarks();
        return false;
    }
    for (const QJsonValue& value : words.toArray()) {
        const QJsonObject item = value.toObject();
        const QString key = item.value(QStringLiteral("key")).toString().trimmed().toLower();
        if (key.isEmpty())
            continue;
        m_bookmarks.insert(key);
        const WordEntry kept = WordEntry::fromWordDataJson(item.value(QStringLiteral("entry")).toObject());
        // The list shows a star by its entry's headword and finds the entry
        // again by that word: an entry of another word would hide the star.
        if (kept.isValid() && kept.word.toLower() == key)
            m_keptEntries.insert(key, kept);
    }
    emit bookmarksChanged();
    return true;
}

void WordbookManager::setAsideUnreadableBookmarks()
{
    const QString unreadable = m_bookmarksFile;
    const QString aside = unreadable + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // After a successful rename the path is kept, so the next save starts a fresh file where the
    // unreadable one was.
    if (QFile::rename(unreadable, aside)) {
        emit loadFailed(QStringLiteral("Unreadable wordbook kept as: ") + aside);
        return;
    }
    // Saving would replace it; this run keeps its stars in memory instead.
    m_bookmarksFile.clear();
    emit loadFailed(QStringLiteral("Unreadable wordbook left in place, stars are not kept: ") + unreadable);
}

void WordbookManager::saveBookmarks()
{
    if (m_bookmarksFile.isEmpty())
        return;
    // Sorting the keys makes the same set of stars always produce the same file.
    QStringList keys(m_bookmarks.begin(), m_bookmarks.end());
    keys.sort();
    QJsonArray words;
    for (const QString& key : keys) {
        QJsonObject item {{QStringLiteral("key"), key}};
        const auto kept = m_keptEntries.constFind(key);
        if (kept != m_keptEntries.constEnd())
            item.insert(QStringLiteral("entry"), keptEntryJson(kept.value()));
        words.append(item);
    }
    const QByteArray bytes = QJsonDocument(QJsonObject {{QStringLiteral("format"), kBookmarksFormat},
                                                        {QStringLiteral("words"), words}})
                                 .toJson();
    // The watcher is a child of the manager, so its finished handler cannot run once the manager
    // is gone; it deletes itself after reading the result.
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QString error = watcher->result();
        if (error.isEmpty())
            return;
        qWarning().noquote() << "WordbookManager:" << error;
        emit saveFailed(error);
    });
    watcher->setFuture(QtConcurrent::run(&m_writer, writeBookmarks, m_bookmarksFile, bytes));
}

bool WordbookManager::waitForSaved(int timeoutMs)
{
    return m_writer.waitForDone(timeoutMs);
}
