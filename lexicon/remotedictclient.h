#pragma once
#include "lexicon/wordentry.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// HTTPS client of the dictionary server's lookup side: word lookups (one at a
// time), learning progress and the challenge answers. Every request carries
// the common headers, the optional body envelope and the certificate pin.
// GUI thread only.
class RemoteDictClient : public QObject {
    Q_OBJECT
public:
    // Status is empty on success, a sentinel below for challenges and an
    // ended session, otherwise the error text. The entry is valid only on
    // success (and not always then: the server may have found nothing).
    using ReplyCallback = std::function<void(const WordEntry& entry, const QString& status)>;

    static constexpr int kTransferTimeoutMs = 15000;
    // A lookup reply is a few kilobytes; a longer one is cut off and treated
    // as unreadable rather than held in memory.
    static constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;

    static const QString kMathChallenge; // "__MATH_CHALLENGE__"
    static const QString kSliderChallenge; // "__SLIDER_CHALLENGE__"
    static const QString kAuthExpired; // "__AUTH_EXPIRED__"
    static const QString kPinMismatchMessage;

    explicit RemoteDictClient(QObject* parent = nullptr);

    void setServerUrl(const QString& url);
    void setUseV2(bool useV2) { m_useV2 = useV2; }
    void setApiSecret(const QString& secret) { m_apiSecret = secret; }
    void setToken(const QString& token) { m_token = token; }

    QString serverUrl() const { return m_serverUrl; }
    bool useV2() const { return m_useV2; }
    bool hasApiSecret() const { return !m_apiSecret.isEmpty(); }
    QString token() const { return m_token; }
    bool isBusy() const { return m_busy; }

    // Answers exactly once, possibly before returning.
    void lookup(const QString& word, ReplyCallback callback, double humanConf);
    // Answer arrives as learningProgressReceived; nothing without a token.
    void requestLearningProgress();
    // The caller owns the reply.
    QNetworkReply* postJson(const QString& path, const QJsonObject& body, bool encrypt);
    // Empty body: GET, otherwise POST.
    QNetworkReply* sendRequest(const QString& path, const QByteArray& body, bool encrypt);
    // Body of a finished reply, opened when flagged; empty past the size cap.
    QByteArray replyBody(QNetworkReply* reply) const;

signals:
    void networkError(const QString& message);
    void authExpired();
    void mathChallengeRequired(const QString& question);
    void learningProgressReceived(const QString& firstUseDate, int totalLookups, int learnedCount);
    void sliderChallengeRequired(int targetX, int tolerance, const QString& pendingWord = QString());
    void powChallengeRequired(const QString& nonce, int difficulty);

private:
    void onLookupFinished(QNetworkReply* reply, const QString& sentWord);
    void finishLookup(const WordEntry& entry, const QString& status);

    bool m_useV2 = false;
    QNetworkAccessManager* m_network = nullptr;
    QString m_serverUrl;
    QString m_apiSecret;
    QString m_token;
    bool m_busy = false;
    ReplyCallback m_lookupCallback;
};
