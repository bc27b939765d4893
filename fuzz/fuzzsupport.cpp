/*
 * Sets up each fuzz target once. It installs a Qt message handler that drops everything except
 * fatal messages, creates a static core application, and makes a scratch folder under /dev/shm
 * when that is a writable folder, or under the system temporary folder otherwise. scratchDir and
 * writeFile need initialise to have run first. The folder is removed when the process exits.
 */
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz {

namespace {

void dropMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "qFatal: %s\n", qPrintable(message));
        std::abort();
    }
}

std::unique_ptr<QTemporaryDir> g_scratch;

} // namespace

void initialise(int* argc, char*** argv)
{
    qInstallMessageHandler(dropMessages);
    // The static keeps the application alive until exit; QCoreApplication needs argc and argv to
    // stay valid for its whole life.
    static QCoreApplication app(*argc, *argv);
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    g_scratch = std::make_unique<QTemporaryDir>(base + QStringLiteral("/lumo-fuzz-XXXXXX"));
    if (!g_scratch->isValid()) {
        std::fprintf(stderr, "fuzz: no scratch folder under %s\n", qPrintable(base));
        std::abort();
    }
    // Resetting at exit deletes the QTemporaryDir, which removes the folder and everything written
    // into it.
    std::atexit([] { g_scratch.reset(); });
}

QString scratchDir()
{
    return g_scratch->path();
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", qPrintable(path));
        std::abort();
    }
}

} // namespace fuzz
