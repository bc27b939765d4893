#pragma once
#include <QList>
#include <QString>
#include <functional>

// One line of a word's roots and affixes: label "前缀", "词根" or "后缀",
// text such as "in-=向内" or "spect=看".
struct RootLine {
    QString label;
    QString text;
};

// Part-of-speech letters of a dictionary word ("a", "n", "v", "adv"),
// empty when the word is unknown or has no rank; the splitter uses it to
// accept a free-standing core such as "happy" in "unhappiness".
using WordClassLookup = std::function<QStringList(const QString& key)>;

// Splits a lower-case word into prefixes + core + suffixes using our own
// table of common roots and affixes. The whole word must be explained: a
// word the table cannot split gets no lines rather than a guess.
QList<RootLine> explainRoots(const QString& word, const WordClassLookup& classes);

// The word classes named at the start of the lines of a meaning
// ("a. 快乐的\nn. …" -> {"a", "n"}).
QStringList wordClassesOf(const QString& meaning);
