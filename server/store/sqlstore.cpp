/*
 * Persists dictionary words, accounts, sessions, email codes, login guards, lookup progress and
 * challenge state in SQLite or PostgreSQL through Qt SQL. Each thread gets its own connection per
 * store, kept in a thread-local map keyed by the store id, and each connection caches its prepared
 * statements by exact SQL text. Single statements go through run(), which binds and executes;
 * multi-step writes call transaction(), exec()/run() and then commit() or rollback(), all on the
 * calling thread's connection, so they form one transaction. Session lookups are cached in memory
 * for a few seconds, and any statement deleting sessions clears that cache.
 */
#include "server/store/sqlstore.h"

#include <QAtomicInt>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

namespace server {
// One open database connection for one store on one thread. It owns its prepared statements, keyed
// by SQL text, and is deleted only by the store's destructor.
struct SqlConnection {
    QString name;
    QHash<QString, QSqlQuery*> statements;
    bool inTransaction = false;
    // Set by run() when a session delete executes, so commit() clears the session cache a second
    // time once the delete becomes visible to other connections.
    bool endedSessions = false; // since the last commit
    // The cached queries are deleted before the store removes the named database, so no query
    // outlives its connection.
    ~SqlConnection() { qDeleteAll(statements); }
};

namespace {

// Gives each store a distinct id, so one thread can hold separate connections to several stores in
// threadConnections.
QAtomicInt nextStoreId {1};
// Pointers here are borrowed; the store's m_connections list owns them and deletes them.
thread_local QHash<int, SqlConnection*> threadConnections;

// How long a session found valid is taken on trust; a session ended in this
// process is forgotten at once, this bounds only changes made by another.
constexpr qint64 kSessionTrustMs = 5000;
// Once the cache reaches this size it is cleared wholesale rather than evicted entry by entry.
constexpr int kSessionCacheEntries = 50000;

// Write batches: many rows per statement keeps PostgreSQL round trips down;
// both engines stay far below their bound-parameter limits.
constexpr int kWordRowsPerStatement = 200;
constexpr int kLinkRowsPerStatement = 400;

// Builds the VALUES list of a multi-row insert. For rows=2 and columns=3 it gives
// "(?,?,?),(?,?,?)".
QString rowsPlaceholders(int rows, int columns)
{
    QString one = QStringLiteral("(");
    for (int c = 0; c < columns; ++c)
        one += c ? QStringLiteral(",?") : QStringLiteral("?");
    one += QLatin1Char(')');
    QStringList all;
    all.reserve(rows);
    for (int r = 0; r < rows; ++r)
        all.append(one);
    return all.join(QLatin1Char(','));
}

} // namespace

// For PostgreSQL, the schema keyword is taken out of the target before it reaches the driver,
// which would not understand it.
SqlStore::SqlStore(Engine engine, const QString& target)
    : m_engine(engine)
    , m_target(target)
    , m_id(nextStoreId.fetchAndAddRelaxed(1))
{
    if (m_engine == Postgres)
        m_target = stripSchema(target, &m_schema);
}

// Deletes the connections made on every thread, then drops only the current thread's entry from
// the thread-local map.
SqlStore::~SqlStore()
{
    QMutexLocker lock(&m_mutex);
    for (SqlConnection* c : m_connections) {
        const QString name = c->name;
        delete c;
        QSqlDatabase::removeDatabase(name); // closes it; worker threads are gone by now
    }
    m_connections.clear();
    threadConnections.remove(m_id);
}

QString SqlStore::engineName() const
{
    return m_engine == Sqlite ? QStringLiteral("sqlite") : QStringLiteral("postgresql");
}

bool SqlStore::configure(QSqlDatabase& db) const
{
    if (m_engine == Sqlite) {
        db.setDatabaseName(m_target);
        // Waits up to 10000 ms on a locked database instead of failing at once when another
        // connection is writing.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        return true;
    }
    QStringList options;
    // URL form: the path after the leading "/" is the database name, a "host" query item overrides
    // the URL host, and every other query item becomes a driver connect option.
    if (m_target.startsWith(QLatin1String("postgres://")) || m_target.startsWith(QLatin1String("postgresql://"))) {
        const QUrl url(m_target);
        if (!url.isValid())
            return false;
        if (!url.host().isEmpty())
            db.setHostName(url.host());
        if (url.port() > 0)
            db.setPort(url.port());
        db.setDatabaseName(url.path().mid(1));
        db.setUserName(url.userName());
        db.setPassword(url.password());
        const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        for (const auto& kv : items) {
            if (kv.first == QLatin1String("host"))
                db.setHostName(kv.second);
            else
                options << kv.first + QLatin1Char('=') + kv.second;
        }
    } else {
        // Keyword form, such as "host=h port=5432 dbname=d". Parts are split on spaces, so a value
        // cannot contain one; a part without "=", or starting with it, rejects the whole target.
        const QStringList parts = m_target.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& part : parts) {
            const int eq = part.indexOf(QLatin1Char('='));
            if (eq <= 0)
                return false;
            const QString k = part.left(eq), v = part.mid(eq + 1);
            if (k == QLatin1String("host"))
                db.setHostName(v);
            else if (k == QLatin1String("port"))
                db.setPort(v.toInt());
            else if (k == QLatin1String("dbname"))
                db.setDatabaseName(v);
            else if (k == QLatin1String("user"))
                db.setUserName(v);
            else if (k == QLatin1String("password"))
                db.setPassword(v);
            else
                options << part;
        }
    }
    // Leftover options are handed to the driver joined with ';'.
    if (!options.isEmpty())
        db.setConnectOptions(options.join(QLatin1Char(';')));
    return true;
}

