/*
 * Drives the session from application start: the stored token is read on a background thread,
 * checked against the server's status endpoint, and handed to the dictionary client when it is
 * valid. With no stored token the login dialog is shown; with a refused or unreachable check it is
 * shown after a notice that the session ended. Logout and the client's authExpired signal both
 * clear the local session and return to the same login flow, and cancelling that flow quits the
 * application. A successful login with remember checked watches the token store and tells the user
 * once where the token was kept.
 */
#include "account/sessionflow.h"

#include "account/accountrequest.h"
#include "account/loginwindow.h"
#include "account/tokenstore.h"
#include "lexicon/certificatepinning.h"
#include "lexicon/remotedictclient.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QWidget>

namespace {

const QString kStartTitle = QStringLiteral("LumoGlyphen词典启动");
const QString kStartText = QStringLiteral("取词默认关闭，请按 F2 开启取词");
const QString kDisplayName = QStringLiteral("LumoGlyphen·Verbix");
// The login dialog does not open earlier than this many milliseconds after start.
constexpr int kFirstLoginDelayMs = 500;
// The key-file notice waits until the start notice (2000 ms) has been read.
constexpr int kKeyFileNoticeDelayMs = 2500;
constexpr int kKeyFileNoticeMs = 10000;

} // namespace

SessionFlow::SessionFlow(RemoteDictClient* client, SessionHost* host, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_host(host)
    , m_network(new QNetworkAccessManager(this))
{
    // Generic pinning for the status check, as opposed to the registration variant used by
    // RegisterWindow.
    lexicon::installCertificatePinning(m_network, lexicon::PinningVariant::generic());
}

void SessionFlow::start()
{
    // The first-login delay is measured from here, so the timer starts before the token read
    // begins.
    m_sinceStart.start();
    if (m_client)
        connect(m_client, &RemoteDictClient::authExpired, this, &SessionFlow::onAuthExpired);
    m_logoutAction = new QAction(QStringLiteral("注销 / 切换账号"), m_host->sessionWindow());
    connect(m_logoutAction, &QAction::triggered, this, &SessionFlow::logout);
    m_host->addSessionAction(m_logoutAction);

    auto* watcher = new QFutureWatcher<QString>(this);
    // deleteLater only takes effect after this slot returns, so reading the result afterwards is
    // still valid.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        onStoredTokenRead(watcher->result());
    });
    watcher->setFuture(account::readStoredTokenInBackground());
}

void SessionFlow::onStoredTokenRead(const QString& token)
{
    if (token.isEmpty() || !m_client) {
        // Waits out whatever remains of the delay: a read taking 120 ms leaves 380 ms, and a read
        // taking 700 ms gives a negative value clamped to 0, so the dialog opens at once.
        const int left = int(qMax<qint64>(0, kFirstLoginDelayMs - m_sinceStart.elapsed()));
        QTimer::singleShot(left, this, [this] { showLoginFlow(false); });
        return;
    }
    checkSessionAtStartup(token);
}

void SessionFlow::checkSessionAtStartup(const QString& token)
{
    // Kept so onStatusReply can hand the same token to the client without another keyring read.
    m_checkedToken = token;
    QNetworkRequest request = accountRequest(QStringLiteral("/api/v1/auth/status"), token);
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onStatusReply(reply); });
}

