/*
 * Registers a new account in two server steps: first a mailed six-digit code for the entered
 * address, then the address, the code and the password together. Each field is checked on the
 * client before sending, and the first failing field is marked red with its message in the shared
 * status label, which the text-change handlers clear only when the message concerns their own
 * field. After a successful code request the send button is locked for a 60-second countdown that
 * a one-second timer counts down. A successful registration keeps the returned token, shows a
 * success text, and 400 ms later emits registerSuccess and accepts the dialog.
 */
#include "account/registerwindow.h"

#include "account/accountrequest.h"
#include "account/accountrules.h"
#include "account/accountstyle.h"
#include "account/accountwidgets.h"
#include "core/takewordlog.h"
#include "lexicon/certificatepinning.h"
#include "protocol/endpoints.h"
#include "protocol/inputrules.h"
#include "protocol/jsonkeys.h"
#include "protocol/replies.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Bold grey heading placed above each field; the label is unparented until the layout takes it.
QLabel* caption(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: 13px; color: #555555; font-weight: bold; padding-left: 2px;"));
    return label;
}

// Shared by the focus-out check and onRegister, so both show the same hint with the same example
// address.
QString formatError()
{
    return QStringLiteral("邮箱格式不正确（如 ") + RegisterWindow::exampleEmail() + QStringLiteral("）");
}

// The two server refusals a user can act on get Chinese texts; others stand as sent.
QString mappedSendCodeMessage(const QString& message)
{
    if (message == protocol::message::kMailNotConfigured)
        return QStringLiteral("邮件服务未配置，请联系管理员");
    if (message == protocol::message::kTooManyRequests)
        return QStringLiteral("操作过于频繁，请稍后再试");
    return message;
}

} // namespace

