#pragma once
#include <QList>
#include <QPair>
#include <QString>

#include "lexicon/wordentry.h"
#include "ui/card/examchips.h"

namespace card {

// One root or affix row as it reads on the card.
struct RowContent {
    QString tagText;
    QString tagToolTip; // the tag shows five characters; longer ones are told here
    QString text; // trimmed, never empty
    QString toolTip; // the whole text where `text` was cut
    bool shrunk = false;
};

// What the card shows for one lookup result, worked out once before any
// widget is touched. An empty text means the widget for it is hidden.
struct CardContent {
    QString word; // the entry's own word: what the star stores
    QString headword;
    QString headwordToolTip;
    QPair<int, int> rootSpan {-1, -1}; // letters of the headword, end exclusive
    QString inflectionLine;
    QString baseLine;
    QString phonetic;
    QString frequency;
    QList<ExamChip> chips;
    QString examTrace; // the word's exam flags, as the trace records them
    QList<RowContent> rows;
    QString definition; // as sent; it sizes the card
    QString definitionDisplay; // with the "\n" sequences as line breaks
};

CardContent cardContent(const InflectionInfo& info);

// Server text for a tool tip: shown as it is, never read as markup.
QString plainToolTip(const QString& text);

} // namespace card
