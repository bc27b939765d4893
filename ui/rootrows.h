#pragma once
#include <QColor>
#include <QList>
#include <QPair>
#include <QString>

#include <array>

#include "lexicon/wordentry.h"

class QFrame;
class QLabel;
class EmbossedTagLabel;

using RowColours = std::array<QColor, 5>; // row, tag fill, tag text, value text, tag border

// One etymology line classified for display.
struct RootItem
{
    QString key;
    int order = 99;
    QString label;
    bool numbered = false;
    QString text;
    int index = 0;
};

// One root or affix row on the card.
struct RootRow
{
    QFrame* frame = nullptr;
    EmbossedTagLabel* tag = nullptr;
    QLabel* value = nullptr;
    RowColours colours;
    bool compound = false;
};

using TagTextPair = QPair<QString, QString>; // tag text, line text

// Classifies one item by its trimmed label (first matching kind wins).
RootItem classifyEtymology(const EtymologyItem& item, int index);
// Rows in display order, repeated numbered kinds counted 1, 2, 3...
QList<TagTextPair> parseEtymology(const QList<EtymologyItem>& items);
// Tag text whose rows are built smaller because one line is much longer than
// the rest; empty when no line qualifies.
QString shrunkTagText(const QList<TagTextPair>& pairs);

RowColours rowColours(const QString& tagText, bool dark);
RowColours neutralRowColours(bool dark);
// neutral + (target - neutral) * r per channel, rounded, alpha dropped.
RowColours blendRowColours(const RowColours& neutral, const RowColours& target, double r);
void styleRootRow(const RootRow& row, const RowColours& c, int fontSize);

// The headword letters that are the word's root, end exclusive; (-1, -1) none.
QPair<int, int> findRootSpan(const WordEntry& entry);
QPair<int, int> findRootParts(const QString& word, const QString& text, bool firstOnly);
