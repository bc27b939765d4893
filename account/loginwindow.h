#pragma once
#include "account/tokenstore.h"

#include <QDialog>
#include <QFuture>
#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QTimer;

// Sign-in with e-mail and password, the server's arithmetic check, and the
// password reset by e-mail code. Modal; holds the session token on success.
class LoginWindow : public QDialog {
    Q_OBJECT
public:
    explicit LoginWindow(QWidget* parent = nullptr);

    QString token() const { return m_token; }
    bool rememberLogin() const;
    // The store of the token when "记住登录状态" is checked: started on
    // success and finished (at most the keyring's deadline later) before
    // loginSuccess. Not started otherwise.
    QFuture<account::TokenStoreOutcome> tokenStore() const { return m_tokenStore; }

    // The reset dialog while it is open (null otherwise) and its countdown.
    QDialog* resetDialog() const { return m_resetDialog; }
    int countdownSeconds() const { return m_countdownSeconds; }

signals:
    void loginSuccess();

public slots:
    void onLogin();
    void onLoginReply(QNetworkReply* reply);
    void openRegister();
    void openResetPassword();
    void onCountdownTick();

private:
    void sendLogin(int mathAnswer);
    void setFieldError(QLineEdit* field, const QString& message);
    void clearFieldError(QLineEdit* field);
    void setStatus(const QString& text, const QString& style);
    void sendResetCode(QLineEdit* emailEdit);
    void sendRecover(QLineEdit* emailEdit, QLineEdit* codeEdit, QLineEdit* passwordEdit, QLineEdit* confirmEdit);
    void closeResetMembers();
    void rememberToken();
    void finishLogin();

    QLineEdit* m_emailEdit = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QCheckBox* m_rememberBox = nullptr;
    QPushButton* m_loginButton = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPointer<QDialog> m_resetDialog;
    QPointer<QLabel> m_resetStatusLabel;
    QPointer<QPushButton> m_resetButton;
    QPointer<QPushButton> m_sendCodeButton;
    QPointer<QTimer> m_countdownTimer;
    int m_countdownSeconds = 0;
    QNetworkAccessManager* m_network = nullptr;
    QString m_token;
    QFuture<account::TokenStoreOutcome> m_tokenStore;
    QString m_lastEmail;
    QString m_lastPassword;
};
