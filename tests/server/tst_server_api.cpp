// The server's endpoints over real TLS against a real lumo_server, once on
// SQLite and once on PostgreSQL (skipped only when LUMO_TEST_PG is unset).
#include "tests/server/bothengines.h"
#include "tests/server/lumoserverprocess.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDirIterator>
#include <QJsonArray>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtTest>

#include <algorithm>

using Options = LumoServerProcess::Options;

namespace {

// Nine characters mixing letters and digits, so it passes every password rule that
// registrationRules exercises; every account this suite creates signs up and logs in with it.
const QString kPassword = QStringLiteral("secret123");

// humanConf defaults to 1.0 so that ordinary lookups stay clear of the low-confidence trigger that
// autoChallenge provokes by sending 0.05 against a minimum of 0.2.
QJsonObject lookupBody(const QString& word, double humanConf = 1.0)
{
    return QJsonObject {{QStringLiteral("word"), word}, {QStringLiteral("human_conf"), humanConf}};
}

} // namespace

// Every slot calls startWith before it touches the server, so no test sees another's accounts,
// limits or rows. The inherited database string is empty on the SQLite pass, and the slots that
// reach into lumo.db use that to skip the PostgreSQL pass.
class TestServerApi : public BothEnginesSuite {
    Q_OBJECT

private:
    // Runs one statement on the SQLite file of the running server: the first
    // column of its first row, -1 without a row, -2 when it fails.
    qint64 sql(const QString& statement)
    {
        // ok is true only when the file opened and the statement ran. value stays -1 when the
        // statement yields no row, as CREATE TRIGGER does, which is why the trigger plantings
        // below expect -1 and not -2.
        bool ok = false;
        qint64 value = -1;
        {
            // The connection and the query live in this inner scope so that both are destroyed
            // before removeDatabase runs; Qt only drops a named connection cleanly once no
            // QSqlDatabase or QSqlQuery still refers to it, and the name "peek" is reused by every
            // call.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
            // The server's own SQLite file in its data directory; on the PostgreSQL pass this file
            // is not the store, so callers only trust the result when database is empty.
            db.setDatabaseName(server.dataDir() + QStringLiteral("/lumo.db"));
            QSqlQuery q(db);
            ok = db.open() && q.exec(statement);
            if (ok && q.next())
                value = q.value(0).toLongLong();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("peek"));
        // -2 keeps a failed open or statement apart from a statement that ran and returned
        // nothing.
        return ok ? value : -2;
    }
    // One fixed default address is enough because every slot starts a fresh server, so the address
    // is never taken twice within a run.
    QString newUser(const QString& email = QStringLiteral("reader@example.com"))
    {
        return server.createUser(email, kPassword);
    }

private slots:
    // Fixed for the whole run, whatever the engine.
    void initTestCase()
    {
        // The fingerprint comes from the configure-time certificate directory, so it is checked
        // once for the whole run and not per engine.
        QVERIFY(!LumoServerProcess::pinnedFingerprint().isEmpty());
    }

    // Follows one account from registration through logout and a second login, checking that the
    // address is normalised and that each session gets its own token.
    void accountLifecycle()
    {
        QVERIFY(startWith({}));
        // The blanks and capitals are deliberate: the later register-code request and login use
        // other spellings of the same address, and both only behave as checked if the server
        // stored it trimmed and lower-cased.
        const QString token = newUser(QStringLiteral("  Reader@Example.COM "));
        QVERIFY2(!token.isEmpty(), qPrintable(server.errorString()));
        // A session token is exactly 64 lower-case hex digits; registrationRules and
        // loginChallenge check the same length of 64.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch());
        QCOMPARE(server.get(QStringLiteral("/api/v1/auth/status"), token).code(), 0);

        // The address is kept trimmed and lower-cased: the code just sent to
        // it counts against it. A taken address is not refused as such.
        auto r = server.post(QStringLiteral("/api/v1/auth/register-code"),
                             QJsonObject {{QStringLiteral("email"), QStringLiteral("reader@example.com")}});
        // 429 because the spacing rule on codes meets the code that registration mailed a moment
        // ago, proving the lower-cased form is the stored one.
        QCOMPARE(r.code(), 429);

        // Logout needs no fields, so an empty object is posted with the token.
        r = server.post(QStringLiteral("/api/v1/auth/logout"), QJsonObject(), token);
        QCOMPARE(r.code(), 0);
        r = server.get(QStringLiteral("/api/v1/auth/status"), token);
        // After logout the same token is rejected with 401 and the English "invalid token", the
        // one message that badInput also expects in English.
        QCOMPARE(r.code(), 401);
        QCOMPARE(r.message(), QStringLiteral("invalid token"));

        // A third spelling of the address, with only the local part in capitals, logs in to the
        // same account.
        const QString again = server.login(QStringLiteral("READER@example.com"), kPassword);
        QVERIFY2(!again.isEmpty(), qPrintable(server.errorString()));
        // A new login issues a fresh token instead of reviving the one just ended.
        QVERIFY(again != token);
        QCOMPARE(server.get(QStringLiteral("/api/v1/auth/status"), again).code(), 0);
        // The Authorization header is accepted both as the bare token and with a "Bearer " prefix.
        QCOMPARE(server.get(QStringLiteral("/api/v1/auth/status"), QStringLiteral("Bearer ") + again).code(), 0);

        // The password differs from kPassword only in the case of its first letter, so passwords
        // are compared case-sensitively.
        r = server.post(QStringLiteral("/api/v1/auth/login"),
                        QJsonObject {{QStringLiteral("email"), QStringLiteral("reader@example.com")},
                                     {QStringLiteral("password"), QStringLiteral("Secret123")}});
        QVERIFY(r.code() != 0);
        QVERIFY(!r.message().isEmpty());
        // A failed login carries no token field in data, so a client that looks for one cannot
        // mistake the failure for success.
        QVERIFY(!r.json.value(QStringLiteral("data")).toObject().contains(QStringLiteral("token")));
        // Replies are HTTP 200: the client reads "code", not the status line.
        QCOMPARE(r.httpStatus, 200);
    }

