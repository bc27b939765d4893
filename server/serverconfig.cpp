/*
 * Builds the server's ServerConfig from four layers in a fixed order: the struct's built-in
 * defaults, an INI config file, environment variables for the database and secrets, and then
 * command-line options, so each later layer overrides the earlier ones. Both the file and the
 * command line go through one static table that maps each option name to a setter, which stores
 * the value and reports whether it is valid. The data directory is settled before the config file
 * is read, because the default file lives inside it. The file also derives paths from dataDir and
 * narrows the data directory's permissions to the owner.
 */
#include "server/serverconfig.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>
#include <functional>

namespace server {
namespace {

// Read by defaultDataDir and also printed in serverUsage, so the usage text names the same
// variable the code reads.
const char* const kDataDirVariable = "LUMO_SERVER_DATA";
const QLatin1String kDataDirUnderHome(".local/share/lumo_server");

} // namespace

// A missing directory is created and the function returns with *tightened still 0, since nothing
// needs walking. An existing one is narrowed from the top down, and the walk stops at the first
// entry whose mode cannot be set, so entries after it keep their modes.
bool secureDataDir(const QString& dir, int* tightened, QString* error)
{
    // Both Owner and User flags are in the mask because permissions() reports the current user's
    // bits alongside the owner's. Any group or other bit falls outside the mask and gets removed.
    constexpr QFileDevice::Permissions kOwnerFile
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
    constexpr QFileDevice::Permissions kOwnerDir = kOwnerFile | QFileDevice::ExeOwner | QFileDevice::ExeUser;
    *tightened = 0;
    const QFileInfo top(dir);
    if (!top.exists()) {
        const QString parent = top.absolutePath();
        // mkpath creates the parents with the default mode. The directory itself is created with
        // the owner-only mode from the start, so it is never briefly open to others.
        if (!QDir().mkpath(parent) || !QDir().mkdir(top.absoluteFilePath(), kOwnerDir)) {
            *error = QStringLiteral("cannot create %1").arg(dir);
            return false;
        }
        return true;
    }
    // Only what others could read or write counts; the owner's bits stay.
    const auto narrow = [&](const QFileInfo& entry) {
        // Folders keep the owner's execute bit, which is needed to enter them, but files lose
        // every execute bit. For example, a file at 0755 becomes 0600 and a folder at 0755 becomes
        // 0700.
        const QFileDevice::Permissions allowed = entry.isDir() ? kOwnerDir : kOwnerFile;
        const QFileDevice::Permissions now = entry.permissions();
        // An entry already inside the mask is neither counted nor rewritten.
        if (!(now & ~allowed))
            return true;
        // The count is raised before the attempt, so an entry whose narrowing fails is still
        // counted.
        ++*tightened;
        if (QFile::setPermissions(entry.absoluteFilePath(), now & allowed))
            return true;
        *error = QStringLiteral("cannot narrow the mode of %1").arg(entry.absoluteFilePath());
        return false;
    };
    if (!narrow(top))
        return false;
    // Hidden and System make dotfiles and special files part of the walk. NoDotAndDotDot keeps the
    // walk from revisiting the folder itself or climbing to its parent.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        // Symlinks are skipped because setting a mode through a link acts on its target, which may
        // lie outside dir.
        if (!entry.isSymLink() && !narrow(entry))
            return false;
    }
    return true;
}

QString defaultDataDir()
{
    // An empty variable counts as unset and falls through to the folder under the home directory.
    const QByteArray env = qgetenv(kDataDirVariable);
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QDir::homePath() + QLatin1Char('/') + kDataDirUnderHome;
}

QString ServerConfig::sqlitePath() const
{
    // Strips the 7-character "sqlite:" prefix, so "sqlite:/srv/x.db" gives "/srv/x.db". Any other
    // value, PostgreSQL strings included, yields dataDir/lumo.db; callers check usesPostgres to
    // choose between them.
    if (database.startsWith(QLatin1String("sqlite:")))
        return database.mid(7);
    return dataDir + QStringLiteral("/lumo.db");
}

bool ServerConfig::usesPostgres() const
{
    // Recognises both URL schemes and libpq keyword strings, which are detected by "dbname=" or
    // "host=" anywhere in the value.
    return database.startsWith(QLatin1String("postgresql://")) || database.startsWith(QLatin1String("postgres://"))
        || database.contains(QLatin1String("dbname=")) || database.contains(QLatin1String("host="));
}

