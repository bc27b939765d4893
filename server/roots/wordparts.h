#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace server {

// Word classes as the dictionary's Chinese meanings tag them ("n.", "a.",
// "vt.", "adv."), as bits.
enum WordClass : unsigned {
    NounClass = 1,
    AdjectiveClass = 2,
    VerbClass = 4,
    AdverbClass = 8,
};

enum class PartKind { Prefix, Root, Suffix };

// One root or affix: our gloss and rules, and the words the root file lists
// under it.
struct WordPart {
    QString key; // as the root file keys it: "tend, tent, tens", "in-1"
    PartKind kind = PartKind::Root;
    QStringList forms; // spellings without hyphens or numbers, in the key's order
    QString gloss;
    unsigned makes = 0; // a suffix: the classes of the word it makes
    unsigned joins = 0; // classes of a dictionary word it may be stripped from; 0: never
    unsigned plainJoins = 0; // of those, classes whose exam-list words need no related sense
    QString marks; // one of these must be in the derived word's first sense
    QStringList examples;
};

// The table of word parts: our glosses (built in, read first) and, when the
// server has it, the root file that lists example words under each part.
class WordPartTable {
public:
    // Reads our gloss table; false with "NAME:LINE: reason" in *error and the
    // table left as it was.
    bool loadGlosses(const QByteArray& text, const QString& name, QString* error);
    // Adds the example words of the root file (JSON). Entries without a
    // gloss of ours are counted in unglossedEntries() and not used. False with
    // "NAME:LINE: reason" and no example added when the file is malformed.
    bool loadRootFile(const QByteArray& json, const QString& name, QString* error);

    // The same parts with their example lists, which no longer justify rows:
    // what the splitter does without the root file.
    WordPartTable unlisted() const;

    const QList<WordPart>& parts() const { return m_parts; }
    const WordPart& part(int index) const { return m_parts.at(index); }
    // Parts whose example list holds the word (lower case).
    QList<int> listing(const QString& word) const { return sorted(m_listed.values(word)); }
    // Parts that have this exact prefix or suffix form.
    QList<int> prefixesSpelled(const QString& form) const { return sorted(m_prefixForms.values(form)); }
    QList<int> suffixesSpelled(const QString& form) const { return sorted(m_suffixForms.values(form)); }
    int longestAffixForm() const { return m_longestAffix; }
    bool hasExamples() const { return !m_listed.isEmpty(); }
    int exampleCount() const { return int(m_listed.size()); }
    int unglossedEntries() const { return m_unglossed; }

private:
    // In table order, so the first of two homographs is tried first.
    static QList<int> sorted(QList<int> indexes);

    QList<WordPart> m_parts;
    QHash<QString, int> m_byKey;
    QMultiHash<QString, int> m_listed;
    QMultiHash<QString, int> m_prefixForms;
    QMultiHash<QString, int> m_suffixForms;
    int m_longestAffix = 0;
    int m_unglossed = 0;
};

// The example word as the splitter looks it up: lower case, without the
// homograph number the root file appends ("soundless1").
QString exampleKey(const QString& example);

// Our built-in table with the root file at rootFilePath added when it exists.
// Null with the file, line and reason in *error when either is malformed;
// *note tells when the root file is absent (the splitter then works from
// dictionary headwords only).
std::shared_ptr<const WordPartTable> loadWordParts(const QString& rootFilePath, QString* error, QString* note);

} // namespace server
