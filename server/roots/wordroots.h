#pragma once
#include "server/roots/wordparts.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace server {

class Store;

// What the splitter reads of a dictionary headword.
struct Headword {
    QString word; // as the dictionary spells it ("NASA", "happy")
    QString meaning; // Chinese senses, a line per word class ("a. 快乐的, 幸福的")
    int frequency = 0; // rank, 0 = none
    int exams = 0; // exam lists, as WordRecord::exams
    QString lemma; // the word this one is an inflected form of; empty when none
};
using HeadwordLookup = std::function<std::optional<Headword>(const QString& key)>;

// Headwords of the server's store.
HeadwordLookup storeHeadwords(Store& store);

// One row of a split word: a part of the table, or a dictionary word the
// word is derived from (kind Base, part -1).
struct WordSplitRow {
    enum Kind { Prefix, Root, Base, Suffix };
    Kind kind = Root;
    int part = -1;
    QString form; // letters without hyphens: "un", "spect", "believe"
    QString gloss;
    int start = -1; // where form is spelt in the word; -1 when it is not
    QString label() const; // "前缀", "词根" or "后缀"
    QString shown() const; // "un-", "spect", "-able"
    QString text() const; // "un-=不，非，无", the line the card parses
};

// Splits a headword (lower case) into the rows a learner can trust. A part
// is shown when the root file lists the word under it, or when stripping it
// leaves a dictionary word of related meaning (happiness: happy + -ness;
// unbelievable: un- + believe + -able); a word nothing justifies gets no
// rows. Bounded for any input: keys over 64 characters get nothing, and each
// call looks up a bounded number of headwords.
QList<WordSplitRow> splitWord(const QString& word, const WordPartTable& parts, const HeadwordLookup& headwords);

// One line of the lookup reply's "etymology_list": label "前缀", "词根" or
// "后缀", text such as "in-=向内，在内，进入" or "spect=看，观察".
struct RootLine {
    QString label;
    QString text;
};
QList<RootLine> explainRoots(const QString& word, const WordPartTable& parts, const HeadwordLookup& headwords);

// Which rests make a word count as having a known affix in the coverage
// figure.
enum class AffixRest {
    AsFrequent, // a ranked headword at least as frequent as the word
    AnyRanked, // any ranked headword
};
// True when the root file lists the word under a prefix or suffix, or the
// word begins with a prefix or ends with a suffix of the table and the rest,
// spelt back (happi -> happy, believ -> believe), is such a headword.
bool hasKnownAffix(const QString& word, const WordPartTable& parts, const HeadwordLookup& headwords,
                   AffixRest rest);

} // namespace server