QString ServerConfig::resolvedOutboxDir() const
{
    // "none" is tested before emptiness because the two mean different things: no outbox at all
    // versus the default outbox under dataDir.
    if (outboxDir == QLatin1String("none"))
        return QString();
    if (outboxDir.isEmpty())
        return dataDir + QStringLiteral("/outbox");
    return outboxDir;
}

QString ServerConfig::diagnosticsKeyPath() const
{
    return dataDir + QStringLiteral("/diag_key.pem");
}

QString ServerConfig::codeSecretPath() const
{
    return dataDir + QStringLiteral("/code_secret");
}

QString ServerConfig::resolvedRootsFile() const
{
    return rootsFile.isEmpty() ? dataDir + QStringLiteral("/wordroot.txt") : rootsFile;
}

namespace {

using Setter = std::function<bool(ServerConfig&, const QString&)>;

// Both bounds are inclusive, and out is written only on success. With the port's range, "0" is
// accepted while "70000" or "8080x" fails and leaves the field as it was.
bool toInt(const QString& v, int lo, int hi, int& out)
{
    bool ok = false;
    const int n = v.toInt(&ok);
    if (!ok || n < lo || n > hi)
        return false;
    out = n;
    return true;
}

bool toBool(const QString& v, bool& out)
{
    // Matching is case-insensitive, so "Yes" and "OFF" are accepted. Any other word, such as "y",
    // fails and leaves out unchanged.
    const QString s = v.toLower();
    if (s == QLatin1String("1") || s == QLatin1String("true") || s == QLatin1String("yes")
        || s == QLatin1String("on")) {
        out = true;
        return true;
    }
    if (s == QLatin1String("0") || s == QLatin1String("false") || s == QLatin1String("no")
        || s == QLatin1String("off")) {
        out = false;
        return true;
    }
    return false;
}

const QHash<QString, Setter>& setters()
{
    // Built once on first use. Keys are the option names without "--" and double as the config
    // file's key names. String setters assign before validating, but a false return aborts
    // parsing, so the stored value is never relied on.
    static const QHash<QString, Setter> table = {
        {QStringLiteral("listen"),
         [](ServerConfig& c, const QString& v) {
             c.listenAddress = v;
             return !v.isEmpty();
         }},
        {QStringLiteral("port"), [](ServerConfig& c, const QString& v) { return toInt(v, 0, 65535, c.port); }},
        {QStringLiteral("data-dir"),
         [](ServerConfig& c, const QString& v) {
             c.dataDir = v;
             return !v.isEmpty();
         }},
        {QStringLiteral("database"),
         [](ServerConfig& c, const QString& v) {
             c.database = v;
             return true;
         }},
        {QStringLiteral("api-secret"),
         [](ServerConfig& c, const QString& v) {
             c.apiSecret = v;
             return true;
         }},
        {QStringLiteral("envelope-required"),
         [](ServerConfig& c, const QString& v) { return toBool(v, c.envelopeRequired); }},
        {QStringLiteral("threads"), [](ServerConfig& c, const QString& v) { return toInt(v, 1, 1024, c.threads); }},
        {QStringLiteral("max-body"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 256, 64 * 1024 * 1024, c.maxBodyBytes); }},
        {QStringLiteral("header-timeout"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 1, 3600, c.headerTimeoutSeconds); }},
        {QStringLiteral("idle-timeout"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 1, 86400, c.idleTimeoutSeconds); }},
        {QStringLiteral("connections-per-address"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 1, 100000, c.connectionsPerAddress); }},
        {QStringLiteral("smtp-host"),
         [](ServerConfig& c, const QString& v) {
             c.smtpHost = v;
             return true;
         }},
        {QStringLiteral("smtp-port"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 1, 65535, c.smtpPort); }},
        {QStringLiteral("smtp-user"),
         [](ServerConfig& c, const QString& v) {
             c.smtpUser = v;
             return true;
         }},
        {QStringLiteral("smtp-password"),
         [](ServerConfig& c, const QString& v) {
             c.smtpPassword = v;
             return true;
         }},
        {QStringLiteral("smtp-from"),
         [](ServerConfig& c, const QString& v) {
             c.smtpFrom = v;
             return !v.isEmpty();
         }},
        {QStringLiteral("smtp-starttls"),
         [](ServerConfig& c, const QString& v) { return toBool(v, c.smtpStartTls); }},
        {QStringLiteral("outbox"),
         [](ServerConfig& c, const QString& v) {
             c.outboxDir = v;
             return true;
         }},
        {QStringLiteral("mail-per-ip-per-hour"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 0, 1000000, c.mailPerIpPerHour); }},
        {QStringLiteral("challenge"),
         [](ServerConfig& c, const QString& v) {
             // Only these three exact, case-sensitive words are valid, so "Auto" is rejected.
             c.challengeMode = v;
             return v == QLatin1String("off") || v == QLatin1String("auto") || v == QLatin1String("always");
         }},
        {QStringLiteral("challenge-kind"),
         [](ServerConfig& c, const QString& v) {
             c.challengeKind = v;
             return QStringList {QStringLiteral("pow"), QStringLiteral("math"), QStringLiteral("math-pow"),
                                 QStringLiteral("slider"), QStringLiteral("slider-pow")}
                 .contains(v);
         }},
        {QStringLiteral("challenge-rate"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 1, 1000000, c.challengeRatePerMinute); }},
        {QStringLiteral("challenge-min-conf"),
         [](ServerConfig& c, const QString& v) {
             bool ok = false;
             // The value must parse as a number in the inclusive range 0 to 1.
             c.challengeMinHumanConf = v.toDouble(&ok);
             return ok && c.challengeMinHumanConf >= 0.0 && c.challengeMinHumanConf <= 1.0;
         }},
        {QStringLiteral("pow-difficulty"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 1, 8, c.powDifficulty); }},
        {QStringLiteral("challenge-pass"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 0, 86400 * 30, c.challengePassSeconds); }},
        {QStringLiteral("roots-file"),
         [](ServerConfig& c, const QString& v) {
             c.rootsFile = v;
             return !v.isEmpty();
         }},
        {QStringLiteral("session-days"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 1, 3650, c.sessionDays); }},
        {QStringLiteral("presence-window"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 10, 86400, c.presenceWindowSeconds); }},
        {QStringLiteral("diag-max-body"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 1024, 64 * 1024 * 1024, c.diagMaxBytes); }},
        {QStringLiteral("diag-keep"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 1, 100000, c.diagKeepPerUser); }},
        {QStringLiteral("diag-retention-days"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 1, 3650, c.diagRetentionDays); }},
        {QStringLiteral("pbkdf2-iterations"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 1000, 100000000, c.pbkdf2Iterations); }},
        {QStringLiteral("code-ttl"),
         [](ServerConfig& c, const QString& v) { return toInt(v, 10, 86400, c.codeTtlSeconds); }},
    };
    return table;
}

