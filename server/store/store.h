#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace server {
struct ServerConfig;

struct WordRecord {
    QString key; // lower-cased headword, the lookup key
    QString word; // headword as the data spells it
    QString phonetic;
    QString meaning;
    int frequency = 0; // rank, 0 = none
    int exams = 0; // protocol::ExamBit set, stored as it goes out
    bool refOnly = false; // its meaning only points at another word ("go的过去式")
};

struct InflectionLink {
    QString formKey;
    QString baseKey;
    QString kinds; // letters p d i 3 s r t, in the data's order
    bool primary = false; // named by the form's own row ("0:base")
};

struct UserRecord {
    qint64 id = 0;
    QString email;
    QString passwordHash;
};

// Failed logins counted against one subject: an e-mail address, whether or
// not it has an account, or a remote address.
struct LoginFailures {
    int count = 0; // 0 once the last failure is older than the memory asked for
    qint64 last = 0; // time of the last counted failure
};

// The arithmetic answer a login waits for.
struct LoginAnswer {
    int value = 0; // 0: none waits
    qint64 expires = 0;
};

enum class CodeCheck { Ok, Wrong, Expired, Missing, Locked };

// Lookups of one word by one account since the counters were last written.
struct LookupCount {
    qint64 userId = 0;
    QString wordKey;
    int lookups = 0;
    qint64 lastAt = 0; // ms since the epoch
    QString firstDay; // ISO date of the first of them: a new account's first-use date
};

struct ProgressRecord {
    QString firstUseDate;
    qint64 totalLookups = 0;
    qint64 learnedCount = 0;
};

struct ChallengeState {
    int windowCount = 0; // lookups in the current minute, this one included
    qint64 passUntil = 0; // lookups pass unchallenged before this time
    QString powNonce; // outstanding proof-of-work task, empty when none
    int powDifficulty = 0;
    qint64 powIssued = 0;
};

// Another signed-in session of an account, as the presence route reports it.
struct SessionPresence {
    QString clientType; // "desktop", "mobile", …
    qint64 lastSeen = 0;
};

// One diagnostics upload: the opened log slice as the client sent it.
struct DiagUpload {
    qint64 id = 0;
    qint64 receivedAt = 0;
    QString clientVersion;
    QByteArray log;
};

// The answer an issued arithmetic or slider challenge waits for.
struct ChallengeAnswer {
    QString type; // protocol::challenge::kMath or kSlider; empty when none waits
    int value = 0; // the result, or the slider's target x
    int tolerance = 0; // how far a slider answer may miss
    qint64 expires = 0;
};

// One storage interface for the server. Every method is safe to call from
// any worker thread; failures are logged and returned as false / empty /
// nullopt, never thrown. Times are milliseconds since the epoch.
class Store {
public:
    virtual ~Store() = default;
    virtual QString engineName() const = 0;
    virtual bool open(QString* error) = 0;

    // Dictionary
    virtual std::optional<WordRecord> word(const QString& key) = 0;
    virtual QList<InflectionLink> inflectionsOf(const QString& formKey) = 0;
    virtual bool putWords(const QList<WordRecord>& words) = 0;
    virtual bool putInflections(const QList<InflectionLink>& links) = 0;
    virtual qint64 wordCount() = 0;
    // Keys of ranked words, most frequent first.
    virtual QStringList frequentKeys(int limit) = 0;

