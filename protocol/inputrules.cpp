/*
 * Applies the shared account input rules to typed email addresses and passwords using plain
 * character checks.
 */
#include "protocol/inputrules.h"

namespace protocol {

QString normalizedEmail(const QString& typed)
{
    return typed.trimmed().toLower();
}

bool isValidEmail(const QString& email)
{
    if (email.isEmpty() || email.size() > kMaxEmailLength)
        return false;
    static const QString headerBreakers = QStringLiteral("<>()[]\\,;:\"");
    for (const QChar c : email) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u >= 0x7f || headerBreakers.contains(c))
            return false;
    }
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at <= 0 || email.count(QLatin1Char('@')) != 1)
        return false;
    const QString domain = email.mid(at + 1);
    const qsizetype dot = domain.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && dot < domain.size() - 1;
}

bool isCompletePassword(const QString& password)
{
    if (password.size() < kMinPasswordLength || password.size() > kMaxPasswordLength)
        return false;
    bool letter = false;
    bool digit = false;
    for (const QChar c : password) {
        if (c.isSpace())
            return false;
        letter = letter || c.isLetter();
        digit = digit || c.isDigit();
    }
    return letter && digit;
}

} // namespace protocol