// Reports a key missing from the table separately from a value its setter rejects, so the message
// tells which was wrong.
bool apply(ServerConfig& cfg, const QString& key, const QString& value, QString* error)
{
    const auto it = setters().constFind(key);
    if (it == setters().constEnd()) {
        *error = QStringLiteral("unknown option: %1").arg(key);
        return false;
    }
    if (!(*it)(cfg, value)) {
        *error = QStringLiteral("bad value for %1").arg(key);
        return false;
    }
    return true;
}

bool applyFile(const QString& path, ServerConfig& cfg, QString* error)
{
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("config file not found: %1").arg(path);
        return false;
    }
    // INI keys inside a section come back from QSettings as "section/key" and so reach apply as
    // unknown options. Only keys outside any section match the table.
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        *error = QStringLiteral("config file unreadable: %1").arg(path);
        return false;
    }
    // Keys are applied in the order allKeys returns, and the first bad one stops the loop with the
    // file path prefixed to the message.
    const QStringList keys = ini.allKeys();
    for (const QString& key : keys) {
        if (!apply(cfg, key, ini.value(key).toString(), error)) {
            *error = path + QStringLiteral(": ") + *error;
            return false;
        }
    }
    return true;
}

} // namespace

bool parseServerOptions(const QStringList& args, ServerConfig& cfg, QStringList* positional, QString* error)
{
    // First pass: the options, kept in order; the config file is applied
    // before them so that the command line wins.
    QList<QPair<QString, QString>> given;
    QString configFile;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Anything not starting with "--" is positional, including single-dash words such as "-v".
        if (!a.startsWith(QLatin1String("--"))) {
            positional->append(a);
            continue;
        }
        // Accepts both "--port=8443" and "--port 8443". The "=" form allows an empty value
        // ("--outbox="), while the other form always takes the next argument, even one beginning
        // with "--".
        QString key = a.mid(2), value;
        const int eq = key.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            value = key.mid(eq + 1);
            key = key.left(eq);
        } else {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("option --%1 needs a value").arg(key);
                return false;
            }
            value = args.at(++i);
        }
        // --config is kept out of the options list because the setter table has no entry for it.
        // If it is given twice, the last one wins.
        if (key == QLatin1String("config"))
            configFile = value;
        else
            given.append({key, value});
    }

    cfg.dataDir = defaultDataDir();
    // The last --data-dir wins here, matching the order in which the options are applied at the
    // end.
    for (const auto& kv : given) // the data dir decides where the default config file lives
        if (kv.first == QLatin1String("data-dir"))
            cfg.dataDir = kv.second;
    // The default file is used only when it exists, whereas a file named with --config must exist
    // or applyFile fails.
    if (configFile.isEmpty() && QFileInfo::exists(cfg.dataDir + QStringLiteral("/server.conf")))
        configFile = cfg.dataDir + QStringLiteral("/server.conf");
    if (!configFile.isEmpty() && !applyFile(configFile, cfg, error))
        return false;

    // Environment values override the config file but not the command line, which is applied after
    // them.
    const QByteArray secret = qgetenv("LUMO10K_API_SECRET");
    if (!secret.isEmpty())
        cfg.apiSecret = QString::fromUtf8(secret);
    const QByteArray smtpPass = qgetenv("LUMO_SMTP_PASSWORD");
    if (!smtpPass.isEmpty())
        cfg.smtpPassword = QString::fromUtf8(smtpPass);
    const QByteArray db = qgetenv("LUMO_SERVER_DATABASE");
    if (!db.isEmpty())
        cfg.database = QString::fromUtf8(db);

    // Applies every option in command-line order, data-dir included, so a repeated option ends
    // with its last value.
    for (const auto& kv : given)
        if (!apply(cfg, kv.first, kv.second, error))
            return false;
    return true;
}

