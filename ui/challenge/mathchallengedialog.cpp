/*
 * Shows the server's arithmetic question in a text input dialog and keeps it open until the typed
 * answer reads as a whole number, with readMathAnswer doing the reading and giving the reason for
 * any refusal.
 */
#include "ui/challenge/mathchallengedialog.h"

namespace ui {

MathChallengeDialog::MathChallengeDialog(QWidget* parent, const QString& question, const QString& word)
    : QInputDialog(parent)
{
    setObjectName(QStringLiteral("mathChallengeDialog"));
    setWindowTitle(word.isEmpty() ? QStringLiteral("安全验证")
                                  : QStringLiteral("安全验证 · 正在查「%1」").arg(word));
    m_label = word.isEmpty() ? question
                             : QStringLiteral("正在为「%1」查词，请完成验证后自动继续：\n\n%2").arg(word, question);
    setInputMode(QInputDialog::TextInput);
    setTextEchoMode(QLineEdit::Normal);
    setLabelText(m_label);
}

void MathChallengeDialog::done(int result)
{
    // Only an accepted answer is checked. Returning without calling QInputDialog::done keeps the
    // dialog open, and the reason goes above the saved m_label so refusals never stack.
    if (result == QDialog::Accepted) {
        const QString refusal = readMathAnswer(textValue(), &m_answer);
        if (!refusal.isEmpty()) {
            setLabelText(refusal + QStringLiteral("\n\n") + m_label);
            return;
        }
    }
    QInputDialog::done(result);
}

QString readMathAnswer(const QString& text, int* answer)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("请输入计算结果");
    bool ok = false;
    // Base 10 with an optional sign: "-3" passes, while "3.5", "0x10" and values beyond int fail
    // and leave *answer untouched.
    const int value = trimmed.toInt(&ok, 10);
    if (!ok)
        return QStringLiteral("请输入数字答案");
    *answer = value;
    return QString();
}

} // namespace ui
