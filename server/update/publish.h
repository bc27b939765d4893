#pragma once
// Published versions of the program on the server.
//
// Layout below the data directory:
//   updates/<version>/manifest.json   {"version", "files": [{path, size, sha256, url, executable}]}
//   updates/<version>/files/<path>    the bytes served for each entry
//   updates/current                   the version clients are offered
// A version is prepared in a hidden folder and renamed into place, and
// "current" is replaced in one rename, so a client sees the old version or
// the new one, never a half-published set. Older versions stay, so a client
// that fetched an older manifest still gets the files it names.
#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace server {

struct PublishResult {
    bool ok = false;
    QString error;
    int files = 0;
    qint64 bytes = 0;
};

// Publishes every regular file below `sourceDir` (sub-folders included,
// links refused) as `version`, which must be a version number newer than
// every published one. `storageUrl`, when not empty, is the base address the
// manifest's file URLs point at instead of this server.
PublishResult publishVersion(const QString& dataDir, const QString& version, const QString& sourceDir,
                             const QString& storageUrl = QString());

// The version clients are offered; empty when none was published.
QString currentUpdateVersion(const QString& dataDir);
// The manifest of `version` (the current one when empty); empty object when none.
QJsonObject updateManifest(const QString& dataDir, const QString& version = QString());
// The stored file for `name` (a manifest path) of `version` (the current one
// when empty); empty when the name is unsafe or no such file exists.
QString updateFilePath(const QString& dataDir, const QString& version, const QString& name);

// The URL path by which this server serves a published file.
QString updateFileUrl(const QString& version, const QString& path);

} // namespace server
