// lumo_server: the reference dictionary server of Lumo10k.
#include "platform/quitsignals.h"
#include "server/api/api.h"
#include "server/api/diagnostics.h"
#include "server/http/httpserver.h"
#include "server/http/tlscert.h"
#include "server/import/csvimport.h"
#include "server/roots/rootsreport.h"
#include "server/roots/wordparts.h"
#include "server/serverconfig.h"
#include "server/servercrypto.h"
#include "server/store/store.h"
#include "server/update/publish.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

using namespace server;

namespace {

// Writes one line to standard output and flushes at once, so its lines keep their order with the
// raw fwrite output in runDiagnostics.
void out(const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Writes one line to standard error with the program prefix, flushed at once.
void err(const QString& line)
{
    std::fputs(("lumo_server: " + line).toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Imports each file in turn into one opened store and reports its counts. Returns 2 when no file
// is given, and 1 at the first failed open or import, by which time the rows of earlier files have
// already been passed to the store.
int runImport(const ServerConfig& cfg, const QStringList& files)
{
    if (files.isEmpty()) {
        err(QStringLiteral("import needs a CSV file"));
        return 2;
    }
    std::unique_ptr<Store> store = makeStore(cfg);
    QString error;
    if (!store->open(&error)) {
        err(error);
        return 1;
    }
    for (const QString& file : files) {
        QElapsedTimer t;
        t.start();
        // The callback runs after each accepted batch, so a line is printed only when the row
        // count at that moment is an exact multiple of 100000.
        const ImportResult r = importEcdictCsv(file, *store, [](qint64 rows) {
            if (rows % 100000 == 0)
                std::fprintf(stderr, "lumo_server: %lld rows\n", static_cast<long long>(rows));
        });
        if (!r.ok) {
            err(r.error);
            return 1;
        }
        // Elapsed time in seconds with one decimal: 12340 ms prints 12.3.
        out(QStringLiteral("imported %1: %2 rows, %3 entries, %4 inflection links, %5 skipped, %6 s (%7)")
                .arg(file)
                .arg(r.rows)
                .arg(r.words)
                .arg(r.links)
                .arg(r.skipped)
                .arg(t.elapsed() / 1000.0, 0, 'f', 1)
                .arg(store->engineName()));
    }
    out(QStringLiteral("words in store: %1").arg(store->wordCount()));
    return 0;
}

// The word-part table, before anything is served: a malformed root file
// stops the server rather than leaving it with part of its lists.
bool loadRoots(ServerConfig& cfg)
{
    // A non-empty note is printed but does not stop the caller.
    QString error, note;
    cfg.wordParts = server::loadWordParts(cfg.resolvedRootsFile(), &error, &note);
    if (!cfg.wordParts) {
        err(QStringLiteral("word roots: %1").arg(error));
        return false;
    }
    if (!note.isEmpty())
        err(QStringLiteral("word roots: %1").arg(note));
    return true;
}

// Loads the word-part table and the store, prints their sizes, and then prints the splitter's
// quality figures for the 5000 most frequent words. Returns 1 when either cannot be loaded.
int runRootsReport(ServerConfig& cfg)
{
    constexpr int kFrequentWords = 5000;
    if (!loadRoots(cfg))
        return 1;
    std::unique_ptr<Store> store = makeStore(cfg);
    QString error;
    if (!store->open(&error)) {
        err(error);
        return 1;
    }
    const server::WordPartTable& parts = *cfg.wordParts;
    out(QStringLiteral(
            "word parts: %1 with our glosses; root file %2: %3 listed words (%4 entries without a gloss, "
            "not used); dictionary: %5 words (%6)")
            .arg(parts.parts().size())
            .arg(parts.hasExamples() ? cfg.resolvedRootsFile() : QStringLiteral("absent"))
            .arg(parts.exampleCount())
            .arg(parts.unglossedEntries())
            .arg(store->wordCount())
            .arg(store->engineName()));
    // Ranked keys include phrases and abbreviations; the report keeps words.
    const QStringList frequent = store->frequentKeys(kFrequentWords * 3);
    const server::HeadwordLookup headwords = server::storeHeadwords(*store);
    const server::RootsFigures figures
        = server::measureRoots(parts, headwords, frequent, kFrequentWords, server::builtinFalseSplits());
    for (const QString& line : server::rootsReportLines(figures, kFrequentWords))
        out(line);
    // With a root file loaded, the figures are measured again on the table without its listed
    // words and with no false-split list; a zero denominator prints 0.0.
    if (parts.hasExamples()) {
        const server::WordPartTable unlisted = parts.unlisted();
        const server::RootsFigures fallback
            = server::measureRoots(unlisted, headwords, frequent, kFrequentWords, {});
        out(QStringLiteral("from headwords alone (no root file): agreement %1 %, coverage %2 %")
                .arg(fallback.examples ? 100.0 * fallback.examplesAgreeing / fallback.examples : 0.0, 0, 'f', 1)
                .arg(fallback.withAffix ? 100.0 * fallback.covered / fallback.withAffix : 0.0, 0, 'f', 1));
    }
    return 0;
}

// The operator's view of an account's uploaded logs, oldest of the last
// `count` first, each under a header line.
int runDiagnostics(const ServerConfig& cfg, const QStringList& positional)
{
    bool countOk = true;
    // The count defaults to 5. A second positional must be a positive integer, and more than two
    // positionals are refused with 2.
    const int count = positional.size() > 1 ? positional.at(1).toInt(&countOk) : 5;
    if (positional.isEmpty() || positional.size() > 2 || !countOk || count <= 0) {
        err(QStringLiteral("diagnostics needs an account e-mail and optionally how many uploads"));
        return 2;
    }
    std::unique_ptr<Store> store = makeStore(cfg);
    QString error;
    if (!store->open(&error)) {
        err(error);
        return 1;
    }
    // The account is looked up by the trimmed, lower-cased address; the error message shows the
    // address as typed.
    const std::optional<UserRecord> user = store->userByEmail(positional.first().trimmed().toLower());
    if (!user) {
        err(QStringLiteral("no account %1").arg(positional.first()));
        return 1;
    }
    const QList<DiagUpload> uploads = store->diagUploads(user->id, count);
    if (uploads.isEmpty())
        out(QStringLiteral("no uploads from %1").arg(user->email));
    for (const DiagUpload& u : uploads) {
        // The multi-argument arg fills %2 to %4 in one pass, so a % in the address or version is
        // not taken as a placeholder.
        out(QStringLiteral("=== upload %1 from %2, %3, client %4, %5 bytes ===")
                .arg(u.id)
                .arg(user->email, QDateTime::fromMSecsSinceEpoch(u.receivedAt, Qt::UTC).toString(Qt::ISODate),
                     u.clientVersion)
                .arg(u.log.size()));
        std::fwrite(u.log.constData(), 1, size_t(u.log.size()), stdout);
        // A log without a final line break gets one, so the next header starts on its own line.
        if (!u.log.endsWith('\n'))
            std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    return 0;
}

// Offers the files of a folder as a new version of the program; running
// servers answer with it from the next check on.
int runPublish(const ServerConfig& cfg, const QStringList& positional, const QString& storageUrl)
{
    // Takes exactly a version and a folder; storageUrl is empty unless main took a --storage-url
    // value.
    if (positional.size() != 2) {
        err(QStringLiteral("publish needs a version and a folder"));
        return 2;
    }
    const PublishResult r = publishVersion(cfg.dataDir, positional.at(0), positional.at(1), storageUrl);
    if (!r.ok) {
        err(r.error);
        return 1;
    }
    out(QStringLiteral("published %1: %2 files, %3 bytes").arg(positional.at(0)).arg(r.files).arg(r.bytes));
    return 0;
}

// Opens the store, binds the port, and prints the certificate fingerprint and setup. It then
// serves until a quit signal arrives or the socket fails, and returns 1 if the store cannot open
// or the bind fails.
int runServe(const ServerConfig& cfg)
{
    // Termination signals are taken by one waiting thread rather than an
    // asynchronous handler, so stopping the server runs in normal context.
    platform::blockQuitSignals();

    std::unique_ptr<Store> store = makeStore(cfg);
    QString error;
    if (!store->open(&error)) {
        err(error);
        return 1;
    }
    Api api(cfg, *store);
    HttpServer http(cfg, api);
    // bind returns the port in use, or a negative value with error set.
    const int port = http.bind(&error);
    if (port < 0) {
        err(error);
        return 1;
    }
    const qint64 words = store->wordCount();
    // An empty dictionary only draws a warning; the server still starts.
    if (words == 0)
        err(QStringLiteral("the dictionary is empty: run `lumo_server import FILE.csv`"));
    out(QStringLiteral("lumo_server: certificate SHA-256 fingerprint %1")
            .arg(certificateFingerprint(cfg.dataDir + QStringLiteral("/cert.pem"))));
    // Mail shows the SMTP host if one is set, else the outbox folder, else not configured.
    out(QStringLiteral("lumo_server: data %1, %2 store, %3 words, mail %4")
            .arg(cfg.dataDir, store->engineName())
            .arg(words)
            .arg(cfg.smtpHost.isEmpty() ? (cfg.resolvedOutboxDir().isEmpty() ? QStringLiteral("not configured")
                                                                             : cfg.resolvedOutboxDir())
                                        : cfg.smtpHost));
    out(QStringLiteral("lumo_server: listening on https://%1:%2").arg(cfg.listenAddress).arg(port));

    {
        // run() also returns when the listening socket fails; the waiter
        // then ends with its scope.
        const platform::QuitSignalWaiter quit([&http] { http.stop(); });
        http.run();
    }
    out(QStringLiteral("lumo_server: stopped"));
    return 0;
}

} // namespace

// Picks the command from the first argument and takes out the options that only one command uses.
// It then parses the rest, secures the data folder and dispatches. Exit codes are 0 for success, 1
// for failure and 2 for a usage error.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString command = QStringLiteral("serve");
    // With no arguments, or when the first argument is an option, the command stays serve.
    if (!args.isEmpty() && !args.first().startsWith(QLatin1String("--")))
        command = args.takeFirst();
    // The one option without a value.
    const bool publicKey = command == QLatin1String("cert") && args.removeAll(QStringLiteral("--public-key")) > 0;
    QString storageUrl;
    // --storage-url and its value are taken out only for publish; when it has no value it stays in
    // args for parseServerOptions.
    const qsizetype storageAt
        = command == QLatin1String("publish") ? args.indexOf(QStringLiteral("--storage-url")) : -1;
    if (storageAt >= 0 && storageAt + 1 < args.size()) {
        storageUrl = args.at(storageAt + 1);
        args.remove(storageAt, 2);
    }
    // --help anywhere wins over any command, before options are checked.
    if (command == QLatin1String("help") || args.contains(QStringLiteral("--help"))) {
        out(serverUsage());
        return 0;
    }
    ServerConfig cfg;
    QStringList positional;
    QString error;
    if (!parseServerOptions(args, cfg, &positional, &error)) {
        err(error);
        std::fputs(serverUsage().toLocal8Bit().constData(), stderr);
        return 2;
    }
    // The data folder is made absolute before its permissions are tightened and before any path is
    // derived from it.
    cfg.dataDir = QDir(cfg.dataDir).absolutePath();
    int tightened = 0;
    if (!secureDataDir(cfg.dataDir, &tightened, &error)) {
        err(error);
        return 1;
    }
    if (tightened > 0)
        err(QStringLiteral("%1: narrowed %2 folders and files that others could read to owner-only")
                .arg(cfg.dataDir)
                .arg(tightened));
    // These commands return before the certificate and diagnostics key are made, so running them
    // creates neither.
    if (command == QLatin1String("import"))
        return runImport(cfg, positional);
    // roots-report with positional arguments falls through and ends as an unknown command, after
    // the certificate and key checks.
    if (command == QLatin1String("roots-report") && positional.isEmpty())
        return runRootsReport(cfg);
    if (command == QLatin1String("diagnostics"))
        return runDiagnostics(cfg, positional);
    if (command == QLatin1String("publish"))
        return runPublish(cfg, positional, storageUrl);
    // Both cert and serve need the certificate and the diagnostics key, which are made here when
    // missing.
    if (!ensureServerCertificate(cfg.dataDir, &error)
        || !server::ensureDiagnosticsKey(cfg.diagnosticsKeyPath(), &error)) {
        err(error);
        return 1;
    }
    if (command == QLatin1String("cert")) {
        out(publicKey ? server::diagnosticsPublicKeyHex(cfg.diagnosticsKeyPath())
                      : certificateFingerprint(cfg.dataDir + QStringLiteral("/cert.pem")));
        return 0;
    }
    // Any other command, or serve with positional arguments, is a usage error.
    if (command != QLatin1String("serve") || !positional.isEmpty()) {
        err(QStringLiteral("unknown command: %1").arg(command));
        std::fputs(serverUsage().toLocal8Bit().constData(), stderr);
        return 2;
    }
    if (!loadRoots(cfg))
        return 1;
    // The secret is loaded or made before serving; an empty result means failure.
    if (servercrypto::loadOrCreateSecret(cfg.codeSecretPath(), servercrypto::kSecretBytes, &error).isEmpty()) {
        err(error);
        return 1;
    }
    return runServe(cfg);
}
