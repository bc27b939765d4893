#pragma once
#include <QList>
#include <QString>
#include <QWidget>

#include "ui/card/cardstyle.h"

class QHBoxLayout;
class WordEntry;

namespace card {

struct ExamChip {
    QString text;
    QString toolTip;
};

// Chips for the exam lists the word is on, in flag order.
QList<ExamChip> examChips(const WordEntry& entry);
ExamChipColours examChipColours(const QString& chipText, bool dark);
// The trace line of the word's exam flags, in flag order.
QString examTagsTrace(const WordEntry& entry);

// The row of exam chips under the header (`chipBar`); hidden without chips.
class ExamChipBar : public QWidget {
    Q_OBJECT
public:
    explicit ExamChipBar(QWidget* parent);

    void setChips(const QList<ExamChip>& chips, bool dark);

private:
    QHBoxLayout* m_layout = nullptr;
};

} // namespace card