QString serverUsage()
{
    // %1 is filled with the default port, %2 with the environment variable's name and %3 with the
    // folder under the home directory, so the text stays in step with the constants.
    return QStringLiteral(
               "usage: lumo_server [serve] [options]\n"
               "       lumo_server import FILE.csv [options]   import ECDICT-format CSV\n"
               "       lumo_server cert [options]              create the certificate if needed, print its "
               "SHA-256\n"
               "       lumo_server cert --public-key [options] the diagnostics public key (512 hex digits) "
               "instead\n"
               "       lumo_server diagnostics EMAIL [COUNT] [options]  print the account's last COUNT (5) "
               "uploaded "
               "logs in clear text\n"
               "       lumo_server roots-report [options]      agreement, coverage and false splits of the root "
               "rows\n"
               "       lumo_server publish VERSION DIR [--storage-url URL] [options]  offer the files below DIR as "
               "the program's version VERSION\n"
               "options (also as keys of the config file, --config FILE, default DATA/server.conf):\n"
               "  --listen ADDR (127.0.0.1)   --port N (%1)   --data-dir DIR ($%2 or ~/%3)\n"
               "  --database sqlite:PATH | postgresql://… | 'host=… dbname=…'   (default SQLite DATA/lumo.db; env "
               "LUMO_SERVER_DATABASE)\n"
               "  --api-secret TEXT (env LUMO10K_API_SECRET; empty: no envelope)   --envelope-required BOOL\n"
               "  --threads N (16)   --max-body BYTES (65536)\n"
               "  --header-timeout SECONDS (10)   --idle-timeout SECONDS (30)   --connections-per-address N (64)\n"
               "  --smtp-host H --smtp-port N --smtp-user U --smtp-password P (env LUMO_SMTP_PASSWORD) --smtp-from "
               "A --smtp-starttls BOOL\n"
               "  --outbox DIR|none (DATA/outbox)   --mail-per-ip-per-hour N (30, 0 = no limit)\n"
               "  --challenge off|auto|always (auto)   --challenge-kind pow|math|math-pow|slider|slider-pow (pow)\n"
               "  --challenge-rate LOOKUPS_PER_MINUTE (120)   --challenge-min-conf X (0.05)   --pow-difficulty N "
               "(4)\n"
               "  --challenge-pass SECONDS (600)   --session-days N (30)   --pbkdf2-iterations N (600000)   "
               "--code-ttl SECONDS (1800)\n"
               "  --roots-file PATH (DATA/wordroot.txt: the root file whose example words back the root and affix "
               "rows)\n"
               "  --presence-window SECONDS (900)   --diag-max-body BYTES (4194304)   --diag-keep N (50)   "
               "--diag-retention-days N (30)\n")
        .arg(protocol::kDefaultPort)
        .arg(QLatin1String(kDataDirVariable), kDataDirUnderHome);
}

} // namespace server
