#pragma once
#include "server/roots/wordroots.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace server {

// A common word and the look-alike parts it must never be shown with.
struct FalseSplit {
    QString word;
    QStringList parts; // as a row shows them: "man", "re-", "-er"
};

// Reads a list of lines "word: part, part"; false with "NAME:LINE: reason".
bool parseFalseSplits(const QByteArray& text, const QString& name, QList<FalseSplit>* out, QString* error);
// The project's list, built into the server.
QList<FalseSplit> builtinFalseSplits();

// The quality figures of the splitter on one dictionary.
struct RootsFigures {
    // agreement: example words of the root file that the dictionary has,
    // and those whose rows include the part they are listed under
    int examples = 0;
    int examplesAgreeing = 0;
    // coverage: of the most frequent words, those with a known affix (rest at
    // least as frequent) and those of them that get a row; then the same
    // counting any ranked rest
    int frequentWords = 0;
    int withAffix = 0;
    int covered = 0;
    int withAnyAffix = 0;
    int coveredAny = 0;
    // false splits: listed words the dictionary has, and each false row
    int falseSplitWords = 0;
    QStringList falseRows; // "mansion: 词根 man=手"
};

// frequentKeys: headword keys, most frequent first; the first `frequentCount`
// of them made of letters only are measured.
RootsFigures measureRoots(const WordPartTable& parts, const HeadwordLookup& headwords,
                          const QStringList& frequentKeys, int frequentCount, const QList<FalseSplit>& falseSplits);

// The report as lines of text, each figure with its goal.
QStringList rootsReportLines(const RootsFigures& figures, int frequentCount);

} // namespace server
