#pragma once
#include "server/store/store.h"

#include <QAtomicInteger>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QVariantList>

#include <functional>

class QSqlQuery;
class QSqlDatabase;

namespace server {

struct SqlConnection;

// The Store on Qt SQL. Two engines share every statement (both speak
// "ON CONFLICT … DO UPDATE" and "RETURNING"); they differ in the schema
// types, in how a connection is opened and in the write batch size. Each
// worker thread gets its own connection with its prepared statements.
class SqlStore : public Store {
public:
    enum Engine { Sqlite, Postgres };
    // target: the SQLite file path, or the PostgreSQL connection string
    // ("postgresql://user:pass@host:port/db" or "host=… port=… dbname=… user=…"),
    // optionally with "schema=NAME" for the schema that holds the tables.
    SqlStore(Engine engine, const QString& target);
    ~SqlStore() override;

    QString engineName() const override;
    bool open(QString* error) override;

    std::optional<WordRecord> word(const QString& key) override;
    QList<InflectionLink> inflectionsOf(const QString& formKey) override;
    bool putWords(const QList<WordRecord>& words) override;
    bool putInflections(const QList<InflectionLink>& links) override;
    qint64 wordCount() override;
    QStringList frequentKeys(int limit) override;

    qint64 createUser(const QString& email, const QString& passwordHash, qint64 now, const QString& today) override;
    std::optional<UserRecord> userByEmail(const QString& email) override;
    bool resetPassword(qint64 userId, const QString& passwordHash) override;
    std::optional<LoginFailures> loginFailures(const QString& subject, qint64 now, qint64 memoryMs) override;
    std::optional<LoginFailures> addLoginFailure(const QString& subject, qint64 now, qint64 memoryMs) override;
    bool clearLoginFailures(const QString& subject) override;
    bool setLoginAnswer(const QString& subject, const LoginAnswer& answer) override;
    std::optional<LoginAnswer> takeLoginAnswer(const QString& subject) override;
    bool createSession(const QString& tokenHash, qint64 userId, qint64 now, qint64 expires) override;
    qint64 sessionUser(const QString& tokenHash, qint64 now) override;
    qint64 cachedSessionUser(const QString& tokenHash, qint64 now) override;
    bool deleteSession(const QString& tokenHash) override;
    bool deleteUserSessions(qint64 userId) override;
    int purgeExpiredSessions(qint64 now) override;

    bool touchSession(const QString& tokenHash, qint64 userId, const QString& clientType, qint64 now) override;
    QList<SessionPresence> otherSessions(qint64 userId, const QString& exceptTokenHash, qint64 since,
                                         qint64 now) override;
    int endOtherSessions(qint64 userId, const QString& keepTokenHash, const QString& clientType) override;
    bool putDiagUpload(qint64 userId, qint64 now, const QString& clientVersion, const QByteArray& log, int keep,
                       qint64 dropBefore) override;
    QList<DiagUpload> diagUploads(qint64 userId, int limit) override;

    bool putCode(const QString& email, const QString& purpose, const QString& codeHash, qint64 expires,
                 const QString& ip, qint64 now) override;
    CodeCheck checkCode(const QString& email, const QString& purpose, const QString& codeHash, qint64 now,
                        int maxAttempts) override;
    int mailsSince(const QString& email, const QString& purpose, qint64 since) override;
    int mailsFromIpSince(const QString& ip, qint64 since) override;

    bool recordLookups(const QList<LookupCount>& counts) override;
    std::optional<ProgressRecord> progress(qint64 userId) override;
    std::optional<ChallengeState> countLookup(qint64 userId, qint64 now, qint64 windowMs,
                                              const QString& today) override;
    std::optional<ChallengeState> challengeState(qint64 userId) override;
    bool setPass(qint64 userId, qint64 until) override;
    bool setPowTask(qint64 userId, const QString& nonce, int difficulty, qint64 issued) override;
    bool completePowTask(qint64 userId, const QString& nonce, qint64 passUntil) override;
    bool setChallengeAnswer(qint64 userId, const server::ChallengeAnswer& answer) override;
    std::optional<server::ChallengeAnswer> takeChallengeAnswer(qint64 userId) override;

private:
    SqlConnection* connection();
    // The prepared statement for sql on this thread's connection, bound to
    // values in order and executed; null (logged) on failure.
    QSqlQuery* run(const QString& sql, const QVariantList& values);
    // The first column of the first row of `sql` (a count), or -1 when the
    // statement fails or gives no row.
    qint64 scalar(const QString& sql, const QVariantList& values);
    bool exec(const QString& sql, const QVariantList& values);
    bool transaction(SqlConnection* c);
    bool commit(SqlConnection* c);
    bool rollback(SqlConnection* c);
    // Inserts or updates `rows` rows in one transaction, at most
    // rowsPerStatement per statement; appendRow adds the values of one row.
    bool upsertRows(const QString& insertHead, int columns, const QString& onConflict, int rows,
                    int rowsPerStatement, const std::function<void(int row, QVariantList& values)>& appendRow);
    QStringList schema() const;
    bool configure(QSqlDatabase& db) const;

    static QString stripSchema(QString target, QString* schema);
    // Empties the session cache; every statement that ends sessions does,
    // and so does the commit of its transaction.
    void forgetSessions();

    Engine m_engine;
    QString m_target;
    QString m_schema;
    int m_id;
    QMutex m_mutex; // guards m_connections
    QList<SqlConnection*> m_connections;

    // Sessions found valid in the last few seconds: a lookup checks its
    // token without a query. m_sessionEpoch keeps a check that raced with
    // an ending session from putting it back.
    struct CachedSession {
        qint64 userId = 0;
        qint64 expires = 0;
        qint64 checkedAt = 0;
    };
    QMutex m_sessionMutex;
    QHash<QString, CachedSession> m_sessions;
    quint64 m_sessionEpoch = 0; // guarded by m_sessionMutex
};

} // namespace server
