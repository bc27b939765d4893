#include "account/loginwindow.h"

#include "account/accountrequest.h"
#include "account/accountrules.h"
#include "account/accountstyle.h"
#include "account/accountwidgets.h"
#include "account/registerwindow.h"
#include "account/tokenstore.h"
#include "lexicon/certificatepinning.h"
#include "protocol/endpoints.h"
#include "protocol/inputrules.h"
#include "protocol/jsonkeys.h"
#include "protocol/replies.h"

#include <QApplication>
#include <QCheckBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kResetError = QStringLiteral("font-size: 12px; color: #E24B4A;");
const QString kResetNetError = QStringLiteral("font-size:12px; color:#E24B4A;");
const QString kBadEmail = QStringLiteral("邮箱格式不正确");

} // namespace

LoginWindow::LoginWindow(QWidget* parent)
    : QDialog(parent)
    , m_network(new QNetworkAccessManager(this))
{
    lexicon::installCertificatePinning(m_network, lexicon::PinningVariant::login());

    QVBoxLayout* layout = buildAccountDialog(this, QStringLiteral("LumoGlyphen·Verbix - 登录"), 400, 420,
                                             QStringLiteral("LumoGlyphen·Verbix"), 14, QMargins(36, 24, 36, 24));

    m_emailEdit = makeAccountField(QStringLiteral("邮箱（注册时填写的）"));
    m_passwordEdit = makeAccountField(QStringLiteral("密码"), true);
    addPasswordVisibilityToggle(m_passwordEdit);
    m_statusLabel = makeStatusLabel();
    m_loginButton = makePrimaryButton(QStringLiteral("登 录"), 44);
    m_rememberBox = makeRememberBox();

    auto* forgot
        = makeLinkButton(QStringLiteral("忘记密码？"),
                         QStringLiteral("QPushButton { border: none; background: transparent; color: #999999; "
                                        "font-size: 12px; }QPushButton:hover { text-decoration: underline; }"));
    auto* registerLink
        = makeLinkButton(QStringLiteral("还没有账号？立即注册"),
                         QStringLiteral("QPushButton { border: none; background: transparent; color: "
                                        "#C0392B; font-size: 12px; }QPushButton:hover { text-decoration: "
                                        "underline; }"));
    auto* links = new QHBoxLayout;
    links->addWidget(forgot);
    links->addStretch();
    links->addWidget(registerLink);

    layout->addWidget(m_emailEdit);
    layout->addWidget(m_passwordEdit);
    layout->addWidget(m_statusLabel);
    layout->addWidget(m_loginButton);
    layout->addWidget(m_rememberBox, 0, Qt::AlignHCenter);
    layout->addLayout(links);

    m_emailEdit->setObjectName(QStringLiteral("emailEdit"));
    m_passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_rememberBox->setObjectName(QStringLiteral("rememberBox"));
    connect(m_loginButton, &QPushButton::clicked, this, &LoginWindow::onLogin);
    connect(registerLink, &QPushButton::clicked, this, &LoginWindow::openRegister);
    connect(forgot, &QPushButton::clicked, this, &LoginWindow::openResetPassword);
}

bool LoginWindow::rememberLogin() const
{
    return m_rememberBox->isChecked();
}

void LoginWindow::setStatus(const QString& text, const QString& style)
{
    m_statusLabel->setText(text);
    m_statusLabel->setStyleSheet(style);
}

void LoginWindow::setFieldError(QLineEdit* field, const QString& message)
{
    field->setStyleSheet(AccountStyle::fieldError);
    setStatus(message, AccountStyle::statusError);
}

void LoginWindow::clearFieldError(QLineEdit* field)
{
    field->setStyleSheet(AccountStyle::field);
    m_statusLabel->clear();
}

void LoginWindow::onLogin()
{
    const QString email = protocol::normalizedEmail(m_emailEdit->text());
    const QString password = m_passwordEdit->text();
    if (!protocol::isValidEmail(email)) {
        setFieldError(m_emailEdit, kBadEmail);
        return;
    }
    clearFieldError(m_emailEdit);
    if (password.size() < 6) {
        setFieldError(m_passwordEdit, QStringLiteral("密码至少6位"));
        return;
    }
    clearFieldError(m_passwordEdit);
    m_lastEmail = email;
    m_lastPassword = password;
    sendLogin(0);
}