QString SqlStore::stripSchema(QString target, QString* schema)
{
    // Our own keyword: "schema=NAME" (or "?schema=NAME" in a URL) keeps the
    // tables in that schema, so several deployments or test runs can share
    // one database.
    static const QRegularExpression kw(QStringLiteral("(^|[ ?&])schema=([A-Za-z0-9_]*)"));
    const QRegularExpressionMatch m = kw.match(target);
    if (!m.hasMatch())
        return target;
    *schema = m.captured(2).toLower();
    // The leading separator in capture 1 is kept, so only "schema=NAME" is cut out.
    target.remove(m.capturedStart(0) + m.captured(1).size(), m.capturedLength(0) - m.captured(1).size());
    target.replace(QStringLiteral("?&"), QStringLiteral("?"));
    // A keyword that was the only query item leaves "db?", and the dangling separator is chopped.
    if (target.endsWith(QLatin1Char('?')) || target.endsWith(QLatin1Char('&')))
        target.chop(1);
    return target.trimmed();
}

SqlConnection* SqlStore::connection()
{
    // A connection can only be used on the thread that created it, so each thread lazily makes and
    // then reuses its own.
    if (SqlConnection* c = threadConnections.value(m_id))
        return c;
    // The name combines the store id and the thread id, so two stores on one thread, or one store
    // on two threads, never share a Qt connection name.
    const QString name
        = QStringLiteral("lumo_store_%1_%2").arg(m_id).arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
    QSqlDatabase db
        = QSqlDatabase::addDatabase(m_engine == Sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
    if (!configure(db) || !db.open()) {
        qWarning() << "Store: cannot open" << engineName() << "database:" << db.lastError().text();
        // The handle is released before removeDatabase, because Qt warns about and keeps
        // connections that are still referenced.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return nullptr;
    }
    if (m_engine == Postgres && !m_schema.isEmpty()) {
        QSqlQuery q(db);
        // The name is checked to [a-z0-9_] when it is read; identifiers
        // cannot be bound as parameters.
        q.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(m_schema));
        if (!q.exec(QStringLiteral("SET search_path TO %1").arg(m_schema))) {
            qWarning() << "Store: cannot use schema" << m_schema << q.lastError().text();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            return nullptr;
        }
    }
    if (m_engine == Sqlite) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        q.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    }
    auto* c = new SqlConnection;
    c->name = name;
    threadConnections.insert(m_id, c);
    // The map insert needs no lock because it is thread-local; the shared ownership list does,
    // since other threads add to it too.
    QMutexLocker lock(&m_mutex);
    m_connections.append(c);
    return c;
}

qint64 SqlStore::scalar(const QString& sql, const QVariantList& values)
{
    // Returns -1 both on failure and when the query yields no row, so a COUNT caller sees -1 only
    // on error.
    QSqlQuery* q = run(sql, values);
    if (!q || !q->next())
        return -1;
    const qint64 value = q->value(0).toLongLong();
    q->finish();
    return value;
}

QSqlQuery* SqlStore::run(const QString& sql, const QVariantList& values)
{
    SqlConnection* c = connection();
    if (!c)
        return nullptr;
    // Statements are reused only for identical SQL text; a batch insert thus caches one statement
    // per distinct row count.
    QSqlQuery* q = c->statements.value(sql);
    if (!q) {
        q = new QSqlQuery(QSqlDatabase::database(c->name, false));
        if (!q->prepare(sql)) {
            qWarning() << "Store: prepare failed:" << q->lastError().text() << sql.left(120);
            delete q;
            return nullptr;
        }
        c->statements.insert(sql, q);
    }
    // finish() releases the previous result set of this cached statement before it is rebound. A
    // returned pointer therefore stays usable only until the same SQL runs again on this thread.
    q->finish();
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& v = values.at(i);
        // A null QString binds as SQL NULL; every text column here is NOT NULL.
        if (v.typeId() == QMetaType::QString && v.toString().isNull())
            q->bindValue(i, QStringLiteral(""));
        else
            q->bindValue(i, v);
    }
    // A statement that fails to execute stays in the cache and is prepared again on nothing; only
    // a prepare failure discards it.
    if (!q->exec()) {
        qWarning() << "Store: statement failed:" << q->lastError().text() << sql.left(120);
        return nullptr;
    }
    // Any statement starting with this prefix, such as the delete in resetPassword,
    // purgeExpiredSessions or endOtherSessions, clears the session cache at once and again at
    // commit.
    if (sql.startsWith(QLatin1String("DELETE FROM sessions"))) {
        c->endedSessions = true;
        forgetSessions();
    }
    return q;
}

bool SqlStore::exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery* q = run(sql, values);
    // The result set is released at once, since exec() callers read no rows.
    if (q)
        q->finish();
    return q != nullptr;
}

bool SqlStore::transaction(SqlConnection* c)
{
    // Passing false looks up the already open per-thread connection without trying to open it
    // again.
    QSqlDatabase db = QSqlDatabase::database(c->name, false);
    return db.transaction();
}

bool SqlStore::commit(SqlConnection* c)
{
    QSqlDatabase db = QSqlDatabase::database(c->name, false);
    const bool committed = db.commit();
    // Until the commit other connections still saw the ended sessions and
    // may have cached them again.
    if (c->endedSessions) {
        c->endedSessions = false;
        forgetSessions();
    }
    return committed;
}

void SqlStore::forgetSessions()
{
    QMutexLocker lock(&m_sessionMutex);
    // Bumping the epoch stops a sessionUser call that read the database before this point from
    // caching its now possibly stale result.
    ++m_sessionEpoch;
    m_sessions.clear();
}

