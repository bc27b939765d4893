#pragma once
#include <QColor>
#include <QList>
#include <QString>

class WordEntry;

struct ExamChip
{
    QString text;
    QString toolTip;
};

struct ExamChipColours
{
    QColor background;
    QColor text;
    QColor border;
};

// Chips for the exam lists the word is on, in flag order.
QList<ExamChip> examChips(const WordEntry& entry);
ExamChipColours examChipColours(const QString& chipText, bool dark);
QString examChipStyle(const ExamChipColours& colours);
