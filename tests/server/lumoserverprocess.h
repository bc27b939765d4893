#pragma once
// LumoServerProcess: a real lumo_server on 127.0.0.1 for tests.
//
// start() copies the pinned certificate and key (the pair whose fingerprint
// the client build pins) and the diagnostics key diag_key.pem (whose modulus
// the client build bakes in), all from the configure-time directory
// LUMO_SERVER_CERT_DIR, into a fresh temporary data directory, imports a
// small fixture vocabulary, starts build/bin/lumo_server on a free port and
// waits until it listens. baseUrl() is then "https://127.0.0.1:PORT".
// Mail goes to the outbox of that data directory; lastMailCode() reads the
// newest code sent to an address. Challenge policy, envelope secret and
// engine are options of start(); restart() applies new options to the same
// data. stop() (or the destructor) ends the process.
//
// Typical use in a Qt Test:
//     LumoServerProcess server;
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     const QString token = server.createUser("a@example.com", "secret123");
//     client.setServerUrl(server.baseUrl()); client.setToken(token);
//
// PostgreSQL: Options::database = LumoServerProcess::postgresFromEnv()
// (empty when LUMO_TEST_PG is unset: skip then); every start() with it uses
// a schema of its own, so runs never see each other's rows.
//
// The fixture (tests/server/fixture.csv) holds, among others: go/went/gone,
// study/studies, find/found, be/was, child/children, NASA, inspect,
// spectator, happy/unhappy/happiness, colour. Options::fixtureCsv replaces it.
// The data directory also gets a small root file as wordroot.txt
// (tests/server/wordroot-fixture.json); Options::rootsFile replaces it.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// What a client computes for the server's challenges: the result of a
// question ("12 + 7 = ?", "23 × 4 = ?"; -1 for any other text), and a
// proof-of-work solution (empty when none is found).
int answerOf(const QString& question);
QString solvePow(const QString& nonce, int difficulty);

// Options of LumoServerProcess::start().
struct LumoServerOptions {
    QString database; // empty: SQLite in the data dir; else a PostgreSQL connection string
    QString apiSecret; // envelope secret (LUMO10K_API_SECRET of the client); empty: none
    bool envelopeRequired = false;
    // true: none of the five challenge options below is passed, so the
    // server runs on its own defaults, as a new user meets it (extraArgs may
    // still set one of them).
    bool serverChallengeDefaults = false;
    QString challenge = QStringLiteral("off"); // off | auto | always
    QString challengeKind = QStringLiteral("pow"); // pow | math | math-pow | slider | slider-pow
    int challengeRate = 120; // lookups per minute per account before "auto" challenges
    double challengeMinConf = 0.05;
    int challengePassSeconds = 600;
    int powDifficulty = 2; // leading zero hex digits; small keeps tests fast
    int pbkdf2Iterations = 1000; // test speed; the server's default is 600000
    int mailPerIpPerHour = 0; // 0: no per-address-of-sender limit
    bool outbox = true; // false: no mail route ("mail service not configured")
    QString fixtureCsv; // empty: tests/server/fixture.csv
    QString rootsFile; // placed as DATA/wordroot.txt; empty: the fixture; "none": no root file
    QStringList extraArgs;
};

class LumoServerProcess {
public:
    using Options = LumoServerOptions;

    struct Reply {
        int httpStatus = 0; // 0 on transport failure
        QByteArray body; // opened when the reply came sealed
        QJsonObject json; // empty when the body is not a JSON object
        bool sealed = false; // the reply carried "X-Encrypted: 1"
        QString transportError;
        int code() const { return json.value(QStringLiteral("code")).toInt(-1); }
        QString message() const { return json.value(QStringLiteral("message")).toString(); }
        QJsonObject data() const { return json.value(QStringLiteral("data")).toObject(); }
    };

    LumoServerProcess();
    ~LumoServerProcess();
    LumoServerProcess(const LumoServerProcess&) = delete;
    LumoServerProcess& operator=(const LumoServerProcess&) = delete;

    bool start(const Options& options = Options());
    bool restart(const Options& options); // same data directory and database
    void stop();
    bool isRunning() const;
    qint64 processId() const; // 0 when not running

    QString baseUrl() const;
    quint16 port() const { return m_port; }
    QString dataDir() const;
    QString outboxDir() const;
    QString errorString() const { return m_error; }
    QString log() const { return m_log; } // everything the server printed
    const Options& options() const { return m_options; }

    // Fingerprint of the pinned certificate (64 upper-case hex digits).
    static QString pinnedFingerprint();
    static QString pinnedCertDir();
    static QString serverBinary();
    // The client's envelope: AES-256-GCM under SHA-256(secret), nonce |
    // ciphertext | tag; open() gives empty bytes when it fails.
    static QByteArray seal(const QByteArray& plain, const QString& secret);
    static QByteArray open(const QByteArray& sealed, const QString& secret);
    // LUMO_TEST_PG, or empty when unset.
    static QString postgresFromEnv();

    // Newest 6-digit code in the outbox for that address; empty when none.
    QString lastMailCode(const QString& email) const;
    int mailCount(const QString& email) const;

    // Registers through register-code, the outbox and register; returns the
    // session token, or empty with errorString() set.
    QString createUser(const QString& email, const QString& password);
    // clientType: sent as "client_type" when not empty (a phone is "mobile").
    QString login(const QString& email, const QString& password, const QString& clientType = QString());

    // Runs `lumo_server ARGS` on this server's data and store; its standard
    // output, and *exitCode (-1 when it did not finish within 30 s).
    QByteArray command(const QStringList& args, int* exitCode = nullptr) const;

    // Blocking HTTPS request with the pinned certificate; a JSON body is
    // posted (sealed when `seal` and the options carry a secret), no body is
    // a GET. The headers are those the client sends.
    Reply request(const QString& path, const QJsonObject* body = nullptr, const QString& token = QString(),
                  bool seal = false);
    Reply post(const QString& path, const QJsonObject& body, const QString& token = QString(), bool seal = false)
    {
        return request(path, &body, token, seal);
    }
    Reply get(const QString& path, const QString& token = QString()) { return request(path, nullptr, token); }
    // Raw body and headers, for malformed input.
    Reply raw(const QByteArray& method, const QString& path, const QByteArray& body,
              const QHash<QByteArray, QByteArray>& headers = {});

private:
    bool launch();
    QStringList serverArgs() const;

    Options m_options;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_database;
    quint16 m_port = 0;
    QString m_error;
    QString m_log;
};