bool SqlStore::rollback(SqlConnection* c)
{
    QSqlDatabase db = QSqlDatabase::database(c->name, false);
    return db.rollback();
}

QStringList SqlStore::schema() const
{
    // The two engines differ only in the auto-increment key and binary column types; every
    // timestamp column is BIGINT milliseconds.
    const QString serial = m_engine == Sqlite ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                              : QStringLiteral("BIGSERIAL PRIMARY KEY");
    const QString blob = m_engine == Sqlite ? QStringLiteral("BLOB") : QStringLiteral("BYTEA");
    // The statements run in list order, so each index follows its table; IF NOT EXISTS and DO
    // NOTHING make rerunning them on every start harmless.
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS words(key TEXT PRIMARY KEY, word TEXT NOT NULL,"
                       " phonetic TEXT NOT NULL DEFAULT '', meaning TEXT NOT NULL DEFAULT '',"
                       " frequency INTEGER NOT NULL DEFAULT 0, exams INTEGER NOT NULL DEFAULT 0,"
                       " ref_only INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS inflections(form_key TEXT NOT NULL, base_key TEXT NOT NULL,"
            " kinds TEXT NOT NULL, is_primary INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(form_key, base_key))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS users(id %1, email TEXT NOT NULL UNIQUE, pw_hash TEXT NOT NULL,"
                       " created_at BIGINT NOT NULL, failed_logins INTEGER NOT NULL DEFAULT 0,"
                       " login_answer INTEGER NOT NULL DEFAULT 0, login_answer_expires BIGINT NOT NULL DEFAULT 0)")
            .arg(serial),
        QStringLiteral("CREATE TABLE IF NOT EXISTS sessions(token_hash TEXT PRIMARY KEY, user_id BIGINT NOT NULL,"
                       " created_at BIGINT NOT NULL, expires_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS email_codes(email TEXT NOT NULL, purpose TEXT NOT NULL,"
                       " code_hash TEXT NOT NULL, expires_at BIGINT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0,"
                       " PRIMARY KEY(email, purpose))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS mail_log(id %1, email TEXT NOT NULL, purpose TEXT NOT NULL, ip "
                       "TEXT NOT NULL,"
                       " sent_at BIGINT NOT NULL)")
            .arg(serial),
        QStringLiteral("CREATE INDEX IF NOT EXISTS mail_log_email ON mail_log(email, sent_at)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS mail_log_ip ON mail_log(ip, sent_at)"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS progress(user_id BIGINT PRIMARY KEY, first_use_date TEXT NOT NULL,"
            " total_lookups BIGINT NOT NULL DEFAULT 0, window_start BIGINT NOT NULL DEFAULT 0,"
            " window_count INTEGER NOT NULL DEFAULT 0, pass_until BIGINT NOT NULL DEFAULT 0,"
            " pow_nonce TEXT NOT NULL DEFAULT '', pow_difficulty INTEGER NOT NULL DEFAULT 0,"
            " pow_issued BIGINT NOT NULL DEFAULT 0)"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS challenge_answers(user_id BIGINT PRIMARY KEY, type TEXT NOT NULL,"
            " value INTEGER NOT NULL, tolerance INTEGER NOT NULL DEFAULT 0, expires_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS user_words(user_id BIGINT NOT NULL, word_key TEXT NOT NULL,"
                       " lookups INTEGER NOT NULL DEFAULT 0, last_at BIGINT NOT NULL DEFAULT 0,"
                       " PRIMARY KEY(user_id, word_key))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS session_presence(token_hash TEXT PRIMARY KEY,"
                       " user_id BIGINT NOT NULL, client_type TEXT NOT NULL DEFAULT 'desktop',"
                       " last_seen BIGINT NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS session_presence_user ON session_presence(user_id)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS diag_uploads(id %1, user_id BIGINT NOT NULL,"
                       " received_at BIGINT NOT NULL, client_version TEXT NOT NULL, log %2 NOT NULL)")
            .arg(serial, blob),
        QStringLiteral("CREATE INDEX IF NOT EXISTS diag_uploads_user ON diag_uploads(user_id, id)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS login_guard(subject TEXT PRIMARY KEY,"
                       " failures INTEGER NOT NULL DEFAULT 0, last_failure BIGINT NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS login_answers(subject TEXT PRIMARY KEY,"
                       " answer INTEGER NOT NULL, expires_at BIGINT NOT NULL)"),
        QStringLiteral("INSERT INTO meta(key, value) VALUES('schema', '1') ON CONFLICT(key) DO NOTHING"),
    };
}

bool SqlStore::open(QString* error)
{
    if (m_engine == Sqlite) {
        const QString dir = QFileInfo(m_target).absolutePath();
        if (!QDir().mkpath(dir)) {
            *error = QStringLiteral("cannot create %1").arg(dir);
            return false;
        }
        // SQLite gives its journal files the mode of the database file, so
        // an empty owner-only file made here keeps all of them private.
        QFile file(m_target);
        // If another process creates the file between the exists check and the open, the final
        // exists check accepts it instead of failing.
        if (!file.exists()
            && !file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            && !file.exists()) {
            *error = QStringLiteral("cannot create %1: %2").arg(m_target, file.errorString());
            return false;
        }
    }
    SqlConnection* c = connection();
    if (!c) {
        *error = QStringLiteral("cannot open the %1 database").arg(engineName());
        return false;
    }
    // Schema set-up uses an unprepared query, since these statements run once and need not enter
    // the statement cache.
    QSqlDatabase db = QSqlDatabase::database(c->name, false);
    QSqlQuery q(db);
    // Instances starting together on one PostgreSQL must not race on the
    // catalogue; the advisory lock serialises their schema set-up.
    if (m_engine == Postgres)
        q.exec(QStringLiteral("SELECT pg_advisory_lock(7310001)"));
    bool ok = true;
    for (const QString& stmt : schema()) {
        if (!q.exec(stmt)) {
            *error = QStringLiteral("schema: %1").arg(q.lastError().text());
            ok = false;
            break;
        }
    }
    if (m_engine == Postgres)
        q.exec(QStringLiteral("SELECT pg_advisory_unlock(7310001)"));
    return ok;
}

std::optional<WordRecord> SqlStore::word(const QString& key)
{
    QSqlQuery* q
        = run(QStringLiteral("SELECT word, phonetic, meaning, frequency, exams, ref_only FROM words WHERE key = ?"),
              {key});
    // A missing word and a failed query both give nullopt.
    if (!q || !q->next())
        return std::nullopt;
    WordRecord w;
    w.key = key;
    w.word = q->value(0).toString();
    w.phonetic = q->value(1).toString();
    w.meaning = q->value(2).toString();
    w.frequency = q->value(3).toInt();
    w.exams = q->value(4).toInt();
    w.refOnly = q->value(5).toInt() != 0;
    q->finish();
    return w;
}

QList<InflectionLink> SqlStore::inflectionsOf(const QString& formKey)
{
    QList<InflectionLink> out;
    QSqlQuery* q = run(
        QStringLiteral("SELECT base_key, kinds, is_primary FROM inflections WHERE form_key = ? ORDER BY base_key"),
        {formKey});
    if (!q)
        return out;
    while (q->next()) {
        InflectionLink l;
        l.formKey = formKey;
        l.baseKey = q->value(0).toString();
        l.kinds = q->value(1).toString();
        l.primary = q->value(2).toInt() != 0;
        out.append(l);
    }
    q->finish();
    return out;
}

// Writes all rows in one transaction in chunks of rowsPerStatement, and a failing chunk rolls
// everything back. Example: 450 words at 200 per statement run as 200, 200 and 50 rows; at 7
// columns that is 1400 bound values per full chunk. appendRow must append exactly `columns` values
// per row, and rows=0 only opens and commits.
bool SqlStore::upsertRows(const QString& insertHead, int columns, const QString& onConflict, int rows,
                          int rowsPerStatement, const std::function<void(int row, QVariantList& values)>& appendRow)
{
    SqlConnection* c = connection();
    if (!c || !transaction(c))
        return false;
    for (int start = 0; start < rows; start += rowsPerStatement) {
        const int n = qMin(rowsPerStatement, rows - start);
        const QString sql = insertHead + rowsPlaceholders(n, columns) + onConflict;
        QVariantList values;
        values.reserve(n * columns);
        for (int i = start; i < start + n; ++i)
            appendRow(i, values);
        // exec() resolves to this thread's connection, so each chunk runs inside the transaction
        // begun above.
        if (!exec(sql, values)) {
            rollback(c);
            return false;
        }
    }
    return commit(c);
}

bool SqlStore::putWords(const QList<WordRecord>& words)
{
    return upsertRows(
        QStringLiteral("INSERT INTO words(key, word, phonetic, meaning, frequency, exams, ref_only) VALUES "), 7,
        QStringLiteral(" ON CONFLICT(key) DO UPDATE SET word = excluded.word, phonetic = excluded.phonetic,"
                       " meaning = excluded.meaning, frequency = excluded.frequency, exams = excluded.exams,"
                       " ref_only = excluded.ref_only"),
        int(words.size()), kWordRowsPerStatement, [&words](int i, QVariantList& values) {
            const WordRecord& w = words.at(i);
            values << w.key << w.word << w.phonetic << w.meaning << w.frequency << w.exams << int(w.refOnly);
        });
}

bool SqlStore::putInflections(const QList<InflectionLink>& links)
{
    return upsertRows(QStringLiteral("INSERT INTO inflections(form_key, base_key, kinds, is_primary) VALUES "), 4,
                      QStringLiteral(" ON CONFLICT(form_key, base_key) DO UPDATE SET kinds = excluded.kinds,"
                                     " is_primary = excluded.is_primary"),
                      int(links.size()), kLinkRowsPerStatement, [&links](int i, QVariantList& values) {
                          const InflectionLink& l = links.at(i);
                          values << l.formKey << l.baseKey << l.kinds << int(l.primary);
                      });
}

qint64 SqlStore::wordCount()
{
    return scalar(QStringLiteral("SELECT COUNT(*) FROM words"), {});
}

QStringList SqlStore::frequentKeys(int limit)
{
    QStringList keys;
    QSqlQuery* q
        = run(QStringLiteral("SELECT key FROM words WHERE frequency > 0 ORDER BY frequency, key LIMIT ?"), {limit});
    if (!q)
        return keys;
    while (q->next())
        keys.append(q->value(0).toString());
    q->finish();
    return keys;
}

qint64 SqlStore::createUser(const QString& email, const QString& passwordHash, qint64 now, const QString& today)
{
    // An account without its progress row would fail every progress read.
    SqlConnection* c = connection();
    if (!c || !transaction(c))
        return 0;
    QSqlQuery* q = run(QStringLiteral("INSERT INTO users(email, pw_hash, created_at) VALUES(?, ?, ?)"
                                      " ON CONFLICT(email) DO NOTHING RETURNING id"),
                       {email, passwordHash, now});
    // A duplicate email makes DO NOTHING return no row, so it yields 0 just like an error; 0 is
    // never a valid id here.
    if (!q || !q->next()) {
        rollback(c);
        return 0;
    }
    const qint64 id = q->value(0).toLongLong();
    q->finish();
    // The progress row is made in the same transaction, so the account and its row are created
    // together or not at all.
    if (!exec(QStringLiteral(
                  "INSERT INTO progress(user_id, first_use_date) VALUES(?, ?) ON CONFLICT(user_id) DO NOTHING"),
              {id, today})) {
        rollback(c);
        return 0;
    }
    return commit(c) ? id : 0;
}

std::optional<UserRecord> SqlStore::userByEmail(const QString& email)
{
    QSqlQuery* q = run(QStringLiteral("SELECT id, pw_hash FROM users WHERE email = ?"), {email});
    if (!q || !q->next())
        return std::nullopt;
    UserRecord u;
    u.id = q->value(0).toLongLong();
    u.email = email;
    u.passwordHash = q->value(1).toString();
    q->finish();
    return u;
}

bool SqlStore::resetPassword(qint64 userId, const QString& passwordHash)
{
    SqlConnection* c = connection();
    if (!c || !transaction(c))
        return false;
    // Changing the password also ends every session of the user in one transaction, and the
    // session cache is cleared through run().
    if (!exec(QStringLiteral("UPDATE users SET pw_hash = ? WHERE id = ?"), {passwordHash, userId})
        || !exec(QStringLiteral("DELETE FROM sessions WHERE user_id = ?"), {userId})) {
        rollback(c);
        return false;
    }
    return commit(c);
}

std::optional<LoginFailures> SqlStore::loginFailures(const QString& subject, qint64 now, qint64 memoryMs)
{
    QSqlQuery* q
        = run(QStringLiteral("SELECT failures, last_failure FROM login_guard WHERE subject = ?"), {subject});
    if (!q)
        return std::nullopt;
    LoginFailures f;
    // A failure row older than memoryMs counts as none, and the result keeps its defaults; nullopt
    // means only that the query failed.
    if (q->next() && q->value(1).toLongLong() > now - memoryMs) {
        f.count = q->value(0).toInt();
        f.last = q->value(1).toLongLong();
    }
    q->finish();
    return f;
}

std::optional<LoginFailures> SqlStore::addLoginFailure(const QString& subject, qint64 now, qint64 memoryMs)
{
    // Counted in one statement, so that parallel failures all count.
    QSqlQuery* q = run(QStringLiteral("INSERT INTO login_guard(subject, failures, last_failure) VALUES(?, 1, ?)"
                                      " ON CONFLICT(subject) DO UPDATE SET failures = CASE WHEN"
                                      " login_guard.last_failure > ? THEN login_guard.failures + 1 ELSE 1 END,"
                                      " last_failure = excluded.last_failure RETURNING failures, last_failure"),
                       {subject, now, now - memoryMs});
    if (!q || !q->next())
        return std::nullopt;
    LoginFailures f;
    f.count = q->value(0).toInt();
    f.last = q->value(1).toLongLong();
    q->finish();
    return f;
}

bool SqlStore::clearLoginFailures(const QString& subject)
{
    return exec(QStringLiteral("DELETE FROM login_guard WHERE subject = ?"), {subject});
}

bool SqlStore::setLoginAnswer(const QString& subject, const LoginAnswer& answer)
{
    return exec(QStringLiteral("INSERT INTO login_answers(subject, answer, expires_at) VALUES(?, ?, ?)"
                               " ON CONFLICT(subject) DO UPDATE SET answer = excluded.answer,"
                               " expires_at = excluded.expires_at"),
                {subject, answer.value, answer.expires});
}

std::optional<LoginAnswer> SqlStore::takeLoginAnswer(const QString& subject)
{
    // Delete-and-return makes the answer single use: of two parallel callers only one gets the
    // row. A missing answer yields the defaults, not nullopt.
    QSqlQuery* q = run(QStringLiteral("DELETE FROM login_answers WHERE subject = ? RETURNING answer, expires_at"),
                       {subject});
    if (!q)
        return std::nullopt;
    LoginAnswer a;
    if (q->next()) {
        a.value = q->value(0).toInt();
        a.expires = q->value(1).toLongLong();
    }
    q->finish();
    return a;
}

bool SqlStore::createSession(const QString& tokenHash, qint64 userId, qint64 now, qint64 expires)
{
    return exec(
        QStringLiteral("INSERT INTO sessions(token_hash, user_id, created_at, expires_at) VALUES(?, ?, ?, ?)"),
        {tokenHash, userId, now, expires});
}

qint64 SqlStore::cachedSessionUser(const QString& tokenHash, qint64 now)
{
    QMutexLocker lock(&m_sessionMutex);
    const auto known = m_sessions.constFind(tokenHash);
    // An entry is trusted only while its session is unexpired and it was checked less than
    // kSessionTrustMs ago. 0 means no cached user, so no user id may be 0.
    if (known != m_sessions.cend() && known->expires > now && now - known->checkedAt < kSessionTrustMs)
        return known->userId;
    return 0;
}

qint64 SqlStore::sessionUser(const QString& tokenHash, qint64 now)
{
    if (const qint64 known = cachedSessionUser(tokenHash, now))
        return known;
    quint64 epoch = 0;
    {
        // The epoch is read before the query, so a session deleted while the query runs is never
        // written back into the cache.
        QMutexLocker lock(&m_sessionMutex);
        epoch = m_sessionEpoch;
    }
    QSqlQuery* q
        = run(QStringLiteral("SELECT user_id, expires_at FROM sessions WHERE token_hash = ? AND expires_at > ?"),
              {tokenHash, now});
    if (!q || !q->next())
        return 0;
    const CachedSession found {q->value(0).toLongLong(), q->value(1).toLongLong(), now};
    q->finish();
    QMutexLocker lock(&m_sessionMutex);
    if (epoch == m_sessionEpoch) {
        // At the size cap the whole cache is dropped before the new entry goes in.
        if (m_sessions.size() >= kSessionCacheEntries)
            m_sessions.clear();
        m_sessions.insert(tokenHash, found);
    }
    return found.userId;
}

bool SqlStore::deleteSession(const QString& tokenHash)
{
    return exec(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"), {tokenHash});
}

bool SqlStore::deleteUserSessions(qint64 userId)
{
    return exec(QStringLiteral("DELETE FROM sessions WHERE user_id = ?"), {userId});
}

int SqlStore::purgeExpiredSessions(qint64 now)
{
    SqlConnection* c = connection();
    if (!c || !transaction(c))
        return -1;
    // Presence rows go first, because once the expired sessions are deleted the subquery could no
    // longer find their tokens.
    if (!exec(QStringLiteral("DELETE FROM session_presence WHERE token_hash IN"
                             " (SELECT token_hash FROM sessions WHERE expires_at <= ?)"),
              {now})) {
        rollback(c);
        return -1;
    }
    QSqlQuery* q = run(QStringLiteral("DELETE FROM sessions WHERE expires_at <= ? RETURNING token_hash"), {now});
    if (!q) {
        rollback(c);
        return -1;
    }
    // The count is the number of rows RETURNING gave back, read before the commit.
    int purged = 0;
    while (q->next())
        ++purged;
    q->finish();
    return commit(c) ? purged : -1;
}

bool SqlStore::touchSession(const QString& tokenHash, qint64 userId, const QString& clientType, qint64 now)
{
    // With no client type the stored type is kept on update, and a new row takes the column
    // default, 'desktop'.
    if (clientType.isEmpty())
        return exec(QStringLiteral("INSERT INTO session_presence(token_hash, user_id, last_seen) VALUES(?, ?, ?)"
                                   " ON CONFLICT(token_hash) DO UPDATE SET last_seen = excluded.last_seen"),
                    {tokenHash, userId, now});
    return exec(QStringLiteral("INSERT INTO session_presence(token_hash, user_id, client_type, last_seen)"
                               " VALUES(?, ?, ?, ?) ON CONFLICT(token_hash) DO UPDATE SET"
                               " client_type = excluded.client_type, last_seen = excluded.last_seen"),
                {tokenHash, userId, clientType, now});
}

QList<SessionPresence> SqlStore::otherSessions(qint64 userId, const QString& exceptTokenHash, qint64 since,
                                               qint64 now)
{
    QList<SessionPresence> out;
    // The join drops presence rows whose session was deleted or has expired.
    QSqlQuery* q = run(QStringLiteral("SELECT p.client_type, p.last_seen FROM session_presence p"
                                      " JOIN sessions s ON s.token_hash = p.token_hash"
                                      " WHERE p.user_id = ? AND p.token_hash <> ? AND p.last_seen >= ?"
                                      " AND s.expires_at > ? ORDER BY p.last_seen DESC"),
                       {userId, exceptTokenHash, since, now});
    if (!q)
        return out;
    while (q->next())
        out.append({q->value(0).toString(), q->value(1).toLongLong()});
    q->finish();
    return out;
}

int SqlStore::endOtherSessions(qint64 userId, const QString& keepTokenHash, const QString& clientType)
{
    SqlConnection* c = connection();
    if (!c || !transaction(c))
        return -1;
    // A session that never reported a type signed in before presence was
    // kept; it counts as a desktop.
    QSqlQuery* q = run(QStringLiteral("DELETE FROM sessions WHERE user_id = ? AND token_hash <> ? AND (? = '' OR"
                                      " COALESCE((SELECT client_type FROM session_presence p"
                                      " WHERE p.token_hash = sessions.token_hash), 'desktop') = ?)"
                                      " RETURNING token_hash"),
                       {userId, keepTokenHash, clientType, clientType});
    if (!q) {
        rollback(c);
        return -1;
    }
    int ended = 0;
    while (q->next())
        ++ended;
    q->finish();
    // Presence rows of this user whose sessions no longer exist are pruned in the same
    // transaction.
    if (!exec(QStringLiteral("DELETE FROM session_presence WHERE user_id = ? AND token_hash NOT IN"
                             " (SELECT token_hash FROM sessions WHERE user_id = ?)"),
              {userId, userId})) {
        rollback(c);
        return -1;
    }
    return commit(c) ? ended : -1;
}

bool SqlStore::putDiagUpload(qint64 userId, qint64 now, const QString& clientVersion, const QByteArray& log,
                             int keep, qint64 dropBefore)
{
    SqlConnection* c = connection();
    if (!c || !transaction(c))
        return false;
    // Insert, then drop this user's uploads received before dropBefore, then keep only the newest
    // `keep` by id. All three run in one transaction and roll back together.
    const bool stored
        = exec(QStringLiteral(
                   "INSERT INTO diag_uploads(user_id, received_at, client_version, log) VALUES(?, ?, ?, ?)"),
               {userId, now, clientVersion, log})
        && exec(QStringLiteral("DELETE FROM diag_uploads WHERE user_id = ? AND received_at < ?"),
                {userId, dropBefore})
        && exec(QStringLiteral("DELETE FROM diag_uploads WHERE user_id = ? AND id NOT IN"
                               " (SELECT id FROM diag_uploads WHERE user_id = ? ORDER BY id DESC LIMIT ?)"),
                {userId, userId, keep});
    if (!stored) {
        rollback(c);
        return false;
    }
    return commit(c);
}

QList<DiagUpload> SqlStore::diagUploads(qint64 userId, int limit)
{
    QList<DiagUpload> out;
    QSqlQuery* q = run(QStringLiteral("SELECT id, received_at, client_version, log FROM diag_uploads"
                                      " WHERE user_id = ? ORDER BY id DESC LIMIT ?"),
                       {userId, limit});
    if (!q)
        return out;
    // The query returns newest first and prepend reverses it, so the result holds the latest
    // `limit` uploads oldest first.
    while (q->next())
        out.prepend({q->value(0).toLongLong(), q->value(1).toLongLong(), q->value(2).toString(),
                     q->value(3).toByteArray()});
    q->finish();
    return out;
}

bool SqlStore::putCode(const QString& email, const QString& purpose, const QString& codeHash, qint64 expires,
                       const QString& ip, qint64 now)
{
    SqlConnection* c = connection();
    if (!c || !transaction(c))
        return false;
    // Storing a code resets its attempt count. The mail log is pruned to the last 24 hours and the
    // send is logged, all in one transaction.
    if (!exec(QStringLiteral(
                  "INSERT INTO email_codes(email, purpose, code_hash, expires_at, attempts) VALUES(?, ?, ?, ?, 0)"
                  " ON CONFLICT(email, purpose) DO UPDATE SET code_hash = excluded.code_hash,"
                  " expires_at = excluded.expires_at, attempts = 0"),
              {email, purpose, codeHash, expires})
        || !exec(QStringLiteral("DELETE FROM mail_log WHERE sent_at < ?"), {now - 24LL * 3600 * 1000})
        || !exec(QStringLiteral("INSERT INTO mail_log(email, purpose, ip, sent_at) VALUES(?, ?, ?, ?)"),
                 {email, purpose, ip, now})) {
        rollback(c);
        return false;
    }
    return commit(c);
}

CodeCheck SqlStore::checkCode(const QString& email, const QString& purpose, const QString& codeHash, qint64 now,
                              int maxAttempts)
{
    // Counting the attempt in the same statement that reads the code keeps
    // parallel guesses from slipping past the limit.
    QSqlQuery* q
        = run(QStringLiteral("UPDATE email_codes SET attempts = attempts + 1 WHERE email = ? AND purpose = ?"
                             " RETURNING code_hash, expires_at, attempts"),
              {email, purpose});
    if (!q || !q->next())
        return CodeCheck::Missing;
    const QString stored = q->value(0).toString();
    const qint64 expires = q->value(1).toLongLong();
    const int attempts = q->value(2).toInt();
    q->finish();
    if (attempts > maxAttempts)
        return CodeCheck::Locked;
    if (expires <= now)
        return CodeCheck::Expired;
    if (stored != codeHash)
        return CodeCheck::Wrong;
    // Deleting the code after a match makes it single use; a failed delete does not change the Ok
    // result.
    exec(QStringLiteral("DELETE FROM email_codes WHERE email = ? AND purpose = ?"), {email, purpose});
    return CodeCheck::Ok;
}

int SqlStore::mailsSince(const QString& email, const QString& purpose, qint64 since)
{
    // A query failure shows up as -1.
    return int(
        scalar(QStringLiteral("SELECT COUNT(*) FROM mail_log WHERE email = ? AND purpose = ? AND sent_at > ?"),
               {email, purpose, since}));
}

int SqlStore::mailsFromIpSince(const QString& ip, qint64 since)
{
    return int(scalar(QStringLiteral("SELECT COUNT(*) FROM mail_log WHERE ip = ? AND sent_at > ?"), {ip, since}));
}

bool SqlStore::recordLookups(const QList<LookupCount>& counts)
{
    if (counts.isEmpty())
        return true;
    // Lookups are first added up per user, so each user gets one progress upsert however many
    // words they looked up.
    QHash<qint64, QPair<int, QString>> perUser; // lookups, first day
    for (const LookupCount& n : counts) {
        auto& total = perUser[n.userId];
        total.first += n.lookups;
        // The earliest first day is the smallest string. Example: counts of 3 and 2 for one user
        // add 5 to total_lookups in one statement.
        if (total.second.isEmpty() || n.firstDay < total.second)
            total.second = n.firstDay;
    }
    SqlConnection* c = connection();
    if (!c || !transaction(c))
        return false;
    for (auto it = perUser.cbegin(); it != perUser.cend(); ++it) {
        // first_use_date is written only when the row is new; an existing row keeps its date and
        // only its total grows.
        if (!exec(QStringLiteral("INSERT INTO progress(user_id, first_use_date, total_lookups) VALUES(?, ?, ?)"
                                 " ON CONFLICT(user_id) DO UPDATE SET"
                                 " total_lookups = progress.total_lookups + excluded.total_lookups"),
                  {it.key(), it->second, it->first})) {
            rollback(c);
            return false;
        }
    }
    for (const LookupCount& n : counts) {
        // Each count is upserted on its own, so a word listed twice adds both counts and keeps the
        // last_at of the later entry.
        if (!exec(QStringLiteral("INSERT INTO user_words(user_id, word_key, lookups, last_at) VALUES(?, ?, ?, ?)"
                                 " ON CONFLICT(user_id, word_key) DO UPDATE SET"
                                 " lookups = user_words.lookups + excluded.lookups, last_at = excluded.last_at"),
                  {n.userId, n.wordKey, n.lookups, n.lastAt})) {
            rollback(c);
            return false;
        }
    }
    return commit(c);
}

std::optional<ProgressRecord> SqlStore::progress(qint64 userId)
{
    // learnedCount is the number of distinct words the user has looked up. A missing progress row
    // yields the defaults, and nullopt means only a failed query.
    QSqlQuery* q = run(
        QStringLiteral("SELECT first_use_date, total_lookups,"
                       " (SELECT COUNT(*) FROM user_words WHERE user_id = ?) FROM progress WHERE user_id = ?"),
        {userId, userId});
    if (!q)
        return std::nullopt;
    ProgressRecord p;
    if (q->next()) {
        p.firstUseDate = q->value(0).toString();
        p.totalLookups = q->value(1).toLongLong();
        p.learnedCount = q->value(2).toLongLong();
    }
    q->finish();
    return p;
}

std::optional<ChallengeState> SqlStore::countLookup(qint64 userId, qint64 now, qint64 windowMs,
                                                    const QString& today)
{
    const qint64 windowStart = now - windowMs;
    // A fixed window that opens at a lookup and is counted in one statement, so parallel lookups
    // all count; the row is created if missing. Example with windowMs=60000 and a stored start of
    // 100000: at now=150000 the threshold 90000 is older, so the count rises and the start stays;
    // at now=170000 the threshold 110000 is not older, so the count restarts at 1 with the start
    // set to now.
    QSqlQuery* q
        = run(QStringLiteral(
                  "INSERT INTO progress(user_id, first_use_date, window_start, window_count) VALUES(?, ?, ?, 1)"
                  " ON CONFLICT(user_id) DO UPDATE SET"
                  " window_count = CASE WHEN progress.window_start > ? THEN progress.window_count + 1 ELSE 1 END,"
                  " window_start = CASE WHEN progress.window_start > ? THEN progress.window_start ELSE ? END"
                  " RETURNING window_count, pass_until, pow_nonce, pow_difficulty, pow_issued"),
              {userId, today, now, windowStart, windowStart, now});
    if (!q || !q->next())
        return std::nullopt;
    ChallengeState s;
    s.windowCount = q->value(0).toInt();
    s.passUntil = q->value(1).toLongLong();
    s.powNonce = q->value(2).toString();
    s.powDifficulty = q->value(3).toInt();
    s.powIssued = q->value(4).toLongLong();
    q->finish();
    return s;
}

std::optional<ChallengeState> SqlStore::challengeState(qint64 userId)
{
    QSqlQuery* q = run(QStringLiteral("SELECT window_count, pass_until, pow_nonce, pow_difficulty, pow_issued"
                                      " FROM progress WHERE user_id = ?"),
                       {userId});
    if (!q)
        return std::nullopt;
    ChallengeState s;
    if (q->next()) {
        s.windowCount = q->value(0).toInt();
        s.passUntil = q->value(1).toLongLong();
        s.powNonce = q->value(2).toString();
        s.powDifficulty = q->value(3).toInt();
        s.powIssued = q->value(4).toLongLong();
    }
    q->finish();
    return s;
}

bool SqlStore::setPass(qint64 userId, qint64 until)
{
    // Granting a pass also restarts the lookup count.
    return exec(QStringLiteral("UPDATE progress SET pass_until = ?, window_count = 0 WHERE user_id = ?"),
                {until, userId});
}

bool SqlStore::setPowTask(qint64 userId, const QString& nonce, int difficulty, qint64 issued)
{
    return exec(
        QStringLiteral("UPDATE progress SET pow_nonce = ?, pow_difficulty = ?, pow_issued = ? WHERE user_id = ?"),
        {nonce, difficulty, issued, userId});
}

bool SqlStore::completePowTask(qint64 userId, const QString& nonce, qint64 passUntil)
{
    // The pass is granted only when the stored nonce is non-empty and matches. Clearing the nonce
    // in the same statement means one solution completes the task once; a mismatch or missing row
    // returns false.
    QSqlQuery* q = run(QStringLiteral("UPDATE progress SET pow_nonce = '', pass_until = ?, window_count = 0"
                                      " WHERE user_id = ? AND pow_nonce = ? AND pow_nonce <> '' RETURNING user_id"),
                       {passUntil, userId, nonce});
    if (!q)
        return false;
    const bool hit = q->next();
    q->finish();
    return hit;
}

bool SqlStore::setChallengeAnswer(qint64 userId, const server::ChallengeAnswer& answer)
{
    return exec(QStringLiteral("INSERT INTO challenge_answers(user_id, type, value, tolerance, expires_at)"
                               " VALUES(?, ?, ?, ?, ?) ON CONFLICT(user_id) DO UPDATE SET type = excluded.type,"
                               " value = excluded.value, tolerance = excluded.tolerance,"
                               " expires_at = excluded.expires_at"),
                {userId, answer.type, answer.value, answer.tolerance, answer.expires});
}

std::optional<server::ChallengeAnswer> SqlStore::takeChallengeAnswer(qint64 userId)
{
    // Delete-and-return makes each challenge answer single use; with no stored answer the defaults
    // come back, not nullopt.
    QSqlQuery* q = run(QStringLiteral("DELETE FROM challenge_answers WHERE user_id = ?"
                                      " RETURNING type, value, tolerance, expires_at"),
                       {userId});
    if (!q)
        return std::nullopt;
    server::ChallengeAnswer a;
    if (q->next()) {
        a.type = q->value(0).toString();
        a.value = q->value(1).toInt();
        a.tolerance = q->value(2).toInt();
        a.expires = q->value(3).toLongLong();
    }
    q->finish();
    return a;
}

} // namespace server
