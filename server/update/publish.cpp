#include "server/update/publish.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <QVersionNumber>

namespace server {

namespace {

QString updatesDir(const QString& dataDir)
{
    return dataDir + QStringLiteral("/updates");
}

// Versions are folder names: digits and dots only.
bool validVersion(const QString& version)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]+(\\.[0-9]+){0,3}$"));
    return form.match(version).hasMatch();
}

// A manifest path: relative, '/'-separated, no empty, "." or ".." part.
bool validRelativePath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QChar(0)))
        return false;
    for (const QString& part : path.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

// Copies and hashes in one pass; the copy is owner-only like the rest of the data.
bool copyHashing(const QString& from, const QString& to, QByteArray* sha, qint64* size, QString* error)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(from, in.errorString());
        return false;
    }
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("%1: %2").arg(to, out.errorString());
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    *size = 0;
    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        hash.addData(chunk);
        *size += chunk.size();
        if (out.write(chunk) != chunk.size()) {
            *error = QStringLiteral("%1: %2").arg(to, out.errorString());
            return false;
        }
    }
    if (in.error() != QFileDevice::NoError || !out.flush()) {
        *error = QStringLiteral("%1: read or write failed").arg(from);
        return false;
    }
    out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    *sha = hash.result().toHex();
    return true;
}

} // namespace

QString updateFileUrl(const QString& version, const QString& path)
{
    // Every reserved character encoded: a '+' would otherwise read as a blank.
    return QStringLiteral("/api/v1/update/file?version=%1&name=%2")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(version)),
             QString::fromLatin1(QUrl::toPercentEncoding(path, "/")));
}

QString currentUpdateVersion(const QString& dataDir)
{
    QFile file(updatesDir(dataDir) + QStringLiteral("/current"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString version = QString::fromUtf8(file.readAll()).trimmed();
    return validVersion(version) ? version : QString();
}

QJsonObject updateManifest(const QString& dataDir, const QString& version)
{
    const QString v = version.isEmpty() ? currentUpdateVersion(dataDir) : version;
    if (!validVersion(v))
        return QJsonObject();
    QFile file(updatesDir(dataDir) + QLatin1Char('/') + v + QStringLiteral("/manifest.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString updateFilePath(const QString& dataDir, const QString& version, const QString& name)
{
    const QString v = version.isEmpty() ? currentUpdateVersion(dataDir) : version;
    if (!validVersion(v) || !validRelativePath(name))
        return QString();
    const QString root = updatesDir(dataDir) + QLatin1Char('/') + v + QStringLiteral("/files");
    // Only what the manifest lists is served, whatever else lies in the folder.
    bool listed = false;
    for (const QJsonValue& entry : updateManifest(dataDir, v).value(QStringLiteral("files")).toArray())
        listed = listed || entry.toObject().value(QStringLiteral("path")).toString() == name;
    if (!listed)
        return QString();
    QString walked = root;
    for (const QString& part : name.split(QLatin1Char('/'))) {
        walked += QLatin1Char('/') + part;
        if (QFileInfo(walked).isSymLink())
            return QString();
    }
    return QFileInfo(walked).isFile() ? walked : QString();
}

PublishResult publishVersion(const QString& dataDir, const QString& version, const QString& sourceDir,
                             const QString& storageUrl)
{
    PublishResult result;
    if (!validVersion(version)) {
        result.error = QStringLiteral("version must be numbers separated by dots, e.g. 2.1.2: %1").arg(version);
        return result;
    }
    const QString current = currentUpdateVersion(dataDir);
    if (!current.isEmpty() && QVersionNumber::fromString(version) <= QVersionNumber::fromString(current)) {
        result.error = QStringLiteral("version %1 is not newer than the published %2").arg(version, current);
        return result;
    }
    const QString target = updatesDir(dataDir) + QLatin1Char('/') + version;
    if (QFileInfo::exists(target)) {
        result.error = QStringLiteral("version %1 exists already: %2").arg(version, target);
        return result;
    }
    const QFileInfo source(sourceDir);
    if (!source.isDir()) {
        result.error = QStringLiteral("not a folder: %1").arg(sourceDir);
        return result;
    }
    const QString sourceRoot = source.absoluteFilePath();
    QStringList paths;
    QDirIterator it(sourceRoot, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString rel = QDir(sourceRoot).relativeFilePath(info.absoluteFilePath());
        if (info.isSymLink()) {
            result.error = QStringLiteral("links are not published: %1").arg(rel);
            return result;
        }
        if (info.isFile())
            paths << rel;
    }
    paths.sort();
    if (paths.isEmpty()) {
        result.error = QStringLiteral("no files in %1").arg(sourceDir);
        return result;
    }
    const QString prepared = updatesDir(dataDir) + QStringLiteral("/.publishing-") + version;
    QDir(prepared).removeRecursively();
    QJsonArray files;
    for (const QString& rel : std::as_const(paths)) {
        if (!validRelativePath(rel)) {
            result.error = QStringLiteral("unusable file name: %1").arg(rel);
            QDir(prepared).removeRecursively();
            return result;
        }
        QByteArray sha;
        qint64 size = 0;
        if (!copyHashing(sourceRoot + QLatin1Char('/') + rel, prepared + QStringLiteral("/files/") + rel, &sha,
                         &size, &result.error)) {
            QDir(prepared).removeRecursively();
            return result;
        }
        const QString url = storageUrl.isEmpty()
            ? updateFileUrl(version, rel)
            : storageUrl + (storageUrl.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + version
                + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(rel, "/"));
        files.append(QJsonObject {
            {QStringLiteral("path"), rel},
            {QStringLiteral("size"), double(size)},
            {QStringLiteral("sha256"), QString::fromLatin1(sha)},
            {QStringLiteral("url"), url},
            {QStringLiteral("executable"), QFileInfo(sourceRoot + QLatin1Char('/') + rel).isExecutable()}});
        ++result.files;
        result.bytes += size;
    }
    const QJsonObject manifest {{QStringLiteral("version"), version}, {QStringLiteral("files"), files}};
    QSaveFile manifestFile(prepared + QStringLiteral("/manifest.json"));
    const QByteArray manifestBytes = QJsonDocument(manifest).toJson(QJsonDocument::Indented);
    if (!manifestFile.open(QIODevice::WriteOnly) || manifestFile.write(manifestBytes) != manifestBytes.size()
        || !manifestFile.commit() || !QDir().rename(prepared, target)) {
        result.error = QStringLiteral("cannot write the version folder %1").arg(target);
        QDir(prepared).removeRecursively();
        return result;
    }
    QSaveFile currentFile(updatesDir(dataDir) + QStringLiteral("/current"));
    if (!currentFile.open(QIODevice::WriteOnly) || currentFile.write(version.toUtf8() + '\n') < 0
        || !currentFile.commit()) {
        result.error = QStringLiteral("cannot switch to %1: %2").arg(version, currentFile.errorString());
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace server
