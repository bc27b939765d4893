// The account routes: login, e-mail codes, registration and reset. They
// answer alike and do alike for addresses with and without an account, so
// that no reply, mail or delay tells which addresses are registered.
#include "server/api/api.h"
#include "server/api/messages.h"

#include "protocol/inputrules.h"
#include "protocol/jsonkeys.h"
#include "protocol/presence.h"
#include "protocol/replies.h"
#include "server/api/fields.h"
#include "server/servercrypto.h"
#include "server/store/store.h"

#include <QDebug>

namespace server {
namespace jsonKey = protocol::key;
namespace replyCode = protocol::code;

namespace {

constexpr int kCodeAttempts = 5;
constexpr qint64 kCodeSpacingMs = 60 * 1000;
constexpr int kCodesPerAddressPerHour = 5;
constexpr qint64 kHourMs = 3600 * 1000;
const QString kResetPurpose = QStringLiteral("reset");
const QString kRegisterPurpose = QStringLiteral("register");

// Login guard. Failures are counted per e-mail address (with or without an
// account) and per remote address; a quiet hour forgets them.
constexpr qint64 kFailureMemoryMs = kHourMs;
// From this many failures on an address every attempt needs an arithmetic answer.
constexpr int kFailuresBeforeQuestion = 3;
// From this many, the address is locked for a while after each failure,
// twice as long each time, up to the longest lock.
constexpr int kFailuresBeforeLock = 6;
// A remote address trying many accounts is locked from this many failures.
constexpr int kRemoteFailuresBeforeLock = 30;
constexpr qint64 kFirstLockMs = 30 * 1000;
constexpr qint64 kLongestLockMs = 15 * 60 * 1000;
constexpr qint64 kLoginAnswerLifetimeMs = 10 * 60 * 1000;

using namespace message;

// Keyed, so that a reader of the database cannot try the million codes.
QString codeHash(const QByteArray& secret, const QString& email, const QString& purpose, const QString& code)
{
    return servercrypto::hmacSha256Hex(secret,
                                       (purpose + QLatin1Char(':') + email + QLatin1Char(':') + code).toUtf8());
}

// The address as accounts key it; false with the reply to send when it is
// not an address.
bool normalizeEmail(QString* email, QJsonObject* error)
{
    *email = protocol::normalizedEmail(*email);
    if (protocol::isValidEmail(*email))
        return true;
    *error = fail(replyCode::kBadRequest, kInvalidEmail);
    return false;
}

// The one field of a code request: a valid address, normalised.
bool emailField(const QJsonObject& body, QString* email, QJsonObject* error)
{
    return textFields(body, {{jsonKey::kEmail, email}}, error) && normalizeEmail(email, error);
}

// The address, new password and mailed code of a reset or a registration;
// false with the reply to send when one of them is refused.
bool acceptNewCredentials(QString* email, const QString& password, QString* mailedCode, QJsonObject* error)
{
    *mailedCode = mailedCode->trimmed();
    if (!normalizeEmail(email, error))
        return false;
    if (!protocol::isCompletePassword(password)) {
        *error = fail(replyCode::kBadRequest, kIncompletePassword);
        return false;
    }
    return true;
}

// How long a subject with these failures is still locked at `now`; 0 when not.
qint64 lockLeftMs(const LoginFailures& f, int threshold, qint64 now)
{
    if (f.count < threshold)
        return 0;
    const int doublings = qMin(f.count - threshold, 10);
    const qint64 lock = qMin(kFirstLockMs << doublings, kLongestLockMs);
    return qMax<qint64>(0, f.last + lock - now);
}

QJsonObject busy()
{
    return fail(replyCode::kTooManyRequests, kBusy);
}

} // namespace

QString Api::emailSubject(const QString& email) const
{
    return servercrypto::hmacSha256Hex(m_codeSecret, QByteArrayLiteral("account:") + email.toUtf8());
}

QString Api::accountTag(const QString& email) const
{
    return emailSubject(email).left(12);
}

QJsonObject Api::issueToken(qint64 userId, const QString& clientType)
{
    const QString token = servercrypto::newToken();
    const qint64 now = nowMs();
    if (token.isEmpty()
        || !m_store.createSession(servercrypto::sha256Hex(token.toLatin1()), userId, now,
                                  now + qint64(m_config.sessionDays) * 24 * kHourMs)
        || !m_store.touchSession(
            servercrypto::sha256Hex(token.toLatin1()), userId,
            clientType.isEmpty() ? QString::fromLatin1(protocol::clientType::kDesktop) : clientType, now))
        return fail(replyCode::kInternalError, kInternalError);
    return ok(QJsonObject {{jsonKey::kToken, token}});
}

QJsonObject Api::authLogin(const ApiRequest& r, const QJsonObject& body)
{
    QString email, password;
    QJsonObject error;
    if (!textFields(body, {{jsonKey::kEmail, &email}, {jsonKey::kPassword, &password}}, &error))
        return error;
    email = protocol::normalizedEmail(email);
    if (!protocol::isValidEmail(email) || password.isEmpty() || password.size() > protocol::kMaxPasswordLength)
        return fail(replyCode::kWrongCredentials, kWrongCredentials);
    int answer = 0;
    bool answered = false;
    if (body.contains(jsonKey::kMathAnswer)) {
        const QJsonValue v = body.value(jsonKey::kMathAnswer);
        if (!v.isDouble())
            return fail(replyCode::kBadRequest, message::kFieldNotNumber.arg(QLatin1String("math_answer")));
        answer = v.toInt(-1);
        answered = true;
    }
    const qint64 now = nowMs();
    const QString account = emailSubject(email);
    const QString tag = account.left(12);
    const QString remote = QStringLiteral("ip:") + r.remoteAddr;
    const std::optional<LoginFailures> byAccount = m_store.loginFailures(account, now, kFailureMemoryMs);
    const std::optional<LoginFailures> byRemote = m_store.loginFailures(remote, now, kFailureMemoryMs);
    if (!byAccount || !byRemote)
        return fail(replyCode::kInternalError, kInternalError);
    const qint64 lockLeft = qMax(lockLeftMs(*byAccount, kFailuresBeforeLock, now),
                                 lockLeftMs(*byRemote, kRemoteFailuresBeforeLock, now));
    if (lockLeft > 0) {
        securityLog(QStringLiteral("login refused while locked"), r.remoteAddr, tag,
                    QStringLiteral("seconds_left=%1").arg((lockLeft + 999) / 1000));
        return fail(replyCode::kTooManyRequests, kLocked.arg((lockLeft + 59999) / 60000));
    }

    if (byAccount->count >= kFailuresBeforeQuestion) {
        // Taking the answer is one statement: of parallel logins sending it,
        // one gets the attempt and the others a new question.
        std::optional<LoginAnswer> waiting = LoginAnswer();
        if (answered)
            waiting = m_store.takeLoginAnswer(account);
        if (!waiting)
            return fail(replyCode::kInternalError, kInternalError);
        const bool passed = answered && waiting->value > 0 && answer == waiting->value && waiting->expires > now;
        if (!passed) {
            // Never the answer just sent: a client repeating a stale answer
            // must not pass the question that replaced it by chance.
            int expected = 0;
            QString question;
            do
                question = makeArithmeticQuestion(&expected);
            while (answered && expected == answer);
            if (!m_store.setLoginAnswer(account, {expected, now + kLoginAnswerLifetimeMs}))
                return fail(replyCode::kInternalError, kInternalError);
            securityLog(answered ? QStringLiteral("login question failed") : QStringLiteral("login question asked"),
                        r.remoteAddr, tag);
            return fail(replyCode::kLoginChallenge, kAnswerFirst,
                        QJsonObject {{jsonKey::kChallenge,
                                      QJsonObject {{jsonKey::kType, protocol::challenge::kMath},
                                                   {jsonKey::kQuestion, question}}}});
        }
        securityLog(QStringLiteral("login question passed"), r.remoteAddr, tag);
    }

    // One key derivation either way: an address without an account is
    // checked against a fixed hash of a random password.
    const std::optional<UserRecord> user = m_store.userByEmail(email);
    const std::optional<bool> matches = m_hashPool.verify(password, user ? user->passwordHash : m_dummyHash);
    if (!matches) {
        securityLog(QStringLiteral("login turned away, hashing busy"), r.remoteAddr, tag);
        return busy();
    }
    if (!user || !*matches) {
        const std::optional<LoginFailures> a = m_store.addLoginFailure(account, now, kFailureMemoryMs);
        const std::optional<LoginFailures> b = m_store.addLoginFailure(remote, now, kFailureMemoryMs);
        securityLog(QStringLiteral("login failed"), r.remoteAddr, tag,
                    QStringLiteral("failures=%1 from_ip=%2").arg(a ? a->count : -1).arg(b ? b->count : -1));
        if (a && lockLeftMs(*a, kFailuresBeforeLock, now) > 0)
            securityLog(QStringLiteral("account locked"), r.remoteAddr, tag,
                        QStringLiteral("seconds=%1").arg(lockLeftMs(*a, kFailuresBeforeLock, now) / 1000));
        if (b && lockLeftMs(*b, kRemoteFailuresBeforeLock, now) > 0)
            securityLog(QStringLiteral("remote address locked"), r.remoteAddr, tag,
                        QStringLiteral("seconds=%1").arg(lockLeftMs(*b, kRemoteFailuresBeforeLock, now) / 1000));
        return fail(replyCode::kWrongCredentials, kWrongCredentials);
    }
    m_store.clearLoginFailures(account);
    return issueToken(user->id, protocol::clientTypeOf(body));
}

QJsonObject Api::sendCode(const QString& email, const QString& purpose, const QString& ip, CodeMail mail)
{
    if (!m_mailer.configured())
        return fail(replyCode::kMailNotConfigured, kMailNotConfigured);
    const qint64 now = nowMs();
    const int lastMinute = m_store.mailsSince(email, purpose, now - kCodeSpacingMs);
    const int lastHour = m_store.mailsSince(email, purpose, now - kHourMs);
    const int fromIp = m_config.mailPerIpPerHour > 0 ? m_store.mailsFromIpSince(ip, now - kHourMs) : 0;
    if (lastMinute < 0 || lastHour < 0 || fromIp < 0)
        return fail(replyCode::kInternalError, kInternalError);
    if (lastMinute > 0 || lastHour >= kCodesPerAddressPerHour
        || (m_config.mailPerIpPerHour > 0 && fromIp >= m_config.mailPerIpPerHour)) {
        securityLog(QStringLiteral("code request over the limit"), ip, accountTag(email),
                    QStringLiteral("purpose=%1").arg(purpose));
        return fail(replyCode::kTooManyRequests, kTooManyRequests);
    }
    // A code is kept whatever is mailed, so that the limits and the checks
    // that follow run alike; one nobody was sent cannot be guessed in the
    // attempts a code allows.
    const QString code = QStringLiteral("%1").arg(servercrypto::randomInt(0, 999999), 6, 10, QLatin1Char('0'));
    if (!m_store.putCode(email, purpose, codeHash(m_codeSecret, email, purpose, code),
                         now + qint64(m_config.codeTtlSeconds) * 1000, ip, now))
        return fail(replyCode::kInternalError, kInternalError);
    if (mail == CodeMail::None)
        return ok();
    QString subject, text;
    if (mail == CodeMail::AccountExists) {
        subject = QStringLiteral("Lumo10k 账号提醒");
        text = QStringLiteral("有人用本邮箱申请注册 Lumo10k，但该邮箱已有账号，无需再次注册。\n"
                              "请直接登录；如忘记密码，可在登录窗口点「忘记密码？」重设。\n"
                              "如非本人操作，请忽略本邮件。\n");
    } else {
        const bool reset = purpose == kResetPurpose;
        subject = reset ? QStringLiteral("Lumo10k 重置密码验证码") : QStringLiteral("Lumo10k 注册验证码");
        text = QStringLiteral("您的验证码是：%1\n%2 分钟内有效。如非本人操作，请忽略本邮件。\n\nYour code: %1\n")
                   .arg(code)
                   .arg(m_config.codeTtlSeconds / 60);
    }
    QString mailError;
    if (!m_mailer.send(email, subject, text, &mailError)) {
        qWarning().noquote() << "Api: mail to account" << accountTag(email) << "failed:" << mailError;
        return fail(replyCode::kMailFailed, kMailFailed);
    }
    return ok();
}

QJsonObject Api::sendResetCode(const ApiRequest& r, const QJsonObject& body)
{
    QString email;
    QJsonObject error;
    if (!emailField(body, &email, &error))
        return error;
    // An address without an account gets the same answer and limits, and no mail.
    const bool known = m_store.userByEmail(email).has_value();
    return sendCode(email, kResetPurpose, r.remoteAddr, known ? CodeMail::Code : CodeMail::None);
}

QJsonObject Api::recover(const ApiRequest&, const QJsonObject& body)
{
    QString email, code, password;
    QJsonObject error;
    if (!textFields(body,
                    {{jsonKey::kEmail, &email}, {jsonKey::kResetCode, &code}, {jsonKey::kNewPassword, &password}},
                    &error)
        || !acceptNewCredentials(&email, password, &code, &error))
        return error;
    const std::optional<UserRecord> user = m_store.userByEmail(email);
    const CodeCheck check = m_store.checkCode(
        email, kResetPurpose, codeHash(m_codeSecret, email, kResetPurpose, code), nowMs(), kCodeAttempts);
    if (check != CodeCheck::Ok || !user)
        return fail(replyCode::kBadRequest, kInvalidCode);
    const std::optional<QString> hash = m_hashPool.hash(password, m_config.pbkdf2Iterations);
    if (!hash)
        return busy();
    if (hash->isEmpty() || !m_store.resetPassword(user->id, *hash))
        return fail(replyCode::kInternalError, kInternalError);
    // Whoever reads the mail owns the account: its lock ends with the reset.
    m_store.clearLoginFailures(emailSubject(email));
    return ok();
}

QJsonObject Api::registerCode(const ApiRequest& r, const QJsonObject& body)
{
    QString email;
    QJsonObject error;
    if (!emailField(body, &email, &error))
        return error;
    // A taken address is told so by mail, never in the reply.
    const bool taken = m_store.userByEmail(email).has_value();
    return sendCode(email, kRegisterPurpose, r.remoteAddr, taken ? CodeMail::AccountExists : CodeMail::Code);
}

QJsonObject Api::registerAccount(const ApiRequest&, const QJsonObject& body)
{
    QString email, password, code;
    QJsonObject error;
    if (!textFields(body,
                    {{jsonKey::kEmail, &email}, {jsonKey::kPassword, &password}, {jsonKey::kEmailCode, &code}},
                    &error)
        || !acceptNewCredentials(&email, password, &code, &error))
        return error;
    // A taken address holds a code nobody was sent, so it fails here like
    // any wrong code.
    const CodeCheck check = m_store.checkCode(
        email, kRegisterPurpose, codeHash(m_codeSecret, email, kRegisterPurpose, code), nowMs(), kCodeAttempts);
    if (check != CodeCheck::Ok)
        return fail(replyCode::kBadRequest, kInvalidCode);
    const std::optional<QString> hash = m_hashPool.hash(password, m_config.pbkdf2Iterations);
    if (!hash)
        return busy();
    if (hash->isEmpty())
        return fail(replyCode::kInternalError, kInternalError);
    const qint64 id = m_store.createUser(email, *hash, nowMs(), today());
    if (id <= 0 && !m_store.userByEmail(email))
        return fail(replyCode::kInternalError, kInternalError);
    if (id <= 0)
        return fail(replyCode::kBadRequest, kInvalidCode);
    return issueToken(id, protocol::clientTypeOf(body));
}

} // namespace server
