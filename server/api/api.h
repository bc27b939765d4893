#pragma once
#include <QAtomicInteger>
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "server/api/challengepolicy.h"
#include "server/api/hashpool.h"
#include "server/api/lookuptally.h"
#include "server/api/mailer.h"
#include "server/serverconfig.h"

namespace server {
class Store;

struct ApiRequest {
    QString method; // "GET", "POST"
    QString path;
    QHash<QString, QString> headers; // names in lower case
    QByteArray body;
    QString remoteAddr;
    QHash<QString, QString> query; // decoded query items
};

struct ApiReply {
    int httpStatus = 200;
    QByteArray body;
    bool encrypted = false; // body sealed; sent with "X-Encrypted: 1"
    QByteArray contentType; // empty: application/json
};

// The server's endpoints, independent of the HTTP library. Application
// errors travel as HTTP 200 with a non-zero "code": the client treats an
// HTTP error status as a transport failure and would never show "message".
class Api {
public:
    Api(const ServerConfig& config, Store& store);

    struct Route {
        QString method;
        QString path;
        bool lookupSide = false; // body and reply may travel in the envelope
        std::function<QJsonObject(Api&, const ApiRequest&, const QJsonObject& body)> handler;
        int maxBodyBytes = 0; // 0: the configured limit of every route
        // Set instead of handler for replies that are not a JSON object (file bytes).
        std::function<ApiReply(Api&, const ApiRequest&)> rawHandler = nullptr;
    };
    const QList<Route>& routes() const { return m_routes; }
    ApiReply handle(const Route& route, const ApiRequest& request); // may wait on the store
    // handle() when the answer needs no wait (a lookup answered from memory:
    // cached session and entry, nothing to write first); nullopt otherwise,
    // and then handle() must run where waiting is allowed.
    std::optional<ApiReply> handleWithoutWaiting(const Route& route, const ApiRequest& request);

    static QByteArray errorBody(int code, const QString& message);
    // The largest body any route takes; the HTTP layer reads no more.
    int largestBodyBytes() const;

private:
    std::optional<ApiReply> respond(const Route& route, const ApiRequest& request, bool inMemoryOnly);
    QJsonObject lookup(const ApiRequest& r, const QJsonObject& body);
    std::optional<QJsonObject> lookupInMemory(const ApiRequest& r, const QJsonObject& body);
    QJsonObject learningProgress(const ApiRequest& r, const QJsonObject& body);
    QJsonObject challengeVerify(const ApiRequest& r, const QJsonObject& body);
    QJsonObject verifyAnswer(const ApiRequest& r, qint64 user, const QString& type, const QJsonObject& body);
    QJsonObject authStatus(const ApiRequest& r, const QJsonObject& body);
    QJsonObject authLogout(const ApiRequest& r, const QJsonObject& body);
    QJsonObject authLogin(const ApiRequest& r, const QJsonObject& body);
    QJsonObject sendResetCode(const ApiRequest& r, const QJsonObject& body);
    QJsonObject recover(const ApiRequest& r, const QJsonObject& body);
    QJsonObject registerCode(const ApiRequest& r, const QJsonObject& body);
    QJsonObject registerAccount(const ApiRequest& r, const QJsonObject& body);
    // server/api/presence.cpp
    QJsonObject authOnline(const ApiRequest& r, const QJsonObject& body);
    QJsonObject authKick(const ApiRequest& r, const QJsonObject& body);
    // server/api/diagnostics.cpp
    QJsonObject diagnostics(const ApiRequest& r, const QJsonObject& body);

    qint64 sessionUser(const ApiRequest& r);
    // What a code request mails: the code, a note that the address already
    // has an account, or nothing (a reset for an address without one).
    enum class CodeMail { Code, AccountExists, None };
    QJsonObject sendCode(const QString& email, const QString& purpose, const QString& ip, CodeMail mail);
    // The login guard's key of an address, keyed so that the database does
    // not list the addresses tried; accountTag() is its short form for logs.
    QString emailSubject(const QString& email) const;
    QString accountTag(const QString& email) const;
    QJsonObject issueToken(qint64 userId, const QString& clientType = QString());
    // SHA-256 of the request's token as stored; empty without a token.
    QString sessionTokenHash(const ApiRequest& r) const;
    // The entry a lookup of `key` shows, from the cache when it is there.
    QJsonObject entryJson(const QString& key, QString* headKey);
    QJsonObject buildEntryJson(const QString& key, QString* headKey);

    const ServerConfig& m_config;
    Store& m_store;
    Mailer m_mailer;
    ChallengePolicy m_policy;
    LookupTally m_tally;
    QList<Route> m_routes;
    std::string m_diagPrivateKey; // PEM; empty: uploads cannot be opened
    QByteArray m_codeSecret; // HMAC key of stored e-mail codes and login guard keys
    HashPool m_hashPool;
    QString m_dummyHash; // what a login for an address without an account is checked against
    QMutex m_touchMutex;
    QAtomicInteger<qint64> m_lastSessionPurge = 0; // ms since the epoch
    QHash<QString, qint64> m_lastTouch; // token hash -> last presence write
    // Built entries by key (an empty entry: not found): most lookups ask for
    // the same few thousand words. Bounded; a new import shows within the
    // entry's life.
    struct CachedEntry {
        QJsonObject entry;
        QString headKey;
        qint64 builtAt = 0;
    };
    QMutex m_entryMutex;
    QHash<QString, CachedEntry> m_entries;
};

// Reply helpers shared with the HTTP layer.
QJsonObject ok(const QJsonObject& data = QJsonObject(), const QString& message = QStringLiteral("ok"));
QJsonObject fail(int code, const QString& message, const QJsonObject& data = QJsonObject());

} // namespace server
