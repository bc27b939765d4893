#include "account/sessionflow.h"

#include "account/accountrequest.h"
#include "account/loginwindow.h"
#include "account/tokenstore.h"
#include "lexicon/certificatepinning.h"
#include "lexicon/remotedictclient.h"

#include <QAction>
#include <QCoreApplication>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QWidget>

namespace {

const QString kStartTitle = QStringLiteral("LumoGlyphen词典启动");
const QString kStartText = QStringLiteral("取词默认关闭，请按 F2 开启取词");

} // namespace

SessionFlow::SessionFlow(RemoteDictClient* client, SessionHost* host, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_host(host)
    , m_network(new QNetworkAccessManager(this))
{
    installCertificatePinning(m_network, PinningVariant::generic());
}

void SessionFlow::start()
{
    const QString token = storedToken();
    if (m_client)
        connect(m_client, &RemoteDictClient::authExpired, this, &SessionFlow::onAuthExpired);
    m_logoutAction = new QAction(QStringLiteral("注销 / 切换账号"), m_host->sessionWindow());
    connect(m_logoutAction, &QAction::triggered, this, &SessionFlow::logout);
    m_host->addSessionAction(m_logoutAction);

    if (token.isEmpty() || !m_client) {
        QTimer::singleShot(500, this, [this] { showLoginFlow(false); });
        return;
    }
    checkSessionAtStartup(token);
}

void SessionFlow::checkSessionAtStartup(const QString& token)
{
    QNetworkRequest request = accountRequest(QStringLiteral("/api/v1/auth/status"), token);
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onStatusReply(reply); });
}

void SessionFlow::onStatusReply(QNetworkReply* reply)
{
    reply->deleteLater();
    const AccountReply answer = readAccountReply(reply);
    if (answer.transportError || answer.code != 0 || !m_client) {
        endLocalSession();
        showLoginFlow(true);
        return;
    }
    m_host->setTakewordEnabled(false);
    m_client->setToken(storedToken());
    m_client->requestLearningProgress();
    announceStart();
    emit sessionStarted();
}

void SessionFlow::announceStart()
{
    m_host->showTrayMessage(kStartTitle, kStartText, 2000);
}

void SessionFlow::endLocalSession()
{
    removeStoredToken();
    if (m_client)
        m_client->setToken(QString());
}

void SessionFlow::showLoginFlow(bool sessionEnded)
{
    // Lookup replies are handled inside the modal loop below; a second
    // expired session must not stack another dialog.
    if (m_loginFlowActive)
        return;
    m_loginFlowActive = true;
    m_host->hideMainWindow();
    m_host->setTakewordEnabled(false);
    endLocalSession();

    if (sessionEnded) {
        QMessageBox::warning(nullptr, QStringLiteral("账号已在其他设备登录"),
                             QStringLiteral("您的账号已在其他设备登录，当前会话已结束。\n请重新登录。"),
                             QMessageBox::Ok);
    }
    auto* dialog = new LoginWindow;
    connect(dialog, &LoginWindow::loginSuccess, this, [this, dialog] { onLoginSuccess(dialog); });
    const int result = dialog->exec();
    m_loginFlowActive = false;
    delete dialog;
    if (result != QDialog::Accepted) {
        emit loginCancelled();
        QCoreApplication::quit();
    }
}

void SessionFlow::onLoginSuccess(LoginWindow* dialog)
{
    const QString token = dialog->token();
    if (m_client) {
        m_client->setToken(token);
        m_client->requestLearningProgress();
    }
    if (dialog->rememberLogin())
        storeToken(token);
    announceStart();
    emit sessionStarted();
}

void SessionFlow::onAuthExpired()
{
    endLocalSession();
    m_host->hideMainWindow();
    showLoginFlow(true);
}

void SessionFlow::logout()
{
    if (m_client && !m_client->token().isEmpty()) {
        // Not awaited: the session ends here whether or not the server hears of it.
        auto* network = new QNetworkAccessManager(m_host->sessionWindow());
        installCertificatePinning(network, PinningVariant::generic());
        QNetworkReply* reply =
            network->post(accountRequest(QStringLiteral("/api/v1/auth/logout"), m_client->token()), QByteArray());
        connect(reply, &QNetworkReply::finished, network, &QObject::deleteLater);
    }
    endLocalSession();
    m_host->hideMainWindow();
    showLoginFlow(false);
}