void LoginWindow::sendLogin(int mathAnswer)
{
    m_loginButton->setEnabled(false);
    setStatus(QStringLiteral("正在处理..."), AccountStyle::statusBusy);
    QJsonObject body {{protocol::key::kEmail, m_lastEmail},
                      {protocol::key::kPassword, m_lastPassword},
                      {protocol::key::kClientVersion, QStringLiteral("2.1.1")}};
    if (mathAnswer != 0)
        body.insert(protocol::key::kMathAnswer, mathAnswer);
    QNetworkReply* reply = postAccountJson(m_network, protocol::path::kAuthLogin, body);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onLoginReply(reply); });
}

void LoginWindow::onLoginReply(QNetworkReply* reply)
{
    reply->deleteLater();
    m_loginButton->setEnabled(true);
    const AccountReply answer = readAccountReply(reply);
    if (answer.transportError) {
        setStatus(QStringLiteral("网络错误: ") + answer.errorText, AccountStyle::statusError);
        return;
    }
    if (answer.code == protocol::code::kOk) {
        const QString token = answer.data.value(protocol::key::kToken).toString();
        // A success without a token would sign in a session that cannot look anything up.
        if (token.isEmpty()) {
            setStatus(QStringLiteral("服务器回复无效，请稍后再试"), AccountStyle::statusError);
            return;
        }
        m_token = token;
        m_loginButton->setEnabled(false); // signed in: a second request would sign in twice
        rememberToken();
        setStatus(QStringLiteral("登录成功！正在进入..."), AccountStyle::statusSuccess);
        QCoreApplication::processEvents();
        QTimer::singleShot(600, this, &LoginWindow::finishLogin);
        return;
    }
    const QJsonObject challenge = answer.data.value(protocol::key::kChallenge).toObject();
    if (answer.code == protocol::code::kLoginChallenge
        && challenge.value(protocol::key::kType).toString() == protocol::challenge::kMath) {
        bool ok = false;
        const int mathAnswer = QInputDialog::getInt(this, QStringLiteral("账户验证"),
                                                    challenge.value(protocol::key::kQuestion).toString()
                                                        + QStringLiteral("\n请输入计算结果："),
                                                    0, 0, 999, 1, &ok);
        if (!ok) {
            setStatus(QStringLiteral("已取消登录"), AccountStyle::statusError);
            return;
        }
        sendLogin(mathAnswer);
        return;
    }
    setStatus(answer.message, AccountStyle::statusError);
}

void LoginWindow::openRegister()
{
    hide();
    auto* dialog = new RegisterWindow;
    connect(dialog, &RegisterWindow::registerSuccess, this, [this, dialog] { m_token = dialog->token(); });
    dialog->setWindowModality(Qt::WindowModal); // keeps the tray reachable
    const int result = dialog->exec();
    delete dialog;
    if (result == QDialog::Accepted) {
        rememberToken();
        finishLogin();
        return;
    }
    show();
    raise();
    activateWindow();
}

// The keyring may take its whole deadline: the store runs on the pool while
// the dialog stays live.
void LoginWindow::rememberToken()
{
    if (m_rememberBox->isChecked())
        m_tokenStore = account::storeTokenInBackground(m_token);
}

// The session starts with its token at rest, so nothing is lost when the
// program ends right after.
void LoginWindow::finishLogin()
{
    if (!m_tokenStore.isFinished()) {
        auto* watcher = new QFutureWatcher<account::TokenStoreOutcome>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
            watcher->deleteLater();
            finishLogin();
        });
        watcher->setFuture(m_tokenStore);
        return;
    }
    emit loginSuccess();
    accept();
}