void SessionFlow::onStatusReply(QNetworkReply* reply)
{
    reply->deleteLater();
    const AccountReply answer = readAccountReply(reply);
    // A transport failure and any non-zero server code are treated alike: the stored token is
    // removed and the login flow opens with the "logged in elsewhere" warning.
    if (answer.transportError || answer.code != 0 || !m_client) {
        endLocalSession();
        showLoginFlow(true);
        return;
    }
    // Lookup by hovering starts switched off after every session start, matching the start notice
    // that asks for F2.
    m_host->setTakewordEnabled(false);
    // The token just checked is the stored one; reading it again would ask the keyring again.
    m_client->setToken(m_checkedToken);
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
    // Set before any nested loop runs, so an authExpired arriving while the warning box or the
    // login dialog is open returns at the check above.
    m_loginFlowActive = true;
    m_host->hideMainWindow();
    m_host->setTakewordEnabled(false);
    endLocalSession();

    // Window-modal without a parent: the flow still waits for each answer,
    // but the tray (and its "退出") is not blocked behind the dialogs.
    if (sessionEnded) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("账号已在其他设备登录"),
                        QStringLiteral("您的账号已在其他设备登录，当前会话已结束。\n请重新登录。"),
                        QMessageBox::Ok);
        box.setWindowModality(Qt::WindowModal);
        box.exec();
    }
    // Created without a parent and deleted right after exec, so no dialog outlives its flow.
    auto* dialog = new LoginWindow;
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &LoginWindow::loginSuccess, this, [this, dialog] { onLoginSuccess(dialog); });
    const int result = dialog->exec();
    // Cleared only after exec returns, once the user has either signed in or given up.
    m_loginFlowActive = false;
    delete dialog;
    if (result != QDialog::Accepted) {
        emit loginCancelled();
        // Closing or cancelling the login dialog ends the whole application, since no session
        // remains to run without.
        QCoreApplication::quit();
    }
}

void SessionFlow::onLoginSuccess(LoginWindow* dialog)
{
    // Runs from the loginSuccess signal while the dialog is still inside exec, so the dialog
    // pointer is still alive.
    const QString token = dialog->token();
    if (m_client) {
        m_client->setToken(token);
        m_client->requestLearningProgress();
    }
    // The dialog stored the token itself when asked to remember it.
    if (dialog->rememberLogin())
        watchTokenStore(dialog->tokenStore());
    announceStart();
    emit sessionStarted();
}

void SessionFlow::watchTokenStore(const QFuture<account::TokenStoreOutcome>& store)
{
    auto* watcher = new QFutureWatcher<account::TokenStoreOutcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        // A future that finished without a result gives nothing to report, so the notice is
        // skipped.
        if (watcher->future().resultCount() > 0)
            tellWhereTokenRests(watcher->result());
    });
    watcher->setFuture(store);
}

void SessionFlow::tellWhereTokenRests(const account::TokenStoreOutcome& outcome)
{
    const QString notice = account::keyFileNotice(outcome);
    // An empty notice means there is nothing to tell; otherwise the notice is given at most once
    // per SessionFlow.
    if (notice.isEmpty() || m_keyFileNoticeGiven)
        return;
    m_keyFileNoticeGiven = true;
    qWarning().noquote() << "SessionFlow:" << notice;
    QTimer::singleShot(kKeyFileNoticeDelayMs, this,
                       [this, notice] { m_host->showTrayMessage(kDisplayName, notice, kKeyFileNoticeMs); });
}

// The local token is dropped before the login flow, so no further lookups go out with the expired
// session.
void SessionFlow::onAuthExpired()
{
    endLocalSession();
    m_host->hideMainWindow();
    showLoginFlow(true);
}

void SessionFlow::logout()
{
    // A logout request is sent only when the client still holds a token; its manager, parented to
    // the session window, deletes itself once the reply finishes.
    if (m_client && !m_client->token().isEmpty()) {
        // Not awaited: the session ends here whether or not the server hears of it.
        auto* network = new QNetworkAccessManager(m_host->sessionWindow());
        lexicon::installCertificatePinning(network, lexicon::PinningVariant::generic());
        QNetworkReply* reply
            = network->post(accountRequest(QStringLiteral("/api/v1/auth/logout"), m_client->token()), QByteArray());
        connect(reply, &QNetworkReply::finished, network, &QObject::deleteLater);
    }
    endLocalSession();
    m_host->hideMainWindow();
    // False skips the "logged in elsewhere" warning, since the user chose to leave this session.
    showLoginFlow(false);
}
