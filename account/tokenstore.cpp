/*
 * Keeps the session token at rest: it is protected through the platform layer, stored as Base64
 * text under "auth/token" in an explicitly named settings file, and read back to an empty string
 * whenever any step fails. A process-wide generation counter under one mutex orders stores, which
 * can run on pool threads and wait on a keyring, against removals from the GUI thread: every store
 * or removal takes the next number, and a store writes only if its number is still the latest.
 * storeTokenReporting also reports how the keyring answered, and keyFileNotice turns that outcome
 * into the user's message.
 */
#include "account/tokenstore.h"

#include "core/preferences.h"
#include "platform/dataprotect.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QtConcurrent>

namespace {

QSettings sessionSettings()
{
    core::setAsideEncodedSettings();
    // The organisation and application names are given here, so the file does not follow
    // QCoreApplication's names, which main changes during start-up.
    return QSettings(QStringLiteral("Lumo"), QStringLiteral("Dictionary"));
}

const QString kTokenKey = QStringLiteral("auth/token");

// Stores run on pool threads while the GUI thread may remove the token: each
// store or removal takes a new generation, and a store writes only if its
// generation is still the latest.
QMutex g_settingsMutex;
quint64 g_generation = 0;

QString protectReporting(const QString& token, platform::ProtectReport* report)
{
    // An empty token protects to an empty string, so storing it writes an empty value.
    if (token.isEmpty())
        return QString();
    const QByteArray utf8 = token.toUtf8();
    platform::Bytes blob;
    if (!platform::protectData(platform::Bytes(utf8.begin(), utf8.end()), blob, report))
        return QString();
    // The protected blob is binary, so it is Base64-encoded to fit a string setting.
    const QByteArray raw(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
    return QString::fromLatin1(raw.toBase64());
}

} // namespace

QString protectToken(const QString& token)
{
    return protectReporting(token, nullptr);
}

QString unprotectToken(const QString& stored)
{
    if (stored.isEmpty())
        return QString();
    // Any character outside the Base64 alphabet makes decoding fail, and the stored value then
    // reads as empty instead of as a partly decoded blob.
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
    account::storeTokenReporting(token);
}

void removeStoredToken()
{
    QMutexLocker lock(&g_settingsMutex);
    // Taking a new generation here outdates any store already running, which then finds its number
    // stale and writes nothing.
    ++g_generation;
    QSettings settings = sessionSettings();
    settings.remove(kTokenKey);
    settings.sync();
}

namespace account {

TokenStoreOutcome storeTokenReporting(const QString& token)
{
    quint64 generation = 0;
    {
        QMutexLocker lock(&g_settingsMutex);
        // The number is taken and the lock released before protecting, which may wait on the
        // keyring, so a removal meanwhile is not blocked. Example: a store takes 5, a removal
        // takes 6, and when the store finishes 5 differs from 6, so nothing is written.
        generation = ++g_generation;
    }
    platform::ProtectReport report;
    const QString sealed = protectReporting(token, &report);

    TokenStoreOutcome outcome;
    // For an empty token the keyring fields stay false, so keyFileNotice reports nothing.
    if (!token.isEmpty()) {
        outcome.keyringFailed = report.keyring == platform::KeyringAnswer::Refused
            || report.keyring == platform::KeyringAnswer::TimedOut;
        outcome.keyringTimedOut = report.keyring == platform::KeyringAnswer::TimedOut;
        outcome.keyFile = QString::fromStdString(report.keyFile);
    }
    QMutexLocker lock(&g_settingsMutex);
    // An outdated store returns with stored still false.
    if (generation != g_generation)
        return outcome;
    QSettings settings = sessionSettings();
    settings.setValue(kTokenKey, sealed);
    settings.sync();
    // A failed protection still writes the empty string, clearing any token stored before, and is
    // reported as not stored.
    outcome.stored = !sealed.isEmpty() && settings.status() == QSettings::NoError;
    return outcome;
}

QFuture<TokenStoreOutcome> storeTokenInBackground(const QString& token)
{
    return QtConcurrent::run(storeTokenReporting, token);
}

QFuture<QString> readStoredTokenInBackground()
{
    return QtConcurrent::run(storedToken);
}

QString keyFileNotice(const TokenStoreOutcome& outcome)
{
    if (!outcome.stored || !outcome.keyringFailed || outcome.keyFile.isEmpty())
        return QString();
    const QString why
        = outcome.keyringTimedOut ? QStringLiteral("系统钥匙环未响应") : QStringLiteral("系统钥匙环未能保存密钥");
    return why + QStringLiteral("，登录状态已改为加密保存在本机文件 %1（仅当前用户可读）。").arg(outcome.keyFile);
}

} // namespace account
