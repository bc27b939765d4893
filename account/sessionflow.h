#pragma once
#include "account/tokenstore.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

class LoginWindow;
class QAction;
class QNetworkAccessManager;
class QNetworkReply;
class QWidget;
class RemoteDictClient;

// What the session flow asks of the hub window.
class SessionHost {
public:
    virtual ~SessionHost() = default;
    // Parent of the logout action and its request.
    virtual QWidget* sessionWindow() = 0;
    virtual void hideMainWindow() = 0;
    virtual void setTakewordEnabled(bool enabled) = 0;
    // Information message on the tray icon; nothing without a tray.
    virtual void showTrayMessage(const QString& title, const QString& text, int msecs) = 0;
    // Puts the action into the tray menu just above the quit entry.
    virtual void addSessionAction(QAction* action) = 0;
};

// The account session over the lookup client, which holds the live token:
// the start-up check of a stored token, the login flow, an ended session and
// logout. The token rests in the settings only when the user asked for it.
// GUI thread; the stored token is read and written on the thread pool, since
// the keyring may take its whole deadline. When a keyring does not keep the
// token's key, the user is told once where it rests instead.
class SessionFlow : public QObject {
    Q_OBJECT
public:
    SessionFlow(RemoteDictClient* client, SessionHost* host, QObject* parent = nullptr);

    // Reads the stored token (in the background) and either checks it with
    // the server or opens the login 500 ms after the start; connects the
    // client and creates the logout action.
    void start();

    void showLoginFlow(bool sessionEnded);
    void checkSessionAtStartup(const QString& token);
    void onAuthExpired();
    void logout();

    bool loginFlowActive() const { return m_loginFlowActive; }
    QAction* logoutAction() const { return m_logoutAction; }

signals:
    // A login dialog was closed without signing in; the application quits.
    void loginCancelled();
    // The session became valid (start-up check or login).
    void sessionStarted();

private:
    void onStoredTokenRead(const QString& token);
    void onLoginSuccess(LoginWindow* dialog);
    void onStatusReply(QNetworkReply* reply);
    void announceStart();
    void endLocalSession();
    void watchTokenStore(const QFuture<account::TokenStoreOutcome>& store);
    void tellWhereTokenRests(const account::TokenStoreOutcome& outcome);

    QPointer<RemoteDictClient> m_client;
    SessionHost* m_host = nullptr;
    QNetworkAccessManager* m_network = nullptr;
    QAction* m_logoutAction = nullptr;
    bool m_loginFlowActive = false;
    QElapsedTimer m_sinceStart;
    QString m_checkedToken;
    bool m_keyFileNoticeGiven = false;
};
