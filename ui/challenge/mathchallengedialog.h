#pragma once
#include <QInputDialog>

namespace ui {

// The server's arithmetic question, with the word it stands between the user
// and. An answer that is empty or not a whole number keeps the dialog open
// with the reason above the question; answer() is valid once it is accepted.
class MathChallengeDialog : public QInputDialog {
    Q_OBJECT
public:
    MathChallengeDialog(QWidget* parent, const QString& question, const QString& word);

    int answer() const { return m_answer; }
    void done(int result) override;

private:
    QString m_label;
    int m_answer = 0;
};

// The reason a typed answer is refused ("请输入计算结果", "请输入数字答案"),
// or empty with *answer set.
QString readMathAnswer(const QString& text, int* answer);

} // namespace ui