RegisterWindow::RegisterWindow(QWidget* parent)
    : QDialog(parent)
    , m_network(new QNetworkAccessManager(this))
{
    // The registration variant of pinning is installed before any request can be made from this
    // dialog.
    lexicon::installCertificatePinning(m_network, lexicon::PinningVariant::registration());

    QVBoxLayout* layout = buildAccountDialog(this, QStringLiteral("LumoGlyphen·Verbix - 注册"), 400, 700,
                                             QStringLiteral("LUMO Glyphen词典"), 8, QMargins(36, 18, 36, 18));

    m_emailEdit = makeAccountField(QStringLiteral("邮箱（登录用，请填你自己的）"));
    auto* warning = new QLabel(QStringLiteral("⚠ 邮箱是找回密码的身份标志，请认真填写、确保无误"));
    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("font-size: 11px; color: #E24B4A; padding-left: 4px;"));
    m_codeEdit = makeAccountField(QStringLiteral("邮箱收到的 6 位验证码"));
    // Caps typing at six characters; onRegister still checks that exactly six were given.
    m_codeEdit->setMaxLength(6);
    m_sendCodeButton = new QPushButton(QStringLiteral("发送验证码"));
    m_sendCodeButton->setFixedSize(104, 38);
    m_sendCodeButton->setCursor(Qt::PointingHandCursor);
    m_sendCodeButton->setStyleSheet(AccountStyle::outlineButton);
    auto* codeRow = new QHBoxLayout;
    codeRow->setContentsMargins(0, 0, 0, 0);
    codeRow->setSpacing(8);
    codeRow->addWidget(m_codeEdit, 1);
    codeRow->addWidget(m_sendCodeButton);
    m_passwordEdit = makeAccountField(QStringLiteral("设置密码（8位以上，含字母且含数字，无空格）"), true);
    addPasswordVisibilityToggle(m_passwordEdit);
    m_strengthLabel = new QLabel;
    m_strengthLabel->setStyleSheet(QStringLiteral("font-size: 11px; color: #999999; padding-left: 4px;"));
    m_repeatEdit = makeAccountField(QStringLiteral("再次输入密码"), true);
    addPasswordVisibilityToggle(m_repeatEdit);
    m_statusLabel = makeStatusLabel();
    m_registerButton = makePrimaryButton(QStringLiteral("激 活 注 册"), 44);
    m_rememberBox = makeRememberBox();
    auto* back
        = makeLinkButton(QStringLiteral("← 返回登录"),
                         QStringLiteral("QPushButton { border: none; background: transparent; color: #999999; "
                                        "font-size: 12px; }QPushButton:hover { color: #C0392B; text-decoration: "
                                        "underline; }"));

    layout->addWidget(caption(QStringLiteral("注册邮箱")));
    layout->addWidget(m_emailEdit);
    layout->addWidget(warning);
    layout->addWidget(caption(QStringLiteral("邮箱验证码")));
    layout->addLayout(codeRow);
    layout->addWidget(caption(QStringLiteral("密码")));
    layout->addWidget(m_passwordEdit);
    layout->addWidget(m_strengthLabel);
    layout->addWidget(caption(QStringLiteral("重复密码")));
    layout->addWidget(m_repeatEdit);
    layout->addWidget(m_statusLabel);
    layout->addWidget(m_registerButton);
    layout->addWidget(m_rememberBox, 0, Qt::AlignHCenter);
    layout->addWidget(back, 0, Qt::AlignHCenter);

    // Parented to the dialog so it stops and is deleted with it; it is started only after a
    // successful code request.
    m_countdownTimer = new QTimer(this);
    // Object names let the widgets be found by name with findChild.
    m_emailEdit->setObjectName(QStringLiteral("emailEdit"));
    m_codeEdit->setObjectName(QStringLiteral("codeEdit"));
    m_sendCodeButton->setObjectName(QStringLiteral("sendCodeButton"));
    m_passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    m_repeatEdit->setObjectName(QStringLiteral("repeatEdit"));
    m_strengthLabel->setObjectName(QStringLiteral("strengthLabel"));
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_registerButton->setObjectName(QStringLiteral("registerButton"));
    m_rememberBox->setObjectName(QStringLiteral("rememberBox"));
    connect(m_countdownTimer, &QTimer::timeout, this, &RegisterWindow::onCountdownTick);
    connect(m_sendCodeButton, &QPushButton::clicked, this, &RegisterWindow::onSendCode);
    connect(m_registerButton, &QPushButton::clicked, this, &RegisterWindow::onRegister);
    connect(back, &QPushButton::clicked, this, &QDialog::reject);

    // Runs when the field loses focus or Enter is pressed; an empty field clears any mark instead
    // of flagging it, so leaving the field blank without typing shows no error.
    connect(m_emailEdit, &QLineEdit::editingFinished, this, [this] {
        const QString email = protocol::normalizedEmail(m_emailEdit->text());
        if (email.isEmpty() || protocol::isValidEmail(email))
            clearFieldError(m_emailEdit);
        else
            setFieldError(m_emailEdit, formatError());
    });
    // Clears the email mark only while the status text starts with "邮箱", such as the format error,
    // so typing here does not erase a message that belongs to another field.
    connect(m_emailEdit, &QLineEdit::textChanged, this, [this] {
        if (m_statusLabel->text().startsWith(QStringLiteral("邮箱")))
            clearFieldError(m_emailEdit);
    });
    // Both code messages set in onRegister start with one of these prefixes, so typing a new code
    // removes them, while other status texts stay.
    connect(m_codeEdit, &QLineEdit::textChanged, this, [this] {
        const QString status = m_statusLabel->text();
        if (status.startsWith(QStringLiteral("验证码")) || status.startsWith(QStringLiteral("请先点")))
            clearFieldError(m_codeEdit);
    });
    // Updates the strength hint on every keystroke, including when the field is emptied.
    connect(m_passwordEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_strengthLabel->setText(account::passwordStrengthText(text)); });
}

