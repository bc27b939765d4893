#pragma once
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// Requests of the account dialogs, JSON both ways.
// A request to the account server: base address resolved afresh, bounded in
// time, with the session token as "Authorization" when one is given.
QNetworkRequest accountRequest(const QString& path, const QString& token = QString());
QNetworkRequest accountJsonRequest(const QString& path);
QNetworkReply* postAccountJson(QNetworkAccessManager* network, const QString& path, const QJsonObject& body);

// A finished account reply as the dialogs judge it.
struct AccountReply {
    // No answer of the server came: the status shows "网络错误: " + errorText.
    bool transportError = false;
    QString errorText;
    QJsonObject body; // empty when the body is not a JSON object
    int code = -1; // "code", -1 when missing or not a number
    QString message; // "message", shown to the user as it is
    QJsonObject data; // "data" when it is an object
};

// Reads a finished reply. A server that answers an HTTP error status with a
// JSON object carrying "code" has answered: its code and message count.
AccountReply readAccountReply(QNetworkReply* reply);
