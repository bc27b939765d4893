/*
 * Builds the two GET routes that serve published updates from the data directory without a
 * session. Each route carries a raw handler that builds its own ApiReply: the manifest as JSON, or
 * a file's bytes as octet-stream.
 */
#include "server/api/update.h"
#include "server/api/messages.h"

#include "protocol/endpoints.h"
#include "server/update/publish.h"

#include <QFile>
#include <QJsonDocument>

namespace server {

namespace {

// Serialises the object as compact JSON and leaves contentType empty, which send() in the HTTP
// layer turns into application/json.
ApiReply jsonReply(int httpStatus, const QJsonObject& object)
{
    ApiReply reply;
    reply.httpStatus = httpStatus;
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

} // namespace

QList<Api::Route> updateRoutes(const ServerConfig& config)
{
    const QString get = QStringLiteral("GET");
    const QString dataDir = config.dataDir;
    Api::Route info {get, protocol::path::kUpdateInfo, false, nullptr};
    // dataDir is captured by value, so the handler does not depend on the config object staying
    // alive.
    info.rawHandler = [dataDir](Api&, const ApiRequest&) {
        const QJsonObject manifest = updateManifest(dataDir);
        // An empty manifest means nothing is published; the HTTP status stays 200 and the 404
        // travels only as the code inside the body.
        if (manifest.isEmpty())
            return jsonReply(200, fail(404, message::kNoVersionPublished));
        return jsonReply(200, ok(manifest));
    };
    Api::Route file {get, protocol::path::kUpdateFile, false, nullptr};
    file.rawHandler = [dataDir](Api&, const ApiRequest& request) {
        // A missing version or name item reaches updateFilePath as an empty string. An empty
        // result path means nothing is served, and here 404 is both the HTTP status and the body
        // code.
        const QString path = updateFilePath(dataDir, request.query.value(QStringLiteral("version")),
                                            request.query.value(QStringLiteral("name")));
        QFile f(path);
        if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
            return jsonReply(404, fail(404, message::kNoSuchUpdateFile));
        ApiReply reply;
        reply.body = f.readAll();
        reply.contentType = "application/octet-stream";
        return reply;
    };
    return {info, file};
}

} // namespace server