void RegisterWindow::setStatus(const QString& text, const QString& style)
{
    m_statusLabel->setText(text);
    m_statusLabel->setStyleSheet(style);
}

void RegisterWindow::setFieldError(QLineEdit* edit, const QString& message)
{
    edit->setStyleSheet(AccountStyle::fieldError);
    setStatus(message, AccountStyle::statusError);
}

void RegisterWindow::clearFieldError(QLineEdit* edit)
{
    edit->setStyleSheet(AccountStyle::field);
    m_statusLabel->clear();
}

// A count of zero or less enables the button with its plain text; a positive count disables it and
// shows the seconds, e.g. 42 gives "重新发送(42s)".
void RegisterWindow::refreshSendButton()
{
    if (m_countdownSeconds <= 0) {
        m_sendCodeButton->setEnabled(true);
        m_sendCodeButton->setText(QStringLiteral("发送验证码"));
    } else {
        m_sendCodeButton->setEnabled(false);
        m_sendCodeButton->setText(QStringLiteral("重新发送(%1s)").arg(m_countdownSeconds));
    }
}

// Each tick takes one second off; when the count reaches zero (e.g. from 1 to 0) the timer stops
// and refreshSendButton enables the button again. Clamping also covers a tick arriving when the
// count is already zero.
void RegisterWindow::onCountdownTick()
{
    if (m_countdownSeconds > 0)
        --m_countdownSeconds;
    if (m_countdownSeconds <= 0) {
        m_countdownSeconds = 0;
        m_countdownTimer->stop();
    }
    refreshSendButton();
}

// The address is normalized before both the check and the request, so the same form is validated,
// logged and sent.
void RegisterWindow::onSendCode()
{
    const QString email = protocol::normalizedEmail(m_emailEdit->text());
    if (!protocol::isValidEmail(email)) {
        setFieldError(m_emailEdit,
                      QStringLiteral("请先填写正确的邮箱（如 ") + exampleEmail() + QStringLiteral("）"));
        return;
    }
    clearFieldError(m_emailEdit);
    // The button stays disabled until onSendCodeReply decides whether a countdown starts.
    m_sendCodeButton->setEnabled(false);
    m_sendCodeButton->setText(QStringLiteral("发送中..."));
    TakewordLog::write(QStringLiteral("register:send-code"), QStringLiteral("email='%1'").arg(email));
    QNetworkReply* reply
        = postAccountJson(m_network, protocol::path::kRegisterCode, QJsonObject {{protocol::key::kEmail, email}});
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onSendCodeReply(reply); });
}

void RegisterWindow::onSendCodeReply(QNetworkReply* reply)
{
    // Deferred deletion keeps the reply readable for the rest of this call, and every return path
    // below still frees it.
    reply->deleteLater();
    const AccountReply answer = readAccountReply(reply);
    if (answer.transportError) {
        setStatus(QStringLiteral("网络错误: ") + answer.errorText, AccountStyle::statusError);
        // With no countdown the button comes back enabled, so the user can retry at once after a
        // network failure.
        m_countdownSeconds = 0;
        refreshSendButton();
        return;
    }
    TakewordLog::write(QStringLiteral("register:send-code-reply"),
                       QStringLiteral("code=%1 msg='%2'").arg(QString::number(answer.code), answer.message));
    if (answer.code != protocol::code::kOk) {
        // Any non-OK code ends here, with the message passed through the Chinese mapping for the
        // two known refusals.
        setStatus(mappedSendCodeMessage(answer.message), AccountStyle::statusError);
        m_countdownSeconds = 0;
        refreshSendButton();
        return;
    }
    // refreshSendButton runs before the timer starts so the button shows "重新发送(60s)" at once, not
    // after the first tick.
    m_countdownSeconds = 60;
    refreshSendButton();
    m_countdownTimer->start(1000);
    setStatus(QStringLiteral("验证码已发送到邮箱，30 分钟内有效"),
              QStringLiteral("font-size: 12px; color: #2E7D32; padding: 0;"));
}