    // Accounts and sessions
    virtual qint64 createUser(const QString& email, const QString& passwordHash, qint64 now,
                              const QString& today)
        = 0; // 0 when the e-mail is taken or on error
    virtual std::optional<UserRecord> userByEmail(const QString& email) = 0;
    // The new password and the end of every session of the account, together.
    virtual bool resetPassword(qint64 userId, const QString& passwordHash) = 0;
    // Login guard. A subject is an opaque key the API makes; failures older
    // than `memoryMs` before `now` are forgotten.
    virtual std::optional<LoginFailures> loginFailures(const QString& subject, qint64 now, qint64 memoryMs) = 0;
    // Counts one more failure; the new state, nullopt on error.
    virtual std::optional<LoginFailures> addLoginFailure(const QString& subject, qint64 now, qint64 memoryMs) = 0;
    virtual bool clearLoginFailures(const QString& subject) = 0;
    // One waiting answer per subject; a new question replaces it.
    virtual bool setLoginAnswer(const QString& subject, const LoginAnswer& answer) = 0;
    // Reads and removes it in one statement, so that parallel logins with
    // one answer get one attempt between them; a default value when none
    // waits, nullopt on error.
    virtual std::optional<LoginAnswer> takeLoginAnswer(const QString& subject) = 0;
    virtual bool createSession(const QString& tokenHash, qint64 userId, qint64 now, qint64 expires) = 0;
    virtual qint64 sessionUser(const QString& tokenHash, qint64 now) = 0; // 0 when none
    // sessionUser() from memory only, never waiting on the database; 0 when
    // the session is not known there.
    virtual qint64 cachedSessionUser(const QString& /*tokenHash*/, qint64 /*now*/) { return 0; }
    virtual bool deleteSession(const QString& tokenHash) = 0;
    virtual bool deleteUserSessions(qint64 userId) = 0;
    // Drops sessions expired at `now` with their presence; how many, -1 on failure.
    virtual int purgeExpiredSessions(qint64 now) = 0;

    // Presence: the client type a session signed in with and when it was
    // last heard from. Creates the row when missing (type "desktop" then,
    // unless clientType is given).
    virtual bool touchSession(const QString& tokenHash, qint64 userId, const QString& clientType, qint64 now) = 0;
    // Live sessions of the account other than exceptTokenHash seen at or
    // after `since`, most recently seen first.
    virtual QList<SessionPresence> otherSessions(qint64 userId, const QString& exceptTokenHash, qint64 since,
                                                 qint64 now)
        = 0;
    // Ends the account's sessions other than keepTokenHash, only those of
    // clientType when it is not empty; the number ended, -1 on error.
    virtual int endOtherSessions(qint64 userId, const QString& keepTokenHash, const QString& clientType) = 0;

    // Diagnostics uploads per account. putDiagUpload keeps at most `keep`
    // uploads of the account and drops those received before `dropBefore`.
    virtual bool putDiagUpload(qint64 userId, qint64 now, const QString& clientVersion, const QByteArray& log,
                               int keep, qint64 dropBefore)
        = 0;
    // The newest `limit` uploads, oldest first.
    virtual QList<DiagUpload> diagUploads(qint64 userId, int limit) = 0;

    // E-mail codes and their rate limit
    // The code and its entry in the mail log, which the rate limit counts, together.
    virtual bool putCode(const QString& email, const QString& purpose, const QString& codeHash, qint64 expires,
                         const QString& ip, qint64 now)
        = 0;
    virtual CodeCheck checkCode(const QString& email, const QString& purpose, const QString& codeHash, qint64 now,
                                int maxAttempts)
        = 0; // Ok consumes the code
    virtual int mailsSince(const QString& email, const QString& purpose, qint64 since) = 0;
    virtual int mailsFromIpSince(const QString& ip, qint64 since) = 0;

    // Learning progress and challenge state per account
    // Adds gathered lookups to the progress counters, in one transaction.
    virtual bool recordLookups(const QList<LookupCount>& counts) = 0;
    virtual std::optional<ProgressRecord> progress(qint64 userId) = 0;
    virtual std::optional<ChallengeState> countLookup(qint64 userId, qint64 now, qint64 windowMs,
                                                      const QString& today)
        = 0;
    virtual std::optional<ChallengeState> challengeState(qint64 userId) = 0; // windowCount as stored
    virtual bool setPass(qint64 userId, qint64 until) = 0;
    virtual bool setPowTask(qint64 userId, const QString& nonce, int difficulty, qint64 issued) = 0;
    // Clears the task and grants the pass only when nonce is still the
    // outstanding one, so one solution lifts one block.
    virtual bool completePowTask(qint64 userId, const QString& nonce, qint64 passUntil) = 0;
    // One waiting answer per account; a new challenge replaces it.
    virtual bool setChallengeAnswer(qint64 userId, const server::ChallengeAnswer& answer) = 0;
    // Reads and removes it, so that one answer gets one attempt; a default
    // value when none waits, nullopt on error.
    virtual std::optional<server::ChallengeAnswer> takeChallengeAnswer(qint64 userId) = 0;
};

// SQLite in the data directory unless the configuration names PostgreSQL.
std::unique_ptr<Store> makeStore(const ServerConfig& config);

} // namespace server
