#pragma once
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QTimer;

// New account with e-mail code and password; the server answers with a
// session token that signs the user in at once.
class RegisterWindow : public QDialog {
    Q_OBJECT
public:
    explicit RegisterWindow(QWidget* parent = nullptr);

    QString token() const { return m_token; }
    int countdownSeconds() const { return m_countdownSeconds; }

    // The address shown in the format hints.
    static QString exampleEmail() { return QStringLiteral("learner@example.com"); }

signals:
    void registerSuccess();

public slots:
    void onRegister();
    void onRegisterReply(QNetworkReply* reply);
    void onSendCodeReply(QNetworkReply* reply);
    void onCountdownTick();

private:
    void onSendCode();
    void refreshSendButton();
    void setFieldError(QLineEdit* field, const QString& message);
    void clearFieldError(QLineEdit* field);
    void setStatus(const QString& text, const QString& style);

    QLineEdit* m_emailEdit = nullptr;
    QLineEdit* m_codeEdit = nullptr;
    QPushButton* m_sendCodeButton = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QLineEdit* m_repeatEdit = nullptr;
    QLabel* m_strengthLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_registerButton = nullptr;
    QCheckBox* m_rememberBox = nullptr;
    QTimer* m_countdownTimer = nullptr;
    int m_countdownSeconds = 0;
    QNetworkAccessManager* m_network = nullptr;
    QString m_token;
};