void LoginWindow::openResetPassword()
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("重置密码"));
    dialog.setFixedSize(420, 460);
    dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog.setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setSpacing(12);
    layout->setContentsMargins(28, 20, 28, 20);

    auto* note = new QLabel(QStringLiteral("输入注册邮箱，获取验证码后即可重设密码。验证码 30 分钟内有效。"));
    note->setStyleSheet(QStringLiteral("font-size: 12px; color: #666;"));
    note->setWordWrap(true);
    auto* emailEdit = makeAccountField(QStringLiteral("注册邮箱"));
    emailEdit->setText(m_emailEdit->text().trimmed());
    auto* codeEdit = makeAccountField(QStringLiteral("6位验证码"));
    codeEdit->setMaxLength(6);
    auto* sendCode = new QPushButton(QStringLiteral("发送验证码"));
    sendCode->setFixedHeight(38);
    sendCode->setCursor(Qt::PointingHandCursor);
    sendCode->setStyleSheet(AccountStyle::outlineButton);
    auto* codeRow = new QHBoxLayout;
    codeRow->addWidget(codeEdit, 1);
    codeRow->addWidget(sendCode);
    auto* newPassword = makeAccountField(QStringLiteral("新密码（8位以上，含字母且含数字）"), true);
    auto* confirm = makeAccountField(QStringLiteral("确认新密码"), true);
    auto* status = new QLabel;
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    status->setStyleSheet(QStringLiteral("font-size: 12px; color: #999999;"));
    auto* reset = new QPushButton(QStringLiteral("重置密码"));
    reset->setFixedHeight(42);
    reset->setCursor(Qt::PointingHandCursor);
    reset->setStyleSheet(AccountStyle::primaryButton);

    emailEdit->setObjectName(QStringLiteral("resetEmailEdit"));
    codeEdit->setObjectName(QStringLiteral("resetCodeEdit"));
    sendCode->setObjectName(QStringLiteral("sendCodeButton"));
    newPassword->setObjectName(QStringLiteral("newPasswordEdit"));
    confirm->setObjectName(QStringLiteral("confirmEdit"));
    status->setObjectName(QStringLiteral("resetStatusLabel"));
    reset->setObjectName(QStringLiteral("resetButton"));
    layout->addWidget(note);
    layout->addWidget(emailEdit);
    layout->addLayout(codeRow);
    layout->addWidget(newPassword);
    layout->addWidget(confirm);
    layout->addWidget(status);
    layout->addWidget(reset);
    layout->addStretch();

    m_resetDialog = &dialog;
    m_resetStatusLabel = status;
    m_resetButton = reset;
    m_sendCodeButton = sendCode;
    connect(sendCode, &QPushButton::clicked, this, [this, emailEdit] { sendResetCode(emailEdit); });
    connect(reset, &QPushButton::clicked, this, [this, emailEdit, codeEdit, newPassword, confirm] {
        sendRecover(emailEdit, codeEdit, newPassword, confirm);
    });
    dialog.setWindowModality(Qt::WindowModal); // blocks the login dialog, not the tray
    dialog.exec();
    closeResetMembers();
}

void LoginWindow::closeResetMembers()
{
    if (m_countdownTimer)
        m_countdownTimer->stop();
    m_resetDialog = nullptr;
    m_resetStatusLabel = nullptr;
    m_resetButton = nullptr;
    m_sendCodeButton = nullptr;
}

