/*
 * Answers word lookups from the dictionary server through a chain of checks. Short words or a
 * missing client answer empty, a fresh hit is answered from the hit cache, and a recent miss
 * answers empty. Otherwise the word is sent now or, inside the spacing window, parked for the
 * debounce timer. dispatchLookup() marks the key in flight and hands it to the client. onReply()
 * clears that mark, then fills one of the two caches or records the word a challenge blocked.
 */
#include "lexicon/remotedictionaryprovider.h"

#include "core/takewordlog.h"
#include "lexicon/remotedictclient.h"

#include <QTimer>

namespace {

void logKey(const char* tag, const QString& key, const char* suffix = "")
{
    TakewordLog::write(QString::fromLatin1(tag), QStringLiteral("word='%1'").arg(key) + QString::fromUtf8(suffix));
}

} // namespace

RemoteDictionaryProvider::RemoteDictionaryProvider(RemoteDictClient* client, QObject* parent, NowFunction now)
    : DictionaryProvider(parent)
    , m_client(client)
    , m_now(std::move(now))
{
    if (client) {
        connect(client, &RemoteDictClient::mathChallengeRequired, this, &DictionaryProvider::mathChallengeRequired);
        connect(client, &RemoteDictClient::sliderChallengeRequired, this,
                &DictionaryProvider::sliderChallengeRequired);
        connect(client, &RemoteDictClient::powChallengeRequired, this, &DictionaryProvider::powChallengeRequired);
    }
}

QString RemoteDictionaryProvider::takeBlockedWord()
{
    QString word = m_blockedWord;
    m_blockedWord.clear();
    return word;
}

void RemoteDictionaryProvider::lookup(const QString& word, LookupCallback callback)
{
    const QString key = word.trimmed().toLower();
    logKey("lookup:req", key);

    // The trimmed length decides, so " a " is answered empty at once, before any cache or network
    // step.
    if (!m_client || word.trimmed().size() < 2) {
        logKey("lookup:short-or-noclient", key);
        if (callback)
            callback(InflectionInfo());
        return;
    }

    const qint64 now = m_now();
    auto hit = m_positiveCache.constFind(key);
    if (hit != m_positiveCache.constEnd()) {
        // Hits live kPositiveLifetimeMs from the reply: one stored at 1,000,000 ms serves until
        // 2,799,999, and at 2,800,000 it is removed and the lookup goes on.
        if (now - hit->cachedAtMs < kPositiveLifetimeMs) {
            logKey("lookup:hit-cache", key);
            InflectionInfo info;
            info.entry = hit->entry;
            info.originalWord = word;
            info.baseForm = key;
            // Never before lookup() returns, and not at all once the provider is gone.
            QMetaObject::invokeMethod(
                this,
                [callback = std::move(callback), info] {
                    if (callback)
                        callback(info);
                },
                Qt::QueuedConnection);
            return;
        }
        m_positiveCache.remove(key);
    }

    auto miss = m_negativeCache.constFind(key);
    if (miss != m_negativeCache.constEnd()) {
        // The miss cache holds an expiry time, not a store time: a miss recorded at 1,000,000 ms
        // holds 1,300,000 and answers empty synchronously until then.
        if (*miss > now) {
            logKey("lookup:neg-cache", key, " (within TTL, skip net)");
            if (callback)
                callback(InflectionInfo());
            return;
        }
        m_negativeCache.remove(key);
    }

    // Example: a send at 1,000 ms and a new word at 1,100 ms gives elapsed 100, so the word is
    // parked and the timer fires 150 ms later.
    const qint64 elapsed = now - m_lastDispatchMs;
    if (elapsed >= kSpacingMs) {
        m_lastDispatchMs = now;
        dispatchLookup(key, word, std::move(callback));
        return;
    }
    // Only one word is parked: a newer one replaces the parked word and callback, and restarting
    // the single-shot timer moves its deadline.
    m_pendingWord = key;
    m_pendingCallback = std::move(callback);
    if (!m_debounceTimer) {
        m_debounceTimer = new QTimer(this);
        m_debounceTimer->setSingleShot(true);
        connect(m_debounceTimer, &QTimer::timeout, this, &RemoteDictionaryProvider::flushPending);
    }
    m_debounceTimer->start(int(kSpacingMs - elapsed));
}

void RemoteDictionaryProvider::flushPending()
{
    const QString word = m_pendingWord;
    LookupCallback callback = std::move(m_pendingCallback);
    m_pendingWord.clear();
    m_pendingCallback = nullptr;
    // The key serves as the original word too, so a flushed reply's originalWord is the trimmed,
    // lower-cased form.
    if (!word.isEmpty() && callback)
        dispatchLookup(word, word, std::move(callback));
}

void RemoteDictionaryProvider::dispatchLookup(const QString& key, const QString& originalWord,
                                              LookupCallback callback)
{
    // A key already on the network is not sent again; this request's callback is not called, and
    // only the earlier caller hears the reply.
    if (m_inFlight.contains(key)) {
        logKey("lookup:dup-pending", key);
        return;
    }
    if (!m_client)
        return;
    logKey("lookup:net-async", key);
    m_inFlight.insert(key);
    QPointer<RemoteDictionaryProvider> self(this);
    m_client->lookup(
        key,
        [self, key, originalWord, callback = std::move(callback)](const WordEntry& entry, const QString& status) {
            if (self)
                self->onReply(key, originalWord, callback, entry, status);
        },
        m_humanConf);
}

void RemoteDictionaryProvider::onReply(const QString& key, const QString& originalWord,
                                       const LookupCallback& callback, const WordEntry& entry,
                                       const QString& status)
{
    // Clearing the mark first lets a later lookup of this key, such as a retry after a challenge,
    // reach the network.
    m_inFlight.remove(key);
    if (status == RemoteDictClient::kMathChallenge || status == RemoteDictClient::kSliderChallenge) {
        const bool math = status == RemoteDictClient::kMathChallenge;
        logKey(math ? "lookup:MATH-verified" : "lookup:SLIDER-verified", key,
               math ? " (math challenge, blocked)" : " (slider challenge, blocked)");
        // A challenge caches nothing; the key is kept so it can be retried through
        // takeBlockedWord() once the challenge is answered.
        m_blockedWord = key;
        if (callback)
            callback(InflectionInfo());
        return;
    }
    if (entry.isValid()) {
        logKey("lookup:net-ok", key, " defValid ok");
        m_positiveCache.insert(key, CachedEntry {entry, m_now()});
        InflectionInfo info;
        info.entry = entry;
        info.originalWord = originalWord;
        info.baseForm = key;
        if (callback)
            callback(info);
        return;
    }
    m_negativeCache.insert(key, m_now() + kNegativeLifetimeMs);
    logKey("lookup:net-miss", key, " entry invalid (no local fallback)");
    if (callback)
        callback(InflectionInfo());
}