    // Each row names a password, whether the mailed code is sent unchanged, and the expected reply
    // code: 0 for an account, 400 for any refusal.
    void registrationRules_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("rightCode");
        QTest::addColumn<int>("code");
        QTest::newRow("ok") << kPassword << true << 0;
        QTest::newRow("wrong code") << kPassword << false << 400;
        // Seven characters is refused while the eight-character "ABCDEFG1" row passes, so the
        // minimum length lies at eight.
        QTest::newRow("seven chars") << QStringLiteral("abc1234") << true << 400;
        QTest::newRow("no digit") << QStringLiteral("abcdefgh") << true << 400;
        QTest::newRow("no letter") << QStringLiteral("12345678") << true << 400;
        // Nine characters with letters and digits are still refused because of the blank inside.
        QTest::newRow("blank inside") << QStringLiteral("abcd 1234") << true << 400;
        // Capital letters count as letters for the rule that a password needs one.
        QTest::newRow("upper letters") << QStringLiteral("ABCDEFG1") << true << 0;
    }

    // Each row starts its own server, so the spacing rule on register-code never refuses the
    // request that the row needs.
    void registrationRules()
    {
        QFETCH(QString, password);
        QFETCH(bool, rightCode);
        QFETCH(int, code);
        QVERIFY(startWith({}));
        const QString email = QStringLiteral("new@example.com");
        QCOMPARE(
            server
                .post(QStringLiteral("/api/v1/auth/register-code"), QJsonObject {{QStringLiteral("email"), email}})
                .code(),
            0);
        const QString mailed = server.lastMailCode(email);
        QCOMPARE(mailed.size(), 6);
        // The wrong code is the mailed one plus one, wrapped to six digits: "000123" becomes
        // "000124", and "999999" becomes "000000" because of the modulo and the zero padding.
        const QString sent = rightCode
            ? mailed
            : QString::number((mailed.toInt() + 1) % 1000000).rightJustified(6, QLatin1Char('0'));
        const auto r = server.post(QStringLiteral("/api/v1/auth/register"),
                                   QJsonObject {{QStringLiteral("email"), email},
                                                {QStringLiteral("password"), password},
                                                {QStringLiteral("email_code"), sent}});
        QCOMPARE(r.code(), code);
        // On success the token is 64 characters; on refusal data has no token, toString yields an
        // empty string, and its size is 0.
        QCOMPARE(r.data().value(QStringLiteral("token")).toString().size(), code == 0 ? 64 : 0);
    }

    // Shows that a second code request is refused at once, that only one mail goes out, and that a
    // code is used up after five wrong guesses.
    void codeLimits()
    {
        QVERIFY(startWith({}));
        const QString email = QStringLiteral("limit@example.com");
        const QJsonObject body {{QStringLiteral("email"), email}};
        QCOMPARE(server.post(QStringLiteral("/api/v1/auth/register-code"), body).code(), 0);
        const auto again = server.post(QStringLiteral("/api/v1/auth/register-code"), body);
        QCOMPARE(again.code(), 429);
        QCOMPARE(again.message(), QStringLiteral("操作过于频繁，请稍后再试"));
        // The refused request sends no second mail, so the count stays at one.
        QCOMPARE(server.mailCount(email), 1);

        // Five wrong guesses use the code up: the right one fails after them.
        const QString code = server.lastMailCode(email);
        // The guesses "x0" to "x4" are not even six digits, yet each still counts against the
        // code.
        for (int i = 0; i < 5; ++i) {
            const auto r = server.post(QStringLiteral("/api/v1/auth/register"),
                                       QJsonObject {{QStringLiteral("email"), email},
                                                    {QStringLiteral("password"), kPassword},
                                                    {QStringLiteral("email_code"), QStringLiteral("x%1").arg(i)}});
            QCOMPARE(r.code(), 400);
        }
        // The real code, sent after the five failures, is refused with 400 like the guesses.
        const auto r = server.post(QStringLiteral("/api/v1/auth/register"),
                                   QJsonObject {{QStringLiteral("email"), email},
                                                {QStringLiteral("password"), kPassword},
                                                {QStringLiteral("email_code"), code}});
        QCOMPARE(r.code(), 400);
    }

    // A reader of the database cannot try the million codes against what is
    // stored without the secret, which survives restarts.
    void codesAtRest()
    {
        // Checks that the stored code hashes are keyed with a 32-byte secret in the data
        // directory, that the secret stays out of the log, and that it and the pending code
        // survive a restart.
        QVERIFY(startWith({}));
        const QString email = QStringLiteral("rest@example.com");
        QCOMPARE(
            server
                .post(QStringLiteral("/api/v1/auth/register-code"), QJsonObject {{QStringLiteral("email"), email}})
                .code(),
            0);
        const QString code = server.lastMailCode(email);
        QCOMPARE(code.size(), 6);

        QFile secretFile(server.dataDir() + QStringLiteral("/code_secret"));
        QVERIFY(secretFile.open(QIODevice::ReadOnly));
        const QByteArray secret = secretFile.readAll();
        secretFile.close();
        // 32 bytes, that is a 256-bit key for the HMAC checked below.
        QCOMPARE(secret.size(), 32);
        // Clearing the owner's read and write bits from the mask leaves any group, other or
        // execute bit; the result must be empty, so the file is readable and writable by its owner
        // only.
        QCOMPARE(secretFile.permissions()
                     & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                         | QFileDevice::WriteUser),
                 QFileDevice::Permissions());
        // The secret must not show up in hex anywhere in what the server printed.
        QVERIFY(!server.log().contains(QString::fromLatin1(secret.toHex())));

        // The email_codes table can only be read through the SQLite file, so the hash comparison
        // runs on that pass only; the secret file and restart checks run on both engines.
        if (database.isEmpty()) {
            const QByteArray message = QStringLiteral("register:%1:%2").arg(email, code).toUtf8();
            QString stored;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
                db.setDatabaseName(server.dataDir() + QStringLiteral("/lumo.db"));
                QVERIFY(db.open());
                QSqlQuery q(db);
                QVERIFY(
                    q.exec(QStringLiteral("SELECT code_hash FROM email_codes WHERE email = 'rest@example.com'")));
                QVERIFY(q.next());
                stored = q.value(0).toString();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("peek"));
            // A plain SHA-256 of that message could be recomputed by trying all million codes, so
            // it must not be what is stored; the HMAC-SHA-256 keyed with the secret file must be.
            QVERIFY(stored
                    != QString::fromLatin1(QCryptographicHash::hash(message, QCryptographicHash::Sha256).toHex()));
            QCOMPARE(stored,
                     QString::fromLatin1(
                         QMessageAuthenticationCode::hash(message, secret, QCryptographicHash::Sha256).toHex()));
        }

        // A restart keeps the data directory, so the secret file must hold the same bytes
        // afterwards.
        QVERIFY(server.restart(server.options()));
        QFile again(server.dataDir() + QStringLiteral("/code_secret"));
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), secret);
        // The code mailed before the restart still registers the account, which only works if the
        // server reused the stored secret rather than making a new one.
        const auto r = server.post(QStringLiteral("/api/v1/auth/register"),
                                   QJsonObject {{QStringLiteral("email"), email},
                                                {QStringLiteral("password"), kPassword},
                                                {QStringLiteral("email_code"), code}});
        QCOMPARE(r.code(), 0);
    }

    // Nothing in the data directory is open to other local users, neither
    // what the server writes nor what it finds there with looser modes.
    void dataDirModes()
    {
        // Collects the directory itself and every entry below it, hidden ones included, that has
        // any group or other permission bit; an empty list means nothing is reachable by other
        // local users.
        const auto othersCanReach = [](const QString& dir) {
            const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
            QStringList open;
            if (QFileInfo(dir).permissions() & others)
                open << dir;
            // NoDotAndDotDot keeps "." and ".." out, which would otherwise report the directory
            // and its parent again; Subdirectories makes the walk recursive, and Hidden includes
            // dot files.
            QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                if (it.fileInfo().permissions() & others)
                    open << it.filePath();
            }
            return open;
        };
        QVERIFY(startWith({}));
        // Registering first makes sure an outbox message and database rows exist, so their modes
        // are part of the check.
        QVERIFY(!newUser().isEmpty()); // an outbox message and rows in the database
        const QString data = server.dataDir();
        QVERIFY(QFileInfo::exists(server.outboxDir()));
        QCOMPARE(othersCanReach(data), QStringList());

        // The file mode for the planted files: owner read and write plus group read and other read
        // and write, loose enough that othersCanReach reports them.
        const QFileDevice::Permissions loose = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
        // Directories also get owner execute, so the owner can still enter them, and other
        // execute, so others could enter them too.
        const QFileDevice::Permissions looseDir = loose | QFileDevice::ExeOwner | QFileDevice::ExeOther;
        QVERIFY(QFile::setPermissions(data, looseDir));
        QVERIFY(QFile::setPermissions(server.outboxDir(), looseDir));
        // Only files the server has written by now are loosened; lumo.db is added only on SQLite,
        // where it lives in the data directory.
        QStringList files {QStringLiteral("key.pem"), QStringLiteral("code_secret")};
        if (database.isEmpty())
            files << QStringLiteral("lumo.db");
        for (const QString& name : files)
            QVERIFY(QFile::setPermissions(data + QLatin1Char('/') + name, loose));
        // The loosened modes must be visible before the restart, or the check afterwards would
        // prove nothing.
        QVERIFY(!othersCanReach(data).isEmpty());
        QVERIFY(server.restart(server.options()));
        QCOMPARE(othersCanReach(data), QStringList());
        // The expected number counts the two directories, data and outbox, plus each loosened
        // file: 3 + 2 = 5 on SQLite and 2 + 2 = 4 on PostgreSQL, and that line must be printed
        // exactly once.
        QCOMPARE(server.log().count(QStringLiteral("narrowed %1 folders and files").arg(files.size() + 2)), 1);

        // A data directory the server makes itself.
        QTemporaryDir parent;
        // The path does not exist yet, so the cert command has to create the directory itself.
        const QString fresh = parent.filePath(QStringLiteral("fresh"));
        QProcess cert;
        cert.start(LumoServerProcess::serverBinary(),
                   {QStringLiteral("cert"), QStringLiteral("--data-dir"), fresh});
        QVERIFY(cert.waitForFinished(60000));
        QCOMPARE(cert.exitCode(), 0);
        QVERIFY(QFileInfo::exists(fresh + QStringLiteral("/cert.pem")));
        QCOMPARE(othersCanReach(fresh), QStringList());
    }

    // TLS 1.2 is served only with forward-secret AEAD suites.
    void tls12CipherSuites_data()
    {
        // Each row is a colon-separated OpenSSL cipher list and whether a TLS 1.2 handshake
        // offering only those suites may succeed.
        QTest::addColumn<QString>("suites");
        QTest::addColumn<bool>("accepted");
        // The cbc row mixes ECDHE suites in CBC mode with suites that use plain RSA key exchange;
        // none of them is both AEAD and forward-secret, so the handshake must fail.
        QTest::newRow("cbc") << QStringLiteral(
            "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:AES128-SHA:AES256-SHA256")
                             << false;
        QTest::newRow("gcm") << QStringLiteral("ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256") << true;
        QTest::newRow("chacha20") << QStringLiteral("ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305")
                                  << true;
    }

    void tls12CipherSuites()
    {
        QFETCH(QString, suites);
        QFETCH(bool, accepted);
        QVERIFY(startWith({}));
        QList<QSslCipher> ciphers;
        for (const QString& name : suites.split(QLatin1Char(':'))) {
            // A cipher unknown to the local TLS backend comes back null; failing here keeps the
            // row from quietly testing a shorter list.
            const QSslCipher cipher(name);
            QVERIFY2(!cipher.isNull(), qPrintable(name));
            ciphers << cipher;
        }
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Pinning the protocol to TLS 1.2 matters because TLS 1.3 suites are all AEAD and would
        // succeed whatever list is set here.
        ssl.setProtocol(QSsl::TlsV1_2);
        ssl.setCiphers(ciphers);
        // Certificate checks are switched off because only suite acceptance is under test, not the
        // pinned certificate.
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        QSslSocket socket;
        socket.setSslConfiguration(ssl);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
        const bool encrypted = socket.waitForEncrypted(10000);
        QCOMPARE(encrypted, accepted);
        // When the handshake does succeed, the session must really be TLS 1.2, not a newer
        // protocol.
        if (encrypted)
            QCOMPARE(socket.sessionProtocol(), QSsl::TlsV1_2);
    }

    // Sessions past their expiry leave the database with their presence;
    // live ones stay.
    void expiredSessionsPurged()
    {
        // The expired row is written straight into lumo.db, which exists only on the SQLite pass.
        if (!database.isEmpty())
            QSKIP("rows are planted through the SQLite file");
        QVERIFY(startWith({}));
        const QString token = newUser();
        QVERIFY(!token.isEmpty());
        // Lists the token hashes of sessions prefixed "s:" and of session_presence prefixed "p:",
        // sorted, so one list shows which table still holds which hash.
        const auto sessionRows = [this] {
            QStringList rows;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
                db.setDatabaseName(server.dataDir() + QStringLiteral("/lumo.db"));
                if (db.open()) {
                    QSqlQuery q(db);
                    q.exec(QStringLiteral("SELECT 's:' || token_hash FROM sessions UNION ALL"
                                          " SELECT 'p:' || token_hash FROM session_presence ORDER BY 1"));
                    while (q.next())
                        rows << q.value(0).toString();
                }
            }
            QSqlDatabase::removeDatabase(QStringLiteral("peek"));
            return rows;
        };
        // Sessions keep the SHA-256 hex of the token and not the token itself; the check after the
        // restart relies on that form to find the live session.
        const QString live
            = QString::fromLatin1(QCryptographicHash::hash(token.toLatin1(), QCryptographicHash::Sha256).toHex());
        // A made-up hash of 64 'e' characters marks the planted session.
        const QString expired(64, QLatin1Char('e'));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plant"));
            db.setDatabaseName(server.dataDir() + QStringLiteral("/lumo.db"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            // INSERT … SELECT copies the user_id of each existing session, so the planted session
            // belongs to the account just created; created_at 1 and expires_at 2 make it already
            // expired.
            QVERIFY(q.exec(QStringLiteral("INSERT INTO sessions(token_hash, user_id, created_at, expires_at)"
                                          " SELECT '%1', user_id, 1, 2 FROM sessions")
                               .arg(expired)));
            // The presence row takes its user_id from the planted session, so it is only written
            // if the first insert went in.
            QVERIFY(q.exec(QStringLiteral("INSERT INTO session_presence(token_hash, user_id, last_seen)"
                                          " SELECT '%1', user_id, 1 FROM sessions WHERE token_hash = '%1'")
                               .arg(expired)));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("plant"));
        // The planted presence row must be visible before the restart, or its absence afterwards
        // would prove nothing.
        QVERIFY(sessionRows().contains(QStringLiteral("p:") + expired));

        // The purge is observed across a restart; the live token must still be accepted after it.
        QVERIFY(server.restart(server.options()));
        QCOMPARE(server.get(QStringLiteral("/api/v1/auth/status"), token).code(), 0);
        const QStringList rows = sessionRows();
        QVERIFY(rows.contains(QStringLiteral("s:") + live));
        // The expired hash may appear in neither table, so the presence row leaves together with
        // its session.
        QVERIFY2(!rows.join(QLatin1Char(' ')).contains(expired), qPrintable(rows.join(QLatin1Char(' '))));
    }

    // An account and its progress row are written together or not at all.
    void registrationIsAtomic()
    {
        // The failing trigger is planted through the SQLite file, which exists only on that pass.
        if (!database.isEmpty())
            QSKIP("the fault is planted through the SQLite file");
        QVERIFY(startWith({}));
        const QString email = QStringLiteral("atomic@example.com");
        QCOMPARE(
            server
                .post(QStringLiteral("/api/v1/auth/register-code"), QJsonObject {{QStringLiteral("email"), email}})
                .code(),
            0);
        // The trigger aborts every insert into progress, standing in for a full disk; -1 means the
        // statement ran and returned no row, while -2 would mean the planting itself failed.
        QCOMPARE(sql(QStringLiteral("CREATE TRIGGER no_progress BEFORE INSERT ON progress"
                                    " BEGIN SELECT RAISE(ABORT, 'disk full'); END")),
                 -1);
        const auto r = server.post(QStringLiteral("/api/v1/auth/register"),
                                   QJsonObject {{QStringLiteral("email"), email},
                                                {QStringLiteral("password"), kPassword},
                                                {QStringLiteral("email_code"), server.lastMailCode(email)}});
        // The register call fails with 500 and no token, and the users count is 0, so the account
        // row was rolled back with the failed progress row.
        QCOMPARE(r.code(), 500);
        QVERIFY(!r.data().contains(QStringLiteral("token")));
        QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM users WHERE email = 'atomic@example.com'")), 0);
        QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM progress")), 0);
    }

    // A reset that cannot end the old sessions leaves the old password.
    void passwordResetIsAtomic()
    {
        if (!database.isEmpty())
            QSKIP("the fault is planted through the SQLite file");
        QVERIFY(startWith({}));
        const QString email = QStringLiteral("atomic@example.com");
        const QString token = newUser(email);
        QVERIFY(!token.isEmpty());
        {
            // An aborting trigger on deletes from sessions keeps the reset from ending the old
            // sessions.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plant"));
            db.setDatabaseName(server.dataDir() + QStringLiteral("/lumo.db"));
            QSqlQuery q(db);
            QVERIFY(db.open());
            QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER keep_sessions BEFORE DELETE ON sessions"
                                          " BEGIN SELECT RAISE(ABORT, 'disk full'); END")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("plant"));
        QCOMPARE(server
                     .post(QStringLiteral("/api/v1/auth/send-reset-code"),
                           QJsonObject {{QStringLiteral("email"), email}})
                     .code(),
                 0);
        // The mailed reset code is valid, so the 500 can only come from the blocked delete.
        const auto r = server.post(QStringLiteral("/api/v1/auth/recover"),
                                   QJsonObject {{QStringLiteral("email"), email},
                                                {QStringLiteral("reset_code"), server.lastMailCode(email)},
                                                {QStringLiteral("new_password"), QStringLiteral("changed456")}});
        QCOMPARE(r.code(), 500);
        // The old password still logs in and the new one does not, so the password change was
        // undone along with the failed delete.
        QVERIFY(!server.login(email, kPassword).isEmpty());
        QVERIFY(server.login(email, QStringLiteral("changed456")).isEmpty());
    }

    // A code is stored only with the mail-log entry its rate limit counts.
    void codeAndMailLogTogether()
    {
        if (!database.isEmpty())
            QSKIP("the fault is planted through the SQLite file");
        QVERIFY(startWith({}));
        // Every insert into mail_log now aborts, so the code request cannot record the mail it
        // would send.
        QCOMPARE(sql(QStringLiteral("CREATE TRIGGER no_log BEFORE INSERT ON mail_log"
                                    " BEGIN SELECT RAISE(ABORT, 'disk full'); END")),
                 -1);
        const QString email = QStringLiteral("unlogged@example.com");
        QCOMPARE(
            server
                .post(QStringLiteral("/api/v1/auth/register-code"), QJsonObject {{QStringLiteral("email"), email}})
                .code(),
            500);
        // No mail reached the outbox and no row is in email_codes, so neither the mail nor the
        // code outlives the failed log entry.
        QCOMPARE(server.mailCount(email), 0);
        QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM email_codes")), 0);
    }

    void mailNotConfigured()
    {
        Options o;
        // Without an outbox the server has no mail route, so a code request is answered with 503
        // instead of pretending to send.
        o.outbox = false;
        QVERIFY(startWith(o));
        const auto r = server.post(QStringLiteral("/api/v1/auth/register-code"),
                                   QJsonObject {{QStringLiteral("email"), QStringLiteral("x@example.com")}});
        QCOMPARE(r.code(), 503);
        QCOMPARE(r.message(), QStringLiteral("邮件服务未配置，请联系管理员"));
    }

    void passwordReset()
    {
        QVERIFY(startWith({}));
        const QString email = QStringLiteral("forgot@example.com");
        const QString token = newUser(email);
        QVERIFY(!token.isEmpty());

        // No account: the same answer, and no mail.
        auto r = server.post(QStringLiteral("/api/v1/auth/send-reset-code"),
                             QJsonObject {{QStringLiteral("email"), QStringLiteral("nobody@example.com")}});
        QCOMPARE(r.code(), 0);
        QCOMPARE(server.mailCount(QStringLiteral("nobody@example.com")), 0);

        r = server.post(QStringLiteral("/api/v1/auth/send-reset-code"),
                        QJsonObject {{QStringLiteral("email"), email}});
        QCOMPARE(r.code(), 0);
        const QString code = server.lastMailCode(email);
        QCOMPARE(code.size(), 6);
        // "short1" has only six characters and is refused; the code is not spent by this refusal,
        // as the next call with the same code succeeds.
        r = server.post(QStringLiteral("/api/v1/auth/recover"),
                        QJsonObject {{QStringLiteral("email"), email},
                                     {QStringLiteral("reset_code"), code},
                                     {QStringLiteral("new_password"), QStringLiteral("short1")}});
        QCOMPARE(r.code(), 400);
        r = server.post(QStringLiteral("/api/v1/auth/recover"),
                        QJsonObject {{QStringLiteral("email"), email},
                                     {QStringLiteral("reset_code"), code},
                                     {QStringLiteral("new_password"), QStringLiteral("changed456")}});
        // The right code with a valid new password changes the password.
        QCOMPARE(r.code(), 0);
        // The code is spent, the old sessions and password are gone.
        r = server.post(QStringLiteral("/api/v1/auth/recover"),
                        QJsonObject {{QStringLiteral("email"), email},
                                     {QStringLiteral("reset_code"), code},
                                     {QStringLiteral("new_password"), QStringLiteral("another789")}});
        // Reusing the spent code is refused with 400.
        QCOMPARE(r.code(), 400);
        // The token issued at registration no longer works after the reset.
        QCOMPARE(server.get(QStringLiteral("/api/v1/auth/status"), token).code(), 401);
        QVERIFY(server.login(email, kPassword).isEmpty());
        QVERIFY(!server.login(email, QStringLiteral("changed456")).isEmpty());
    }

    void loginChallenge()
    {
        QVERIFY(startWith({}));
        const QString email = QStringLiteral("guess@example.com");
        QVERIFY(!newUser(email).isEmpty());
        // math_answer is only sent when answer is not 0, so 0 means "no answer"; real answers lie
        // between 1 and 999, as checked below, so 0 never stands for one of them.
        auto login = [&](const QString& password, int answer) {
            QJsonObject body {{QStringLiteral("email"), email},
                              {QStringLiteral("password"), password},
                              {QStringLiteral("client_version"), QStringLiteral("2.1.1")}};
            if (answer != 0)
                body.insert(QStringLiteral("math_answer"), answer);
            return server.post(QStringLiteral("/api/v1/auth/login"), body);
        };
        // Three wrong passwords are each answered 1001, an ordinary failed login without a
        // question.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(login(QStringLiteral("wrong0000"), 0).code(), 1001);
        // From now on even the right password needs the answer first.
        auto r = login(kPassword, 0);
        // After those three failures even the right password gets 403 with a math question instead
        // of a token.
        QCOMPARE(r.code(), 403);
        QJsonObject challenge = r.data().value(QStringLiteral("challenge")).toObject();
        QCOMPARE(challenge.value(QStringLiteral("type")).toString(), QStringLiteral("math"));
        int answer = answerOf(challenge.value(QStringLiteral("question")).toString());
        QVERIFY(answer >= 1 && answer <= 999);

        // A wrong answer brings 403 with a new question, so the answer has to be read again from
        // this reply.
        r = login(kPassword, answer + 1);
        QCOMPARE(r.code(), 403);
        answer = answerOf(
            r.data().value(QStringLiteral("challenge")).toObject().value(QStringLiteral("question")).toString());
        r = login(kPassword, answer);
        QCOMPARE(r.code(), 0);
        QCOMPARE(r.data().value(QStringLiteral("token")).toString().size(), 64);
        // A successful login clears the failure count, so the next login needs no answer.
        QCOMPARE(login(kPassword, 0).code(), 0); // the counter starts again
    }

    // Each row names the word asked, the headword the server should report, base_word and
    // inflect_type (both empty when the form folds into its head), the frequency rank, the exam
    // keys set to 1, and a piece of the meaning.
    void lookup_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("headword");
        QTest::addColumn<QString>("baseWord");
        QTest::addColumn<QString>("inflectType");
        QTest::addColumn<int>("frequency");
        QTest::addColumn<QStringList>("exams");
        QTest::addColumn<QString>("meaningPart");

        // The exam list shared by the go and study rows, so a mismatch in either shows up against
        // the same three keys.
        const QStringList goExams {QStringLiteral("ex_zhongkao"), QStringLiteral("ex_gaokao"),
                                   QStringLiteral("ex_ielts")};
        QTest::newRow("base") << "go"
                              << "go"
                              << ""
                              << "" << 35 << goExams << "去";
        // "went" has no entry of its own, so it folds into "go" and reports go's rank and exams,
        // with no base word.
        QTest::newRow("irregular past") << "went"
                                        << "go"
                                        << ""
                                        << "" << 35 << goExams << "去";
        // Blanks around the word and capitals are stripped before the search, giving the same
        // result as "went".
        QTest::newRow("capitals and blanks") << "  Went "
                                             << "go"
                                             << ""
                                             << "" << 35 << goExams << "去";
        QTest::newRow("participle without rank") << "gone"
                                                 << "go"
                                                 << ""
                                                 << "" << 35 << goExams << "去";
        QTest::newRow("plural without rank") << "studies"
                                             << "study"
                                             << ""
                                             << "" << 240 << goExams << "学习";
        // "found" is a headword of its own, so it keeps its own rank and meaning but also names
        // "find" as its base with an inflection type.
        QTest::newRow("form that is a word")
            << "found"
            << "found"
            << "find"
            << "过去式、过去分词" << 2664
            << QStringList {QStringLiteral("ex_gaokao"), QStringLiteral("ex_sij"), QStringLiteral("ex_liuji"),
                            QStringLiteral("ex_yanjiu")}
            << "建立";
        // "was" is only a reference to "be", so the reply shows be with be's meaning.
        QTest::newRow("reference-only meaning")
            << "was"
            << "be"
            << ""
            << "" << 2 << QStringList {QStringLiteral("ex_zhongkao"), QStringLiteral("ex_gaokao")} << "是";
        // "children" has its own rank, so it stays the headword, with "child" as its base and a
        // plural type.
        QTest::newRow("plural with rank") << "children"
                                          << "children"
                                          << "child"
                                          << "复数" << 23840 << QStringList {QStringLiteral("ex_ielts")} << "孩子";
        // The lower-case query finds the capitalised headword "NASA".
        QTest::newRow("bnc rank when no frq") << "nasa"
                                              << "NASA"
                                              << ""
                                              << "" << 13017 << QStringList() << "航空";
        // The meaning of go spans lines, and the reply keeps the line break before the second part
        // of speech.
        QTest::newRow("multi-line meaning") << "go"
                                            << "go"
                                            << ""
                                            << "" << 35 << goExams << "\nvt.";
        // The "quote", "multiline" and injection rows test how the fixture CSV was read: a quoted
        // field, a field with a real line break, and a headword full of quotes and semicolons,
        // which must be stored and found exactly as written.
        QTest::newRow("quoted field") << "quote"
                                      << "quote"
                                      << ""
                                      << "" << 4900 << QStringList {QStringLiteral("ex_sij")} << "引用";
        QTest::newRow("real line break in field") << "multiline"
                                                  << "multiline"
                                                  << ""
                                                  << "" << 0 << QStringList() << "第一行\n第二行";
        QTest::newRow("injection-looking headword") << "robert'); drop table words;--"
                                                    << "robert'); drop table words;--"
                                                    << ""
                                                    << "" << 0 << QStringList() << "注入测试";
    }

    void lookup()
    {
        QFETCH(QString, asked);
        QFETCH(QString, headword);
        QFETCH(QString, baseWord);
        QFETCH(QString, inflectType);
        QFETCH(int, frequency);
        QFETCH(QStringList, exams);
        QFETCH(QString, meaningPart);
        QVERIFY(startWith({}));
        const QString token = newUser();
        // Both routes must give the same data, so the old route stays usable for older clients.
        for (const QString& path : {QStringLiteral("/v2/lookup"), QStringLiteral("/api/v1/lookup")}) {
            const auto r = server.post(path, lookupBody(asked), token);
            QCOMPARE(r.code(), 0);
            const QJsonObject d = r.data();
            QCOMPARE(d.value(QStringLiteral("word")).toString(), headword);
            QCOMPARE(d.value(QStringLiteral("base_word")).toString(), baseWord);
            QCOMPARE(d.value(QStringLiteral("inflect_type")).toString(), inflectType);
            QCOMPARE(d.value(QStringLiteral("frequency")).toInt(), frequency);
            QVERIFY(d.value(QStringLiteral("meaning")).toString().contains(meaningPart));
            // All eight exam keys must be present in every reply, 0 when absent from the row's
            // list.
            const QStringList all {QStringLiteral("ex_zhongkao"),    QStringLiteral("ex_gaokao"),
                                   QStringLiteral("ex_gaokao_plus"), QStringLiteral("ex_sij"),
                                   QStringLiteral("ex_liuji"),       QStringLiteral("ex_yanjiu"),
                                   QStringLiteral("ex_ielts"),       QStringLiteral("ex_toefl")};
            for (const QString& key : all) {
                // Numbers, not JSON booleans: the client reads them with toInt.
                QVERIFY2(d.value(key).isDouble(), qPrintable(key));
                // A key listed in the row must be 1, any other key 0.
                QCOMPARE(d.value(key).toInt(), exams.contains(key) ? 1 : 0);
            }
        }
    }

    // Each row gives a word and its etymology lines in order, as "label|text"; the text only has
    // to start with the given part.
    void lookupPhoneticAndRoots_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QStringList>("lines"); // "label|text"
        QTest::newRow("prefix root suffix")
            << "inspector"
            << QStringList {QStringLiteral("前缀|in-"), QStringLiteral("词根|spect=看"),
                            QStringLiteral("后缀|-or")};
        QTest::newRow("root and suffix")
            << "spectator" << QStringList {QStringLiteral("词根|spect=看"), QStringLiteral("后缀|-ator")};
        QTest::newRow("prefix on a word")
            << "unhappy" << QStringList {QStringLiteral("前缀|un-"), QStringLiteral("词根|happy=快乐的")};
        QTest::newRow("suffix on a word")
            << "happiness" << QStringList {QStringLiteral("词根|happy=快乐的"), QStringLiteral("后缀|-ness")};
        // "early" must give no breakdown even though it could be split into "ear" and "ly".
        QTest::newRow("ear + ly is not early") << "early" << QStringList();
        QTest::newRow("unexplained") << "colour" << QStringList();
    }

    void lookupPhoneticAndRoots()
    {
        QFETCH(QString, word);
        QFETCH(QStringList, lines);
        QVERIFY(startWith({}));
        const QString token = newUser();
        const auto r = server.post(QStringLiteral("/v2/lookup"), lookupBody(word), token);
        QCOMPARE(r.code(), 0);
        // Every word in these rows has a phonetic field that is not empty.
        QVERIFY(!r.data().value(QStringLiteral("phonetic")).toString().isEmpty());
        const QJsonArray items = r.data().value(QStringLiteral("etymology_list")).toArray();
        // The counts must match exactly, and the loop then compares the items in order.
        QCOMPARE(items.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            // Splitting on '|' gives the label first and the start of the text second.
            const QStringList parts = lines.at(i).split(QLatin1Char('|'));
            const QJsonObject item = items.at(i).toObject();
            QCOMPARE(item.value(QStringLiteral("label")).toString(), parts.at(0));
            QVERIFY2(item.value(QStringLiteral("text")).toString().startsWith(parts.at(1)),
                     qPrintable(item.value(QStringLiteral("text")).toString()));
        }
    }

    // Each row gives the HTTP method, path, raw body, whether the real token is sent, and the
    // expected code in the JSON reply.
    void badInput_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("code");

        const QByteArray post("POST");
        QTest::newRow("no token") << post << "/v2/lookup" << QByteArray("{\"word\":\"go\"}") << false << 401;
        QTest::newRow("malformed json") << post << "/v2/lookup" << QByteArray("{\"word\":") << true << 400;
        QTest::newRow("array body") << post << "/v2/lookup" << QByteArray("[\"go\"]") << true << 400;
        // Three bytes that are neither valid UTF-8 nor JSON.
        QTest::newRow("binary body") << post << "/v2/lookup" << QByteArray("\x00\xff\xfe", 3) << true << 400;
        QTest::newRow("missing word") << post << "/v2/lookup" << QByteArray("{\"human_conf\":1}") << true << 400;
        QTest::newRow("word is a number") << post << "/v2/lookup" << QByteArray("{\"word\":42}") << true << 400;
        QTest::newRow("word is null") << post << "/v2/lookup" << QByteArray("{\"word\":null}") << true << 400;
        QTest::newRow("blank word") << post << "/v2/lookup" << QByteArray("{\"word\":\"   \"}") << true << 400;
        // A word of 65 letters is refused as oversized.
        QTest::newRow("oversized word")
            << post << "/v2/lookup" << ("{\"word\":\"" + QByteArray(65, 'a') + "\"}") << true << 400;
        QTest::newRow("human_conf text")
            << post << "/v2/lookup" << QByteArray("{\"word\":\"go\",\"human_conf\":\"high\"}") << true << 400;
        // SQL in the word is looked up as ordinary text and simply not found, hence 404 and not
        // 400.
        QTest::newRow("sql in word") << post << "/v2/lookup" << QByteArray("{\"word\":\"x' OR '1'='1\"}") << true
                                     << 404;
        // SQL in the address is an ordinary failed login, 1001, like any unknown address.
        QTest::newRow("sql in email") << post << "/api/v1/auth/login"
                                      << QByteArray("{\"email\":\"a@b.c' OR 1=1 --\",\"password\":\"x\"}") << false
                                      << 1001;
        // An address with an escaped CR LF and a header behind it is refused before any mail is
        // sent.
        QTest::newRow("email with newline")
            << post << "/api/v1/auth/register-code" << QByteArray("{\"email\":\"a@b.com\\r\\nBcc: c@d.com\"}")
            << false << 400;
        QTest::newRow("password is object")
            << post << "/api/v1/auth/login" << QByteArray("{\"email\":\"a@b.com\",\"password\":{}}") << false
            << 400;
        QTest::newRow("math_answer text")
            << post << "/api/v1/auth/login"
            << QByteArray("{\"email\":\"a@b.com\",\"password\":\"x\",\"math_answer\":\"7\"}") << false << 400;
        // A 200 KiB body is refused with 413 before it is parsed.
        QTest::newRow("huge body") << post << "/api/v1/auth/login" << QByteArray(200 * 1024, 'x') << false << 413;
        QTest::newRow("unknown path") << post << "/api/v1/nothing" << QByteArray("{}") << false << 404;
        // Verifying with no task issued is 409, while malformed verify bodies below are 400, so
        // the shape of the input is checked separately from whether a task exists.
        QTest::newRow("verify without task") << post << "/api/v1/challenge/verify"
                                             << QByteArray("{\"type\":\"pow\",\"solution\":\"1\"}") << true << 409;
        QTest::newRow("answer without a question")
            << post << "/api/v1/challenge/verify" << QByteArray("{\"type\":\"math\",\"answer\":7}") << true << 409;
        QTest::newRow("answer as text") << post << "/api/v1/challenge/verify"
                                        << QByteArray("{\"type\":\"math\",\"answer\":\"7\"}") << true << 400;
        QTest::newRow("fractional answer") << post << "/api/v1/challenge/verify"
                                           << QByteArray("{\"type\":\"math\",\"answer\":7.5}") << true << 400;
        QTest::newRow("slider without position")
            << post << "/api/v1/challenge/verify" << QByteArray("{\"type\":\"slider\"}") << true << 400;
        QTest::newRow("pow without solution")
            << post << "/api/v1/challenge/verify" << QByteArray("{\"type\":\"pow\"}") << true << 400;
        // GET with no body, sent with the SQL-looking Authorization header, which has not the
        // shape of a token.
        QTest::newRow("bad token shape")
            << QByteArray("GET") << "/api/v1/auth/status" << QByteArray() << false << 401;
    }

    // Each row starts its own server and creates one account, so the closing lookup can prove that
    // the bad request changed nothing.
    void badInput()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, withToken);
        QFETCH(int, code);
        QVERIFY(startWith({}));
        const QString token = newUser();
        QHash<QByteArray, QByteArray> headers {{"Content-Type", "application/json"}};
        // Without the real token, a header that looks like SQL goes out instead, so every
        // tokenless row also tests that such a header alters no sessions.
        headers.insert("Authorization",
                       withToken ? token.toLatin1() : QByteArray("not-a-token'; DELETE FROM sessions;--"));
        const auto r = server.raw(method, path, body, headers);
        // The server must answer every row with a reply, not drop the connection.
        QVERIFY2(r.transportError.isEmpty(), qPrintable(r.transportError));
        QCOMPARE(r.code(), code);
        QVERIFY(!r.message().isEmpty());
        // The interface shows the message as it is: Chinese, except the
        // "invalid token" that clients look for.
        const QString message = r.message();
        // 401 replies carry the English "invalid token"; every other message must contain at least
        // one Han character, that is Chinese text.
        if (code == 401)
            QVERIFY2(message.contains(QStringLiteral("invalid token")), qPrintable(message));
        else
            QVERIFY2(std::any_of(message.begin(), message.end(),
                                 [](QChar c) { return c.script() == QChar::Script_Han; }),
                     qPrintable(message));
        // Nothing changed: the vocabulary and the session are intact.
        QCOMPARE(server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("went")), token)
                     .data()
                     .value(QStringLiteral("word"))
                     .toString(),
                 QStringLiteral("go"));
        // The process is still alive after the bad request.
        QVERIFY(server.isRunning());
    }

    // Shows how lookups add up in the learning progress of a new account, and that the route needs
    // a token.
    void learningProgress()
    {
        QVERIFY(startWith({}));
        const QString token = newUser();
        auto r = server.get(QStringLiteral("/api/v1/learning/progress"), token);
        QCOMPARE(r.code(), 0);
        QCOMPARE(r.data().value(QStringLiteral("total_lookups")).toInt(), 0);
        // Four lookups, of which "zzzz" is not in the vocabulary.
        for (const QString& w :
             {QStringLiteral("go"), QStringLiteral("went"), QStringLiteral("study"), QStringLiteral("zzzz")})
            server.post(QStringLiteral("/v2/lookup"), lookupBody(w), token);
        r = server.get(QStringLiteral("/api/v1/learning/progress"), token);
        QCOMPARE(r.code(), 0);
        const QDate first
            = QDate::fromString(r.data().value(QStringLiteral("first_use_date")).toString(), Qt::ISODate);
        const QDate today = QDateTime::currentDateTimeUtc().date();
        // The first-use date is compared in UTC, and the day before is allowed as well in case
        // midnight passed between registration and this check.
        QVERIFY(first == today || first == today.addDays(-1)); // registered just now (UTC)
        QCOMPARE(r.data().value(QStringLiteral("total_lookups")).toInt(), 3); // the miss is not counted
        // "go" and "went" both resolve to go, so the three hits make two distinct words, go and
        // study.
        QCOMPARE(r.data().value(QStringLiteral("learned_count")).toInt(), 2); // go twice, study once
        // Without a token the route answers 401.
        QCOMPARE(server.get(QStringLiteral("/api/v1/learning/progress")).code(), 401);
    }

    // With a shared secret the server accepts sealed and plain requests alike and answers each in
    // kind; once the envelope is required, plain bodies are refused.
    void envelope()
    {
        Options o;
        o.apiSecret = QStringLiteral("shared envelope secret");
        QVERIFY(startWith(o));
        const QString token = newUser();

        // A sealed request gets a sealed reply, which the helper opens before the checks.
        auto r = server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("went")), token, true);
        QVERIFY(r.sealed);
        QCOMPARE(r.code(), 0);
        QCOMPARE(r.data().value(QStringLiteral("word")).toString(), QStringLiteral("go"));

        // As long as the envelope is not required, a plain request is served in plain.
        r = server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("went")), token, false);
        QVERIFY(!r.sealed);
        QCOMPARE(r.code(), 0);

        // Sealed under another secret: refused in clear, so the message reads.
        const QByteArray body = QJsonDocument(lookupBody(QStringLiteral("went"))).toJson();
        // A body sealed under another secret cannot be opened, and the 400 comes back unsealed so
        // the client can read the message.
        r = server.raw("POST", QStringLiteral("/v2/lookup"),
                       LumoServerProcess::seal(body, QStringLiteral("another secret")),
                       {{"Authorization", token.toLatin1()}, {"X-Encrypted", "1"}});
        QVERIFY(!r.sealed);
        QCOMPARE(r.code(), 400);
        // The reply really is sealed under the shared secret.
        r = server.raw("POST", QStringLiteral("/v2/lookup"), LumoServerProcess::seal(body, o.apiSecret),
                       {{"Authorization", token.toLatin1()}, {"X-Encrypted", "1"}});
        QVERIFY(r.sealed);
        QCOMPARE(r.code(), 0);
        // 27 bytes of filler marked as sealed cannot be opened and are refused with 400.
        r = server.raw("POST", QStringLiteral("/v2/lookup"), QByteArray(27, 'x'),
                       {{"Authorization", token.toLatin1()}, {"X-Encrypted", "1"}});
        QCOMPARE(r.code(), 400);

        // The same data directory with the envelope now required: the plain POST is refused with
        // 400.
        o.envelopeRequired = true;
        QVERIFY(server.restart(o));
        r = server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("went")), token, false);
        QCOMPARE(r.code(), 400);
        // A GET has no body to seal, yet it is served, and its reply comes back sealed.
        r = server.get(QStringLiteral("/api/v1/learning/progress"), token);
        QVERIFY(r.sealed);
        QCOMPARE(r.code(), 0);
    }

    // Each row maps a challenge kind to the reply code of a blocked lookup (501 for the math
    // kinds, 502 for the others), the type the challenge reports, and whether a proof-of-work task
    // comes with it.
    void challenges_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("pow");
        QTest::newRow("math") << "math" << 501 << "math" << false;
        // math-pow reports a math question and carries the proof of work in a separate "pow"
        // object beside it.
        QTest::newRow("math with pow") << "math-pow" << 501 << "math" << true;
        QTest::newRow("slider") << "slider" << 502 << "slider" << false;
        QTest::newRow("pow") << "pow" << 502 << "pow" << true;
        // slider-pow reports its challenge as pow, so that object is the task.
        QTest::newRow("slider with pow") << "slider-pow" << 502 << "pow" << true;
    }

    void challenges()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        QFETCH(QString, type);
        QFETCH(bool, pow);
        Options o;
        o.challenge = QStringLiteral("always");
        o.challengeKind = kind;
        // Difficulty 3 is passed through unchanged, as checked below; it also means a random
        // solution fails the task at all but 1 in 4096 tries, which makes a wrong solution easy to
        // find.
        o.powDifficulty = 3;
        QVERIFY(startWith(o));
        const QString token = newUser();

        // "Went" is asked with a capital, and pending_word comes back as "went", the lower-cased
        // form.
        auto r = server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("Went")), token);
        QCOMPARE(r.code(), code);
        QJsonObject d = r.data();
        QCOMPARE(d.value(QStringLiteral("pending_word")).toString(), QStringLiteral("went"));
        const QJsonObject c = d.value(QStringLiteral("challenge")).toObject();
        QCOMPARE(c.value(QStringLiteral("type")).toString(), type);
        if (type == QLatin1String("math"))
            QVERIFY(answerOf(c.value(QStringLiteral("question")).toString()) > 0);
        if (kind.startsWith(QLatin1String("slider"))) {
            // The slider target lies between 20 and 280 with a tolerance of 12.
            QVERIFY(c.value(QStringLiteral("target_x")).toInt() >= 20);
            QVERIFY(c.value(QStringLiteral("target_x")).toInt() <= 280);
            QCOMPARE(c.value(QStringLiteral("tolerance")).toInt(), 12);
        }
        // For type pow the challenge itself is the task; for the other kinds any task sits under
        // data's "pow".
        const QJsonObject task = type == QLatin1String("pow") ? c : d.value(QStringLiteral("pow")).toObject();
        QCOMPARE(!task.isEmpty(), pow);

        if (!pow) {
            // Issuing the challenge grants nothing: until it is answered
            // (answersLiftTheBlock), the retry meets a challenge again.
            r = server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("went")), token);
            QCOMPARE(r.code(), code);
            return;
        }
        const QString nonce = task.value(QStringLiteral("nonce")).toString();
        const int difficulty = task.value(QStringLiteral("difficulty")).toInt();
        QCOMPARE(difficulty, 3);
        // The nonce is at least 16 characters.
        QVERIFY(nonce.size() >= 16);
        // Blocked until verified: the same task comes again.
        r = server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("went")), token);
        QCOMPARE(r.code(), code);
        const QJsonObject again = type == QLatin1String("pow")
            ? r.data().value(QStringLiteral("challenge")).toObject()
            : r.data().value(QStringLiteral("pow")).toObject();
        // The retry gets the same nonce, so a solution to the first task stays valid while the
        // account is blocked.
        QCOMPARE(again.value(QStringLiteral("nonce")).toString(), nonce);

        QString wrong;
        // Finds the smallest counter whose SHA-256 over the nonce followed by the decimal counter
        // does not start with three zero hex digits; for most nonces counter 0 already fails, so
        // the loop ends at once.
        for (int i = 0; wrong.isEmpty(); ++i) {
            const QByteArray hex
                = QCryptographicHash::hash(nonce.toUtf8() + QByteArray::number(i), QCryptographicHash::Sha256)
                      .toHex();
            if (!hex.startsWith("000"))
                wrong = QString::number(i);
        }
        const auto verify = [&](const QString& solution) {
            return server.post(QStringLiteral("/api/v1/challenge/verify"),
                               QJsonObject {{QStringLiteral("type"), QStringLiteral("pow")},
                                            {QStringLiteral("solution"), solution},
                                            {QStringLiteral("pending_word"), QStringLiteral("went")}},
                               token);
        };
        // The wrong solution is refused with 400 and the next lookup is still blocked.
        QCOMPARE(verify(wrong).code(), 400);
        QCOMPARE(server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("went")), token).code(), code);
        const QString solution = solvePow(nonce, difficulty);
        QCOMPARE(verify(solution).code(), 0);
        // A second use of the same solution is 409: one solution lifts one block.
        QCOMPARE(verify(solution).code(), 409); // one solution lifts one block
        r = server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("went")), token);
        QCOMPARE(r.code(), 0);
        QCOMPARE(r.data().value(QStringLiteral("word")).toString(), QStringLiteral("go"));
    }

    // An arithmetic answer or a slider position lifts the block only when it
    // is right, and each challenge takes one answer.
    void answersLiftTheBlock_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("answeredAs");
        QTest::addColumn<int>("offset"); // from the right answer
        QTest::addColumn<int>("verifyCode");
        QTest::newRow("right result") << "math"
                                      << "math" << 0 << 0;
        QTest::newRow("wrong result") << "math"
                                      << "math" << 1 << 400;
        QTest::newRow("slider on the gap") << "slider"
                                           << "slider" << 0 << 0;
        // With the target at 100, 88 lies exactly at the tolerance of 12 and passes, while 113 in
        // the next row lies 13 away and is refused.
        QTest::newRow("slider at the tolerance") << "slider"
                                                 << "slider" << -12 << 0;
        QTest::newRow("slider past the tolerance") << "slider"
                                                   << "slider" << 13 << 400;
        // A slider answer to a math question is 409, since there is no slider task to answer.
        QTest::newRow("slider answer to a question") << "math"
                                                     << "slider" << 0 << 409;
    }
    void answersLiftTheBlock()
    {
        QFETCH(QString, kind);
        QFETCH(QString, answeredAs);
        QFETCH(int, offset);
        QFETCH(int, verifyCode);
        Options o;
        o.challenge = QStringLiteral("always");
        o.challengeKind = kind;
        QVERIFY(startWith(o));
        const QString token = newUser();
        // The code of a blocked lookup: 501 for math, 502 for slider.
        const int challenged = kind == QLatin1String("math") ? 501 : 502;

        auto r = server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("went")), token);
        QCOMPARE(r.code(), challenged);
        const QJsonObject c = r.data().value(QStringLiteral("challenge")).toObject();
        // The right value is the question's result for math and target_x for the slider.
        const int right = kind == QLatin1String("math") ? answerOf(c.value(QStringLiteral("question")).toString())
                                                        : c.value(QStringLiteral("target_x")).toInt();
        QVERIFY(right > 0);
        const auto verify = [&](int value) {
            // Math answers travel in "answer", slider positions in "slider_x".
            const QString field
                = answeredAs == QLatin1String("math") ? QStringLiteral("answer") : QStringLiteral("slider_x");
            return server.post(QStringLiteral("/api/v1/challenge/verify"),
                               QJsonObject {{QStringLiteral("type"), answeredAs},
                                            {field, value},
                                            {QStringLiteral("pending_word"), QStringLiteral("went")}},
                               token);
        };
        r = verify(right + offset);
        QCOMPARE(r.code(), verifyCode);
        // One answer per challenge, right or wrong.
        QCOMPARE(verify(right).code(), 409);
        r = server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("went")), token);
        // A refused answer leaves the block in place, so the next lookup is challenged again.
        if (verifyCode != 0) {
            QCOMPARE(r.code(), challenged);
            return;
        }
        QCOMPARE(r.code(), 0);
        QCOMPARE(r.data().value(QStringLiteral("word")).toString(), QStringLiteral("go"));
    }

    // With the rate at 3 per minute, the fourth lookup in a row is challenged; a right answer
    // lifts it; a low confidence value is challenged even on a fresh account.
    void autoChallenge()
    {
        Options o;
        o.challenge = QStringLiteral("auto");
        o.challengeKind = QStringLiteral("math");
        o.challengeRate = 3;
        o.challengeMinConf = 0.2;
        QVERIFY(startWith(o));
        const QString token = newUser();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("go")), token).code(), 0);
        auto r = server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("go")), token);
        // The fourth lookup is over the rate and gets a math question.
        QCOMPARE(r.code(), 501);
        // Still over the rate, and nothing granted until the question is answered.
        QCOMPARE(server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("go")), token).code(), 501);
        // A further blocked lookup brings the question whose answer is sent next.
        r = server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("go")), token);
        const int answer = answerOf(
            r.data().value(QStringLiteral("challenge")).toObject().value(QStringLiteral("question")).toString());
        QCOMPARE(server
                     .post(QStringLiteral("/api/v1/challenge/verify"),
                           QJsonObject {{QStringLiteral("type"), QStringLiteral("math")},
                                        {QStringLiteral("answer"), answer}},
                           token)
                     .code(),
                 0);
        // After the right answer the lookup is served even though the rate is still exceeded.
        QCOMPARE(server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("go")), token).code(), 0);

        // A fresh account is far below the rate, yet human_conf 0.05 under the minimum of 0.2 is
        // challenged on its very first lookup.
        const QString other = newUser(QStringLiteral("bot@example.com"));
        QCOMPARE(server.post(QStringLiteral("/v2/lookup"), lookupBody(QStringLiteral("go"), 0.05), other).code(),
                 501);
    }
};

// Builds main, which runs every private slot in declaration order.
QTEST_MAIN(TestServerApi)
#include "tst_server_api.moc"
