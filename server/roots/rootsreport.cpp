/*
 * Measures how well the word splitter does on one dictionary and turns the figures into report
 * lines. measureRoots wraps the headword lookup in a cache and then makes three passes: the root
 * file's example words (agreement), the most frequent letter-only keys (coverage, counted under
 * two affix rules), and the false-split list (rows that must not appear). parseFalseSplits reads
 * that list from text, builtinFalseSplits reads it from the server's resources, and
 * rootsReportLines formats the resulting RootsFigures.
 */
#include "server/roots/rootsreport.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace server {
namespace {

// One decimal with a percent sign: 9 of 10 gives "90.0 %"; a zero whole gives n/a.
QString percent(int part, int whole)
{
    return whole > 0 ? QString::number(100.0 * part / whole, 'f', 1) + QStringLiteral(" %") : QStringLiteral("n/a");
}

// The measurements look the same headwords up many times.
HeadwordLookup remembering(const HeadwordLookup& headwords)
{
    // The cache is held by shared_ptr, so copies of the returned function share it; misses are
    // cached as empty optionals too.
    auto seen = std::make_shared<QHash<QString, std::optional<Headword>>>();
    return [headwords, seen](const QString& key) {
        const auto it = seen->constFind(key);
        if (it != seen->constEnd())
            return *it;
        return *seen->insert(key, headwords(key));
    };
}

} // namespace

// Skips blank and # lines and stops at the first bad line, reporting its 1-based number; *out is
// assigned only on success. Each part after the colon must match the part pattern, so "man," or
// "word:" fails on the empty part.
bool parseFalseSplits(const QByteArray& text, const QString& name, QList<FalseSplit>* out, QString* error)
{
    static const QRegularExpression word(QStringLiteral("^[a-z][a-z '-]*$"));
    static const QRegularExpression part(QStringLiteral("^-?[a-z]+-?$"));
    QList<FalseSplit> list;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines.at(i)).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const auto fail = [&](const QString& reason) {
            *error = QStringLiteral("%1:%2: %3").arg(name).arg(i + 1).arg(reason);
            return false;
        };
        const int colon = int(line.indexOf(QLatin1Char(':')));
        if (colon < 0)
            return fail(QStringLiteral("expected \"word: part, part\""));
        FalseSplit entry;
        entry.word = line.left(colon).trimmed();
        if (!word.match(entry.word).hasMatch())
            return fail(QStringLiteral("\"%1\" is not a lower-case word").arg(entry.word));
        for (const QString& p : line.mid(colon + 1).split(QLatin1Char(','))) {
            const QString shown = p.trimmed();
            if (!part.match(shown).hasMatch())
                return fail(QStringLiteral("\"%1\" is not a part such as man, re- or -er").arg(shown));
            entry.parts.append(shown);
        }
        list.append(entry);
    }
    *out = list;
    return true;
}

QList<FalseSplit> builtinFalseSplits()
{
    QFile file(QStringLiteral(":/roots/false-splits.txt"));
    QList<FalseSplit> list;
    QString error;
    // On either failure a warning is logged and the list comes back empty; when the open fails,
    // the logged reason is empty.
    if (!file.open(QIODevice::ReadOnly) || !parseFalseSplits(file.readAll(), file.fileName(), &list, &error))
        qWarning("roots: the built-in false-split list is unreadable: %s", qPrintable(error));
    return list;
}

RootsFigures measureRoots(const WordPartTable& parts, const HeadwordLookup& headwords,
                          const QStringList& frequentKeys, int frequentCount, const QList<FalseSplit>& falseSplits)
{
    const HeadwordLookup lookup = remembering(headwords);
    RootsFigures f;

    // An example listed under two parts is counted once for each part, and it agrees for a part
    // only when a split row carries that part's index.
    for (int index = 0; index < parts.parts().size(); ++index) {
        for (const QString& example : parts.part(index).examples) {
            if (!lookup(example))
                continue;
            ++f.examples;
            const QList<WordSplitRow> rows = splitWord(example, parts, lookup);
            if (std::any_of(rows.begin(), rows.end(), [&](const WordSplitRow& r) { return r.part == index; }))
                ++f.examplesAgreeing;
        }
    }

    static const QRegularExpression letters(QStringLiteral("^[a-z]+$"));
    // Keys are taken in order until frequentCount letter-only ones have been counted; other keys
    // are passed over without counting.
    for (const QString& key : frequentKeys) {
        if (f.frequentWords >= frequentCount)
            break;
        if (!letters.match(key).hasMatch())
            continue;
        ++f.frequentWords;
        const bool anyAffix = hasKnownAffix(key, parts, lookup, AffixRest::AnyRanked);
        if (!anyAffix)
            continue;
        const bool covered = !splitWord(key, parts, lookup).isEmpty();
        ++f.withAnyAffix;
        f.coveredAny += covered;
        // The AsFrequent test is reached only for keys that passed AnyRanked, so withAffix never
        // exceeds withAnyAffix.
        if (hasKnownAffix(key, parts, lookup, AffixRest::AsFrequent)) {
            ++f.withAffix;
            f.covered += covered;
        }
    }

    for (const FalseSplit& entry : falseSplits) {
        if (!lookup(entry.word))
            continue;
        ++f.falseSplitWords;
        // Each row whose shown form is on the word's list becomes one false row.
        for (const WordSplitRow& row : splitWord(entry.word, parts, lookup))
            if (entry.parts.contains(row.shown()))
                f.falseRows.append(QStringLiteral("%1: %2 %3").arg(entry.word, row.label(), row.text()));
    }
    return f;
}

// Five fixed lines, then one indented line per false row. The coverage line names frequentCount,
// not the number of letter-only keys actually measured.
QStringList rootsReportLines(const RootsFigures& f, int frequentCount)
{
    QStringList lines;
    lines << QStringLiteral("agreement: %1 (%2 of %3 example words of the root file that the dictionary has show "
                            "the root or affix they are listed under; goal >= 90 %)")
                 .arg(percent(f.examplesAgreeing, f.examples))
                 .arg(f.examplesAgreeing)
                 .arg(f.examples);
    lines << QStringLiteral(
                 "coverage: %1 (%2 of the %3 words of the %4 most frequent that have a known affix get a "
                 "row; goal >= 80 %)")
                 .arg(percent(f.covered, f.withAffix))
                 .arg(f.covered)
                 .arg(f.withAffix)
                 .arg(frequentCount);
    lines << QStringLiteral(
        "  a known affix: the root file lists the word under it, or the word begins with a prefix "
        "or ends with a suffix of the table and the rest, spelt back, is a headword at least as "
        "frequent as the word");
    lines << QStringLiteral("  counting any ranked rest: %1 (%2 of %3)")
                 .arg(percent(f.coveredAny, f.withAnyAffix))
                 .arg(f.coveredAny)
                 .arg(f.withAnyAffix);
    lines << QStringLiteral("false splits: %1 (false rows in the %2 listed words the dictionary has; goal 0)")
                 .arg(f.falseRows.size())
                 .arg(f.falseSplitWords);
    for (const QString& row : f.falseRows)
        lines << QStringLiteral("  ") + row;
    return lines;
}

} // namespace server
