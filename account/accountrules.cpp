#include "account/accountrules.h"

QString normalizedEmail(const QString& typed)
{
    return typed.trimmed().toLower();
}

bool isValidEmail(const QString& email)
{
    if (email.isEmpty() || email.contains(QLatin1Char(' ')) || email.count(QLatin1Char('@')) != 1)
        return false;
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at <= 0)
        return false;
    const QString domain = email.mid(at + 1);
    const qsizetype dot = domain.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && dot < domain.size() - 1;
}

namespace {

struct Traits
{
    bool letter = false;
    bool digit = false;
    bool space = false;
};

Traits traitsOf(const QString& password)
{
    Traits t;
    for (const QChar c : password) {
        t.letter |= c.isLetter();
        t.digit |= c.isDigit();
        t.space |= c.isSpace();
    }
    return t;
}

} // namespace

bool isCompletePassword(const QString& password)
{
    const Traits t = traitsOf(password);
    return password.size() >= 8 && t.letter && t.digit && !t.space;
}

QString passwordStrengthText(const QString& password)
{
    if (password.isEmpty())
        return QString();
    if (isCompletePassword(password))
        return QStringLiteral("密码强度：强（含字母+数字）");
    const Traits t = traitsOf(password);
    const int kinds = int(t.letter) + int(t.digit) + int(!t.space);
    if (password.size() >= 6 && kinds >= 2)
        return QStringLiteral("密码强度：中");
    return QStringLiteral("密码强度：弱（需≥8位且含字母与数字）");
}
