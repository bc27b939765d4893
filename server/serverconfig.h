#pragma once
#include <QString>
#include <QStringList>
#include <memory>

#include "protocol/endpoints.h"

namespace server {

class WordPartTable;

// Everything the server reads at start. Values come from the built-in
// defaults, then the config file (INI, keys as the option names), then the
// environment for the secrets, then the command line.
struct ServerConfig {
    QString listenAddress = QStringLiteral("127.0.0.1");
    int port = protocol::kDefaultPort;
    QString dataDir; // holds cert.pem, key.pem, the SQLite file, outbox/
    QString database; // empty: SQLite in dataDir; "postgresql://…" or "host=… dbname=…": PostgreSQL
    QString apiSecret; // envelope secret; empty: no envelope
    bool envelopeRequired = false; // refuse plain bodies on the lookup side
    int threads = 16;
    int maxBodyBytes = 64 * 1024;
    // Slow or greedy clients: the TLS handshake and the first request's
    // headers must arrive within headerTimeoutSeconds, a kept-alive
    // connection's next request within idleTimeoutSeconds; one address holds
    // at most connectionsPerAddress connections.
    int headerTimeoutSeconds = 10;
    int idleTimeoutSeconds = 30;
    int connectionsPerAddress = 64;

    // Mail: an SMTP relay when smtpHost is set, else the outbox directory.
    QString smtpHost;
    int smtpPort = 587;
    QString smtpUser;
    QString smtpPassword;
    QString smtpFrom = QStringLiteral("lumo-server@localhost");
    bool smtpStartTls = true;
    QString outboxDir; // empty: dataDir/outbox; "none": no outbox
    int mailPerIpPerHour = 30;

    // Challenges: "off", "auto" (rate and human_conf) or "always" (every
    // lookup outside a pass), issuing challengeKind.
    QString challengeMode = QStringLiteral("auto");
    // pow (502 type pow), math (501), math-pow (501 with pow), slider (502),
    // slider-pow (502 type pow with the slider's target and tolerance).
    QString challengeKind = QStringLiteral("pow");
    int challengeRatePerMinute = 120;
    double challengeMinHumanConf = 0.05;
    int powDifficulty = 4;
    int challengePassSeconds = 600;

    // The root file (JSON) whose example words justify root and affix rows;
    // empty: DATA/wordroot.txt. Loaded at start into wordParts.
    QString rootsFile;
    std::shared_ptr<const server::WordPartTable> wordParts;

    int sessionDays = 30;
    // A session counts as online this long after its last request; the
    // client's heartbeat comes every ten minutes.
    int presenceWindowSeconds = 900;
    // Diagnostics uploads: the largest body taken (refused from its declared
    // length before it is read), and how many and how old uploads each
    // account keeps.
    int diagMaxBytes = 4 * 1024 * 1024;
    int diagKeepPerUser = 50;
    int diagRetentionDays = 30;
    int pbkdf2Iterations = 600000;
    int codeTtlSeconds = 1800;

    QString sqlitePath() const;
    bool usesPostgres() const;
    QString resolvedOutboxDir() const; // empty when mail has nowhere to go but SMTP
    QString resolvedRootsFile() const;
    QString diagnosticsKeyPath() const; // DATA/diag_key.pem
    QString codeSecretPath() const; // DATA/code_secret: the key of stored e-mail codes
};

// $LUMO_SERVER_DATA, else the built-in folder under the home directory.
QString defaultDataDir();

// Makes `dir` readable by the owner only: created 0700 when missing, and an
// existing one, its folders and files narrowed to 0700 and 0600. *tightened
// counts the entries whose mode was looser; false with *error when `dir`
// cannot be created or a mode cannot be set.
bool secureDataDir(const QString& dir, int* tightened, QString* error);

// Parses argv (after the subcommand has been removed) into cfg. Returns false
// with a message in *error for unknown options or bad values.
bool parseServerOptions(const QStringList& args, ServerConfig& cfg, QStringList* positional, QString* error);
QString serverUsage();

} // namespace server
