/*
 * Resolves the program directory and the data locations; each public resolver passes programDir()
 * to a *From variant that works from any given directory.
 */
#include "core/apppaths.h"

#include "platform/process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace core {
QString programDir()
{
    // Before the application object exists applicationDirPath() cannot be used, so the platform's
    // executable path is used, falling back to the current directory.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QString exe = QString::fromStdString(platform::executablePath());
    return exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath();
}

QString appDataDir()
{
    return appDataDirFrom(programDir());
}

QString findDataPath(const QString& name)
{
    return findDataPathFrom(programDir(), name);
}

// Checks exeDir/data, then exeDir, then up to three parent levels for word_data.json, and falls
// back to exeDir. For an executable in /a/b/c/d/bin with the file in /a/b, the third step up finds
// it.
QString appDataDirFrom(const QString& exeDir)
{
    const QString wordData = QStringLiteral("word_data.json");
    const QString dataDir = exeDir + QStringLiteral("/data");
    if (QDir(dataDir).exists() && QFileInfo::exists(dataDir + QLatin1Char('/') + wordData))
        return dataDir;
    if (QFileInfo::exists(exeDir + QLatin1Char('/') + wordData))
        return exeDir;
    QDir dir(exeDir);
    for (int tries = 0; tries < 3; ++tries) {
        // At the root cdUp fails and the directory stays put, so the remaining tries check the
        // same place.
        dir.cdUp();
        if (dir.exists(wordData))
            return dir.absolutePath();
    }
    return exeDir;
}

// At each level the name directly in the directory wins over the one under data/; the walk ends
// with an empty result when cdUp fails at the root.
QString findDataPathFrom(const QString& exeDir, const QString& name)
{
    QDir dir(exeDir);
    for (;;) {
        const QString direct = dir.absolutePath() + QLatin1Char('/') + name;
        if (QFileInfo::exists(direct))
            return direct;
        const QString underData = dir.absolutePath() + QStringLiteral("/data/") + name;
        if (QFileInfo::exists(underData))
            return underData;
        if (!dir.cdUp())
            return QString();
    }
}

} // namespace core
