#include "account/accountrules.h"

#include "protocol/inputrules.h"

namespace account {
namespace {

struct Traits {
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

QString incompletePasswordText()
{
    return QStringLiteral("需≥8位、含字母与数字、不含空格");
}

QString passwordStrengthText(const QString& password)
{
    if (password.isEmpty())
        return QString();
    if (protocol::isCompletePassword(password))
        return QStringLiteral("密码强度：强（含字母+数字）");
    const Traits t = traitsOf(password);
    const int kinds = int(t.letter) + int(t.digit) + int(!t.space);
    if (password.size() >= 6 && kinds >= 2)
        return QStringLiteral("密码强度：中");
    return QStringLiteral("密码强度：弱（需≥8位且含字母与数字）");
}

} // namespace account
