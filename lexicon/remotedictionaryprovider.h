#pragma once
#include "core/clock.h"
#include "lexicon/dictionaryprovider.h"

#include <QHash>
#include <QPointer>
#include <QSet>

class QTimer;
class RemoteDictClient;

// The hub's one provider: the dictionary server behind a hit cache, a miss
// cache, in-flight de-duplication and a dispatch spacing where the latest
// word replaces the one still waiting. Challenges travel as signals; the
// provider only remembers which word they blocked.
class RemoteDictionaryProvider : public DictionaryProvider {
    Q_OBJECT
public:
    static constexpr qint64 kPositiveLifetimeMs = 1800000;
    static constexpr qint64 kNegativeLifetimeMs = 300000;
    static constexpr qint64 kSpacingMs = 250;

    RemoteDictionaryProvider(RemoteDictClient* client, QObject* parent = nullptr, NowFunction now = systemNowMs);

    void lookup(const QString& word, LookupCallback callback) override;
    bool isReady() const override { return !m_client.isNull(); }

    RemoteDictClient* client() const { return m_client; }
    void setHumanConf(double value) { m_humanConf = value; }
    double humanConf() const { return m_humanConf; }
    QString blockedWord() const { return m_blockedWord; }
    QString takeBlockedWord();

private:
    struct CachedEntry {
        WordEntry entry;
        qint64 cachedAtMs = 0;
    };

    void dispatchLookup(const QString& key, const QString& originalWord, LookupCallback callback);
    void flushPending();
    void onReply(const QString& key, const QString& originalWord, const LookupCallback& callback,
                 const WordEntry& entry, const QString& status);

    QPointer<RemoteDictClient> m_client;
    QHash<QString, CachedEntry> m_positiveCache;
    QSet<QString> m_inFlight;
    QString m_blockedWord;
    double m_humanConf = 1.0;
    QHash<QString, qint64> m_negativeCache;
    qint64 m_lastDispatchMs = 0;
    QTimer* m_debounceTimer = nullptr;
    QString m_pendingWord;
    LookupCallback m_pendingCallback;
    NowFunction m_now;
};
