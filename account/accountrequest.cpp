#include "account/accountrequest.h"

#include "lexicon/serverconfig.h"
#include "protocol/endpoints.h"
#include "protocol/jsonkeys.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

QNetworkRequest accountRequest(const QString& path, const QString& token)
{
    QNetworkRequest request(QUrl(lexicon::serverUrl() + path));
    if (!token.isEmpty())
        request.setRawHeader(protocol::header::kAuthorization, token.toUtf8());
    request.setTransferTimeout(15000);
    return request;
}

QNetworkRequest accountJsonRequest(const QString& path)
{
    QNetworkRequest request = accountRequest(path);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    return request;
}

QNetworkReply* postAccountJson(QNetworkAccessManager* network, const QString& path, const QJsonObject& body)
{
    return network->post(accountJsonRequest(path), QJsonDocument(body).toJson(QJsonDocument::Compact));
}

AccountReply readAccountReply(QNetworkReply* reply)
{
    AccountReply result;
    // Bounded: account replies are small, a huge body is not one of ours.
    result.body = QJsonDocument::fromJson(reply->read(1 << 20)).object();
    const QJsonValue code = result.body.value(protocol::key::kCode);
    result.code = code.isDouble() ? code.toInt(-1) : -1;
    result.message = result.body.value(protocol::key::kMessage).toString();
    result.data = result.body.value(protocol::key::kData).toObject();
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() && code.isDouble();
    if (reply->error() != QNetworkReply::NoError && !answered) {
        result.transportError = true;
        result.errorText = reply->errorString();
    }
    return result;
}