void LoginWindow::sendResetCode(QLineEdit* emailEdit)
{
    const QString email = protocol::normalizedEmail(emailEdit->text());
    if (email.isEmpty() || !protocol::isValidEmail(email)) {
        m_resetStatusLabel->setText(email.isEmpty() ? QStringLiteral("请先输入注册邮箱") : kBadEmail);
        m_resetStatusLabel->setStyleSheet(kResetError);
        return;
    }
    m_sendCodeButton->setEnabled(false);
    m_resetStatusLabel->setText(QStringLiteral("正在发送验证码..."));
    m_resetStatusLabel->setStyleSheet(QStringLiteral("font-size: 12px; color: #C0392B;"));
    QNetworkReply* reply
        = postAccountJson(m_network, protocol::path::kSendResetCode, QJsonObject {{protocol::key::kEmail, email}});
    // The reset dialog may be closed before the reply comes: then it changes nothing.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (!m_resetDialog)
            return;
        const AccountReply answer = readAccountReply(reply);
        if (answer.transportError) {
            m_sendCodeButton->setEnabled(true);
            m_resetStatusLabel->setText(QStringLiteral("网络错误: ") + answer.errorText);
            m_resetStatusLabel->setStyleSheet(kResetNetError);
            return;
        }
        if (answer.code != protocol::code::kOk) {
            m_sendCodeButton->setEnabled(true);
            m_resetStatusLabel->setText(answer.message);
            m_resetStatusLabel->setStyleSheet(kResetNetError);
            return;
        }
        m_countdownSeconds = 60;
        if (!m_countdownTimer) {
            m_countdownTimer = new QTimer(m_resetDialog);
            connect(m_countdownTimer, &QTimer::timeout, this, &LoginWindow::onCountdownTick);
        }
        m_countdownTimer->start(1000);
        m_sendCodeButton->setText(QStringLiteral("重新发送(%1s)").arg(m_countdownSeconds));
        m_resetStatusLabel->setText(QStringLiteral("验证码已发送到您的邮箱，30 分钟内有效。"));
        m_resetStatusLabel->setStyleSheet(QStringLiteral("font-size:12px; color:#2a8a2a;"));
    });
}

void LoginWindow::onCountdownTick()
{
    --m_countdownSeconds;
    if (!m_sendCodeButton)
        return;
    if (m_countdownSeconds <= 0) {
        if (m_countdownTimer)
            m_countdownTimer->stop();
        m_sendCodeButton->setEnabled(true);
        m_sendCodeButton->setText(QStringLiteral("发送验证码"));
    } else {
        m_sendCodeButton->setText(QStringLiteral("重新发送(%1s)").arg(m_countdownSeconds));
    }
}

void LoginWindow::sendRecover(QLineEdit* emailEdit, QLineEdit* codeEdit, QLineEdit* passwordEdit,
                              QLineEdit* confirmEdit)
{
    const QString email = protocol::normalizedEmail(emailEdit->text());
    const QString code = codeEdit->text().trimmed();
    const QString password = passwordEdit->text();
    const QString confirm = confirmEdit->text();
    auto fail = [this](const QString& text) {
        m_resetStatusLabel->setText(text);
        m_resetStatusLabel->setStyleSheet(kResetError);
    };
    if (email.isEmpty() || code.isEmpty() || password.isEmpty() || confirm.isEmpty())
        return fail(QStringLiteral("请填写全部字段"));
    if (password != confirm)
        return fail(QStringLiteral("两次输入的密码不一致"));
    if (password.size() < protocol::kMinPasswordLength)
        return fail(QStringLiteral("密码至少 8 位"));
    // What the server would refuse in English is refused here in the dialog's words.
    if (!protocol::isValidEmail(email))
        return fail(kBadEmail);
    if (!protocol::isCompletePassword(password))
        return fail(account::incompletePasswordText());

    m_resetButton->setEnabled(false);
    m_resetStatusLabel->setText(QStringLiteral("正在重置密码..."));
    m_resetStatusLabel->setStyleSheet(QStringLiteral("font-size: 12px; color: #C0392B;"));
    QNetworkReply* reply = postAccountJson(m_network, protocol::path::kRecover,
                                           QJsonObject {{protocol::key::kEmail, email},
                                                        {protocol::key::kResetCode, code},
                                                        {protocol::key::kNewPassword, password}});
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (!m_resetDialog)
            return;
        m_resetButton->setEnabled(true);
        const AccountReply answer = readAccountReply(reply);
        if (answer.transportError) {
            m_resetStatusLabel->setText(QStringLiteral("网络错误: ") + answer.errorText);
            m_resetStatusLabel->setStyleSheet(kResetError);
            return;
        }
        if (answer.code != protocol::code::kOk) {
            m_resetStatusLabel->setText(answer.message);
            m_resetStatusLabel->setStyleSheet(kResetError);
            return;
        }
        QMessageBox::information(m_resetDialog, QStringLiteral("成功"),
                                 QStringLiteral("密码已重设，请使用新密码登录。"));
        if (m_resetDialog)
            m_resetDialog->accept();
    });
}
