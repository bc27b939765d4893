/*
 * Shared helpers for the route handlers: the clock in epoch milliseconds, the UTC date, reading
 * required string fields with a ready-made failure reply, and writing security log lines through
 * Qt's info log.
 */
#include "server/api/fields.h"
#include "server/api/messages.h"

#include "protocol/replies.h"
#include "server/api/api.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonValue>

namespace server {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString today()
{
    return QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
}

bool textFields(const QJsonObject& body, std::initializer_list<std::pair<QLatin1String, QString*>> fields,
                QJsonObject* error)
{
    // Reading stops at the first bad field; fields before it have already been written to their
    // outputs.
    for (const auto& [name, out] : fields) {
        const QJsonValue v = body.value(name);
        if (!v.isString()) {
            *error = fail(protocol::code::kBadRequest, message::kFieldNotText.arg(name));
            return false;
        }
        *out = v.toString();
    }
    return true;
}

void securityLog(const QString& event, const QString& remoteAddr, const QString& account, const QString& detail)
{
    QString line = QStringLiteral("Security: %1 | ip=%2 account=%3").arg(event, remoteAddr, account);
    // The detail is appended after a space only when it is present.
    if (!detail.isEmpty())
        line += QLatin1Char(' ') + detail;
    // noquote keeps the line free of the quotes that qInfo would otherwise add around strings.
    qInfo().noquote() << line;
}

} // namespace server
