#pragma once
#include <QJsonObject>
#include <QLatin1String>
#include <QString>
#include <initializer_list>
#include <utility>

// Small pieces every route handler uses.
namespace server {

qint64 nowMs();
QString today(); // the UTC date, ISO

// Reads required text fields in the order given; *error names the first one
// that is missing or not a string.
bool textFields(const QJsonObject& body, std::initializer_list<std::pair<QLatin1String, QString*>> fields,
                QJsonObject* error);

// One line of the security log: what happened, from which remote address,
// to which account (a short keyed hash or an id, never the e-mail address)
// and any counts. Never given codes, passwords or tokens.
void securityLog(const QString& event, const QString& remoteAddr, const QString& account,
                 const QString& detail = QString());

} // namespace server
