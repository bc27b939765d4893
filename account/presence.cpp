/*
 * Shows the question that another client of the same account is signed in and, if the user chooses
 * to force it off, posts one kick request naming that client's type. The question is a modal box
 * whose default and escape answer is to keep both sessions, so only an explicit click on the force
 * button leads to a request. The network manager is built on the first kick, gets certificate
 * pinning once and is reused after that. The kick carries the token from the provider, and every
 * finished reply, good or bad, ends in kickFinished.
 */
#include "account/presence.h"

#include "lexicon/certificatepinning.h"
#include "protocol/endpoints.h"
#include "protocol/jsonkeys.h"
#include "protocol/presence.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QUrl>

namespace account {

namespace {
// Transfer timeout for the kick request, in milliseconds (15 s).
constexpr int kTransferTimeoutMs = 15000;
}

QString presenceDeviceName(const QString& otherType)
{
    // Only the exact mobile client type maps to the phone label; any other value, including an
    // empty one, is treated as a desktop client.
    return otherType == protocol::clientType::kMobile ? QStringLiteral("手机端") : QStringLiteral("桌面端");
}

PresenceNotice::PresenceNotice(QWidget* window, const QString& serverUrl, TokenProvider tokenProvider,
                               QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_serverUrl(serverUrl)
    , m_tokenProvider(std::move(tokenProvider))
{
}

void PresenceNotice::onOnlineTipReceived(const QString& otherType)
{
    const QString device = presenceDeviceName(otherType);
    QMessageBox box(QMessageBox::Question, QStringLiteral("同时登录提醒"),
                    QStringLiteral("你的%1也在同时登录。\n是否强制下线%1？").arg(device), QMessageBox::NoButton,
                    m_window);
    QPushButton* force = box.addButton(QStringLiteral("强制下线"), QMessageBox::AcceptRole);
    QPushButton* coexist = box.addButton(QStringLiteral("共存"), QMessageBox::RejectRole);
    // Making "共存" both default and escape means Enter, Esc or closing the box all keep both
    // sessions, and no kick is sent.
    box.setDefaultButton(coexist);
    box.setEscapeButton(coexist);
    // exec runs a nested event loop, so other slots can run before this returns.
    box.exec();
    if (box.clickedButton() == force)
        sendKick(otherType);
}

void PresenceNotice::sendKick(const QString& otherType)
{
    // With no provider, or an empty token, nothing is sent and kickFinished is not emitted.
    const QString token = m_tokenProvider ? m_tokenProvider() : QString();
    if (token.isEmpty())
        return;
    if (!m_network) {
        // Created with this object as parent, so it lives as long as the notice and is shared by
        // later kicks.
        m_network = new QNetworkAccessManager(this);
        lexicon::installCertificatePinning(m_network);
    }
    QNetworkRequest request(QUrl(m_serverUrl + protocol::path::kAuthKick));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader(protocol::header::kAuthorization, token.toUtf8());
    request.setTransferTimeout(kTransferTimeoutMs);
    const QJsonObject body {{protocol::key::kTargetType, otherType}};
    QNetworkReply* reply = m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // finished fires for errors and timeouts as well as success; the reply is freed once control
    // returns to the event loop.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        emit kickFinished();
    });
}

} // namespace account
