#pragma once
#include <QList>
#include <QPair>
#include <QString>

#include "lexicon/wordentry.h"

namespace card {

// One etymology line classified for display.
struct RootItem {
    QString key;
    int order = 99;
    QString label;
    bool numbered = false;
    QString text;
    int index = 0;
};

using TagTextPair = QPair<QString, QString>; // tag text, line text

// Classifies one item by its trimmed label (first matching kind wins).
RootItem classifyEtymology(const EtymologyItem& item, int index);
// Rows in display order, repeated numbered kinds counted 1, 2, 3...
QList<TagTextPair> parseEtymology(const QList<EtymologyItem>& items);
// Tag text whose rows are built smaller because one line is much longer than
// the rest; empty when no line qualifies.
QString shrunkTagText(const QList<TagTextPair>& pairs);

// The headword letters that are the word's root, end exclusive; (-1, -1) none.
QPair<int, int> findRootSpan(const WordEntry& entry);
QPair<int, int> findRootParts(const QString& word, const QString& text, bool firstOnly);

} // namespace card
