// From publish to staged: `lumo_server publish` of the program tree as a new
// version, then AppUpdater's check, download, verification and staging from
// a real lumo_server over pinned TLS; set against curl fetching the same
// files over the same TLS in one run (connection kept).
//   bench_update BIN_DIR [--rounds N]
// BIN_DIR holds the program tree that is published (Lumo10k, lumo_updater,
// the runtime library, models/).
#include "tests/server/lumoserverprocess.h"
#include "update/appupdater.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Pumps the event loop in slices of up to 5 ms until the condition holds or the timeout passes,
// then returns a final check of the condition.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Returns the upper middle element of a sorted copy, or -1 when no round was timed.
qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// The program files of the build tree (no logs, no state).
QStringList programTree(const QString& binDir)
{
    QStringList files;
    for (const QString& name :
         {QStringLiteral("Lumo10k"), QStringLiteral("lumo_updater"), QStringLiteral("libonnxruntime.so.1")})
        if (QFileInfo(binDir + QLatin1Char('/') + name).isFile())
            files << name;
    QDirIterator it(binDir + QStringLiteral("/models"), QDir::Files);
    while (it.hasNext())
        files << QStringLiteral("models/") + it.next().section(QLatin1Char('/'), -1);
    return files;
}

// Creates each target's parent folders and removes any old copy first, since QFile::copy does not
// overwrite. The first failed copy ends the walk with false.
bool copyTree(const QString& from, const QString& to, const QStringList& files)
{
    for (const QString& rel : files) {
        QDir().mkpath(QFileInfo(to + QLatin1Char('/') + rel).absolutePath());
        QFile::remove(to + QLatin1Char('/') + rel);
        if (!QFile::copy(from + QLatin1Char('/') + rel, to + QLatin1Char('/') + rel))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int rounds = 3;
    // --rounds may appear anywhere. It is taken out together with its value, so exactly one
    // argument, BIN_DIR, must remain; values below 1 become 1.
    if (const qsizetype at = args.indexOf(QStringLiteral("--rounds")); at >= 0 && at + 1 < args.size()) {
        rounds = qMax(1, args.at(at + 1).toInt());
        args.remove(at, 2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_update BIN_DIR [--rounds N]\n");
        return 2;
    }
    const QString binDir = QDir(args.first()).absolutePath();
    const QStringList files = programTree(binDir);
    LumoServerProcess server;
    if (!server.start()) {
        std::fprintf(stderr, "server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("source"));
    // Publishing happens from this copy, so the bytes appended to Lumo10k below never touch
    // BIN_DIR, which stays the installed state for the one-file pass.
    if (!copyTree(binDir, source, files))
        return 1;
    qint64 setBytes = 0;
    for (const QString& rel : files)
        setBytes += QFileInfo(source + QLatin1Char('/') + rel).size();
    std::printf("program tree: %lld files, %.1f MB (machine shared with other builds; figures are indicative)\n",
                static_cast<long long>(files.size()), setBytes / 1e6);

    // Versions start at 2.1.2, above the installed 2.1.1. The count keeps going across both
    // passes, so every publish is a new version.
    int patch = 2;
    for (const bool oneFile : {true, false}) {
        std::vector<qint64> publishMs, stagedMs, curlMs, scanMs;
        qint64 bytes = 0;
        int fetched = 0;
        for (int round = 0; round < rounds; ++round) {
            // The new version differs from the installed one in Lumo10k only,
            // or the installed folder holds nothing of it (the whole set travels).
            QFile program(source + QStringLiteral("/Lumo10k"));
            // Each round adds one more byte, so Lumo10k in the source grows by one byte per round
            // across both passes.
            program.open(QIODevice::Append);
            program.write("v");
            program.close();
            const QString version = QStringLiteral("2.1.%1").arg(patch++);
            // Each round gets a fresh install folder, so nothing staged in an earlier round is
            // left.
            QTemporaryDir installDir;
            const update::UpdatePaths paths {installDir.filePath(QStringLiteral("app")),
                                             installDir.filePath(QStringLiteral("data"))};
            QDir().mkpath(paths.appDir);
            if (oneFile)
                copyTree(binDir, paths.appDir, files);

            QElapsedTimer t;
            t.start();
            int code = -1;
            // Publish time covers the whole server command. A non-zero exit code ends the run with
            // 1.
            server.command({QStringLiteral("publish"), version, source}, &code);
            publishMs.push_back(t.elapsed());
            if (code != 0)
                return 1;

            AppUpdater updater;
            updater.setPaths(paths);
            updater.setInstalledVersion(QStringLiteral("2.1.1"));
            updater.setServerUrl(server.baseUrl());
            bool staged = false;
            QObject::connect(&updater, &AppUpdater::updateStaged, [&] { staged = true; });
            t.restart();
            // Starts a check at once. The timed span ends when updateStaged fires, with up to 300
            // s allowed.
            updater.onCheckTick();
            if (!waitFor([&] { return staged; }, 300000)) {
                std::fprintf(stderr, "not staged\n");
                return 1;
            }
            stagedMs.push_back(t.elapsed());
            update::PendingUpdate pending;
            QString error;
            update::readPending(paths, &pending, &error);
            // Holds the number of files the staged update lists; only the last round's count is
            // printed.
            fetched = pending.files.size();

            // The share of the local digest scan (the whole installed tree is read).
            t.restart();
            // The timed span also includes fetching the manifest from the server.
            update::scanManifest(
                server.get(QStringLiteral("/api/v1/update/info")).data().value(QStringLiteral("files")).toArray(),
                paths.appDir);
            scanMs.push_back(t.elapsed());

            // curl: the same files, from the same server, over one TLS connection.
            const QJsonArray manifest
                = server.get(QStringLiteral("/api/v1/update/info")).data().value(QStringLiteral("files")).toArray();
            QStringList curlArgs {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--cacert"),
                                  LumoServerProcess::pinnedCertDir() + QStringLiteral("/cert.pem")};
            bytes = 0;
            // Only manifest entries whose path matches a staged file's target are fetched, and
            // their manifest sizes are summed, so curl moves the same files AppUpdater did.
            for (const QJsonValue& v : manifest) {
                const QJsonObject entry = v.toObject();
                bool wanted = false;
                for (const update::PendingFile& f : pending.files)
                    wanted = wanted || f.target == entry.value(QStringLiteral("path")).toString();
                if (!wanted)
                    continue;
                bytes += entry.value(QStringLiteral("size")).toVariant().toLongLong();
                curlArgs << QStringLiteral("-o") << QStringLiteral("/dev/null")
                         << server.baseUrl() + entry.value(QStringLiteral("url")).toString();
            }
            // One curl process gets all the URLs, so the files go over one kept connection. -f
            // turns an HTTP error into a non-zero exit, which ends the run.
            QProcess curl;
            t.restart();
            curl.start(QStringLiteral("curl"), curlArgs);
            if (!curl.waitForFinished(300000) || curl.exitCode() != 0) {
                std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
                return 1;
            }
            curlMs.push_back(t.elapsed());
        }
        // The ratio compares medians: a staged median of 1200 ms against a curl median of 800 ms
        // prints 1.50.
        const qint64 staged = median(stagedMs), curl = median(curlMs);
        std::printf("%s: %d of %lld files, %.1f MB; publish %lld ms; check to staged %lld ms; "
                    "curl same bytes %lld ms; staged/curl = %.2f (median of %d)\n",
                    oneFile ? "one-file change" : "full set", fetched, static_cast<long long>(files.size()),
                    bytes / 1e6, static_cast<long long>(median(publishMs)), static_cast<long long>(staged),
                    static_cast<long long>(curl), curl > 0 ? double(staged) / double(curl) : 0.0, rounds);
        // Adds the two medians rather than taking the median of per-round sums.
        std::printf("%s: publish to staged %lld ms (of which the local digest scan %lld ms)\n",
                    oneFile ? "one-file change" : "full set", static_cast<long long>(median(publishMs) + staged),
                    static_cast<long long>(median(scanMs)));
    }
    return 0;
}