// Checks run in a fixed order: address format, code present, code length, password length,
// password completeness, then the repeat. The first failure marks that field and returns; each
// field that passes has its mark cleared before the next check, so at most one field is red.
void RegisterWindow::onRegister()
{
    const QString email = protocol::normalizedEmail(m_emailEdit->text());
    const QString code = m_codeEdit->text().trimmed();
    const QString password = m_passwordEdit->text();
    if (!protocol::isValidEmail(email))
        return setFieldError(m_emailEdit, formatError());
    clearFieldError(m_emailEdit);
    if (code.isEmpty())
        return setFieldError(m_codeEdit, QStringLiteral("请先点「发送验证码」，再填邮箱收到的 6 位验证码"));
    if (code.size() != 6)
        return setFieldError(m_codeEdit, QStringLiteral("验证码为 6 位数字"));
    clearFieldError(m_codeEdit);
    if (password.size() < protocol::kMinPasswordLength)
        return setFieldError(m_passwordEdit, QStringLiteral("密码至少8位"));
    if (!protocol::isCompletePassword(password))
        return setFieldError(m_passwordEdit, account::incompletePasswordText());
    clearFieldError(m_passwordEdit);
    if (m_repeatEdit->text() != password)
        return setFieldError(m_repeatEdit, QStringLiteral("两次输入不一致"));
    clearFieldError(m_repeatEdit);

    // Disabled here to prevent a second request while this one is pending; onRegisterReply
    // re-enables it on every outcome.
    m_registerButton->setEnabled(false);
    setStatus(QStringLiteral("正在处理..."), AccountStyle::statusBusy);
    // The log records the address and the password length only; the password text itself is not
    // written.
    TakewordLog::write(QStringLiteral("register:send"),
                       QStringLiteral("hasCode=%1 email='%2' pwLen=%3")
                           .arg(code.isEmpty() ? QStringLiteral("0") : QStringLiteral("1"), email,
                                QString::number(password.size())));
    QNetworkReply* reply = postAccountJson(m_network, protocol::path::kRegister,
                                           QJsonObject {{protocol::key::kEmail, email},
                                                        {protocol::key::kPassword, password},
                                                        {protocol::key::kEmailCode, code}});
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onRegisterReply(reply); });
}

void RegisterWindow::onRegisterReply(QNetworkReply* reply)
{
    reply->deleteLater();
    // Re-enabled before the reply is read, so the user can retry after any failure below.
    m_registerButton->setEnabled(true);
    const AccountReply answer = readAccountReply(reply);
    if (answer.transportError) {
        setStatus(QStringLiteral("网络错误: ") + answer.errorText, AccountStyle::statusError);
        return;
    }
    TakewordLog::write(QStringLiteral("register:reply"),
                       QStringLiteral("code=%1 msg='%2'").arg(QString::number(answer.code), answer.message));
    // Non-OK server answers are shown exactly as the server worded them, unlike the send-code
    // refusals.
    if (answer.code != protocol::code::kOk) {
        setStatus(answer.message, AccountStyle::statusError);
        return;
    }
    const QString token = answer.data.value(protocol::key::kToken).toString();
    // A success without a token would sign in a session that cannot look anything up.
    if (token.isEmpty()) {
        setStatus(QStringLiteral("服务器回复无效，请稍后再试"), AccountStyle::statusError);
        return;
    }
    m_token = token;
    setStatus(QStringLiteral("注册成功！正在进入..."), AccountStyle::statusSuccess);
    // Lets the success text paint before the pause, since the dialog closes 400 ms later.
    QCoreApplication::processEvents();
    // Using this as the context drops the call if the dialog is destroyed within the 400 ms;
    // registerSuccess fires before accept so listeners can still read token() from an open dialog.
    QTimer::singleShot(400, this, [this] {
        emit registerSuccess();
        accept();
    });
}
