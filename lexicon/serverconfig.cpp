/*
 * Resolves the dictionary server's base URL on every call: an environment variable, then the first
 * server.ini that names one, then the built-in address. A candidate from the first two that is not
 * https is logged and passed over.
 */
#include "lexicon/serverconfig.h"

#include "protocol/endpoints.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTextStream>

namespace lexicon {
namespace {

QString resolve(const char* envName)
{
    const QString fromEnv = QString::fromUtf8(qgetenv(envName)).trimmed();
    if (!fromEnv.isEmpty()) {
        if (isHttpsUrl(fromEnv))
            return fromEnv;
        qWarning().noquote() << "ServerConfig: 拒绝非 https 服务器地址(降级明文风险):" << fromEnv;
    }
    // Only the first file value is checked: when it is not https the built-in address is used,
    // even if a later file holds an https one.
    const QString fromFile = serverUrlFromIniFiles();
    if (!fromFile.isEmpty()) {
        if (isHttpsUrl(fromFile))
            return fromFile;
        qWarning().noquote() << "ServerConfig: 拒绝非 https 服务器地址(降级明文风险):" << fromFile;
    }
    return builtInServerUrl();
}

} // namespace

QString builtInServerUrl()
{
    // Assembled at run time so the address never stands as one literal. The
    // port is the reference server's, so the two meet without configuration.
    const char* scheme = "https";
    const int octets[] = {127, 0, 0, 1};
    QString url = QString::fromLatin1(scheme) + QStringLiteral("://");
    for (int i = 0; i < 4; ++i)
        url += (i ? QStringLiteral(".") : QString()) + QString::number(octets[i]);
    return url + QLatin1Char(':') + QString::number(protocol::kDefaultPort);
}

bool isHttpsUrl(const QString& url)
{
    return url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString serverUrlFromIniFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    const QLatin1String key("server_url=");
    QString line;
    while (in.readLineInto(&line)) {
        line = line.trimmed();
        if (!line.startsWith(key, Qt::CaseInsensitive))
            continue;
        QString value = line.mid(key.size()).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

QString serverUrlFromIniFiles()
{
    QStringList dirs;
    // The program folder needs an application object, so it is tried only when one exists, ahead
    // of the per-user config and data folders.
    if (QCoreApplication::instance())
        dirs << QCoreApplication::applicationDirPath();
    dirs << QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
         << QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    for (const QString& dir : qAsConst(dirs)) {
        const QString value = serverUrlFromIniFile(dir + QStringLiteral("/server.ini"));
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

QString serverUrl()
{
    return resolve("LUMO10K_SERVER_URL");
}

QString serverUrlV2()
{
    return resolve("LUMO10K_SERVER_URL_V2");
}

} // namespace lexicon
