#include "account/tokenstore.h"

#include "platform/dataprotect.h"

#include <QByteArray>
#include <QSettings>

namespace {

QSettings sessionSettings()
{
    return QSettings(QStringLiteral("Lumo"), QStringLiteral("Dictionary"));
}

const QString kTokenKey = QStringLiteral("auth/token");

} // namespace

QString protectToken(const QString& token)
{
    if (token.isEmpty())
        return QString();
    const QByteArray utf8 = token.toUtf8();
    platform::Bytes blob;
    if (!platform::protectData(platform::Bytes(utf8.begin(), utf8.end()), blob))
        return QString();
    const QByteArray raw(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
    return QString::fromLatin1(raw.toBase64());
}

QString unprotectToken(const QString& stored)
{
    if (stored.isEmpty())
        return QString();
    const auto decoded = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QString();
    platform::Bytes plain;
    if (!platform::unprotectData(platform::Bytes(decoded.decoded.begin(), decoded.decoded.end()), plain))
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char*>(plain.data()), qsizetype(plain.size()));
}

QString storedToken()
{
    return unprotectToken(sessionSettings().value(kTokenKey).toString());
}

void storeToken(const QString& token)
{
    QSettings settings = sessionSettings();
    settings.setValue(kTokenKey, protectToken(token));
    settings.sync();
}

void removeStoredToken()
{
    QSettings settings = sessionSettings();
    settings.remove(kTokenKey);
    settings.sync();
}
