/*
 * Turns a word's labelled etymology lines into display rows and finds which headword letters its
 * roots cover. Each line is matched against a fixed kind table, which gives it a tag, a sort rank
 * and whether repeats are numbered. parseEtymology then numbers repeated kinds, sorts the rows by
 * rank with input position as the tie-break, and yields tag/text pairs. shrunkTagText picks out
 * one row whose text dwarfs the rest. findRootSpan tries compound-root lines first and otherwise
 * takes the union of the plain, joined and connector root lines, with findRootParts locating each
 * separated part inside the lowercased word.
 */
#include "ui/card/etymology.h"

#include <QHash>

#include <algorithm>

namespace card {

namespace {

// `match` says whether the trimmed label must equal one of `labels` or only begin with one. `key`
// groups rows for numbering, `tag` is the shown label, and `order` is the sort rank, with lower
// ranks first.
struct Kind {
    enum Match { StartsWith, Equals } match;
    QStringList labels;
    QString key;
    QString tag;
    int order;
    bool numbered;
};

// The first hit in table order wins. "词根" and "连音符" must match exactly, so a label that only
// begins with them falls through to later kinds or to the other: case.
const QList<Kind>& kinds()
{
    static const QList<Kind> table {
        {Kind::StartsWith, {"联姻词根", "连音词根"}, "joined", "联姻词根", 6, true},
        {Kind::StartsWith, {"前缀"}, "prefix", "前缀", 9, true},
        {Kind::StartsWith, {"后缀"}, "suffix", "后缀", 10, true},
        {Kind::Equals, {"词根"}, "root", "词根", 5, false},
        {Kind::StartsWith, {"元词根"}, "root:元词根", "元词根", 1, false},
        {Kind::StartsWith, {"太祖词根"}, "root:太祖词根", "太祖词根", 2, false},
        {Kind::StartsWith, {"太师词根"}, "root:太师词根", "太师词根", 3, false},
        {Kind::StartsWith, {"少师词根"}, "root:少师词根", "少师词根", 4, false},
        {Kind::StartsWith, {"复合词根"}, "comp", "复合词根", 7, false},
        {Kind::Equals, {"连音符"}, "conn", "连音符", 8, false},
        {Kind::StartsWith, {"文化印记"}, "culture", "文化印记", 11, false},
        {Kind::StartsWith, {"备注", "注释"}, "remark", "", 12, false},
        {Kind::StartsWith, {"词源"}, "ety", "词源", 0, false},
        {Kind::StartsWith, {"词意"}, "meaning", "词意", 13, false},
        {Kind::StartsWith, {"词频"}, "freq", "词频", 14, false},
    };
    return table;
}

bool isVowel(QChar c)
{
    return QStringLiteral("aeiou").contains(c);
}

} // namespace

RootItem classifyEtymology(const EtymologyItem& item, int index)
{
    const QString label = item.label.trimmed();
    RootItem out;
    out.text = item.text;
    out.index = index;
    for (const Kind& kind : kinds()) {
        const bool hit = std::any_of(kind.labels.begin(), kind.labels.end(), [&](const QString& l) {
            return kind.match == Kind::Equals ? label == l : label.startsWith(l);
        });
        if (!hit)
            continue;
        out.key = kind.key;
        out.order = kind.order;
        out.numbered = kind.numbered;
        // The remark kind has an empty tag, so it shows whichever of its two spellings the label
        // began with.
        out.label = kind.key == QLatin1String("remark")
            ? (label.startsWith(QStringLiteral("注释")) ? QStringLiteral("注释") : QStringLiteral("备注"))
            : kind.tag;
        return out;
    }
    // Unmatched labels get a key of their own per label and rank 99, so they sort after every
    // known kind, in input order, under their trimmed label.
    out.key = QStringLiteral("other:") + label;
    out.order = 99;
    out.label = label;
    return out;
}

QList<TagTextPair> parseEtymology(const QList<EtymologyItem>& items)
{
    QList<RootItem> rows;
    rows.reserve(items.size());
    QHash<QString, int> counts;
    // The first pass counts the numbered rows per key, because numbering needs the totals. For
    // example, with two prefix lines and one suffix line, the prefixes become "前缀1" and "前缀2"
    // while the suffix stays "后缀".
    for (int i = 0; i < items.size(); ++i) {
        rows << classifyEtymology(items.at(i), i);
        if (rows.last().numbered)
            ++counts[rows.last().key];
    }
    QHash<QString, int> seen;
    for (RootItem& r : rows) {
        if (r.numbered && counts.value(r.key) > 1)
            r.label = QStringLiteral("%1%2").arg(r.label).arg(++seen[r.key]);
    }
    // Comparing by index on equal ranks keeps the input order within each kind.
    std::stable_sort(rows.begin(), rows.end(), [](const RootItem& a, const RootItem& b) {
        return a.order != b.order ? a.order < b.order : a.index < b.index;
    });
    QList<TagTextPair> out;
    out.reserve(rows.size());
    for (const RootItem& r : rows)
        out << TagTextPair(r.label, r.text);
    return out;
}

QString shrunkTagText(const QList<TagTextPair>& pairs)
{
    // Tracks the longest trimmed text, its row and the runner-up length. A tie with the longest
    // lands in `second`, which makes the ratio test below fail.
    int longest = -1, second = 0, longestAt = -1;
    for (int i = 0; i < pairs.size(); ++i) {
        const int n = int(pairs.at(i).second.trimmed().size());
        if (n > longest) {
            if (longest >= 0)
                second = longest;
            longest = n;
            longestAt = i;
        } else if (n > second) {
            second = n;
        }
    }
    // For example, a longest text of 30 and a runner-up of 18 gives int(27.5) = 27, so the tag is
    // returned; a runner-up of 21 gives 32, so the result is empty. An empty list, or a longest
    // text under 24 characters, gives empty.
    if (longestAt < 0 || longest < 24 || longest < int(second * 1.5 + 0.5))
        return {};
    return pairs.at(longestAt).first;
}

QPair<int, int> findRootParts(const QString& word, const QString& input, bool firstOnly)
{
    QString text = input;
    if (text.isEmpty())
        return {-1, -1};
    // Strips any number of enclosing full-width brackets, then any number of ASCII brackets.
    while (text.size() >= 2 && text.startsWith(QStringLiteral("【")) && text.endsWith(QStringLiteral("】")))
        text = text.mid(1, text.size() - 2).trimmed();
    while (text.size() >= 2 && text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
        text = text.mid(1, text.size() - 2).trimmed();
    // Keeps only the text before the first character at or above U+4E00 (the CJK ideograph block)
    // or the first '='.
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).unicode() >= 0x4E00 || text.at(i) == QLatin1Char('=')) {
            text.truncate(i);
            break;
        }
    }
    // "--" and "+" become separators like "/". Single hyphens stay and are trimmed off the ends of
    // each part below.
    text.replace(QStringLiteral("--"), QStringLiteral("/"));
    text.replace(QLatin1Char('+'), QLatin1Char('/'));
    int start = -1, end = -1;
    const QStringList parts = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (QString part : parts) {
        part = part.trimmed();
        const auto isMark = [](QChar c) { return c == QLatin1Char('-') || c == QLatin1Char('+'); };
        while (!part.isEmpty() && isMark(part.front()))
            part.remove(0, 1);
        while (!part.isEmpty() && isMark(part.back()))
            part.chop(1);
        // Parts of one letter or none are skipped.
        if (part.size() <= 1)
            continue;
        int pos = int(word.indexOf(part));
        // If a part ending in a vowel is not found, it is retried without that vowel, provided a
        // vowel follows in the word. For example, "audio" is not in "audience", but "audi" is at 0
        // and is followed by 'e', so the part spans 0 to 4.
        if (pos < 0 && part.size() > 2 && isVowel(part.back())) {
            const QString shorter = part.left(part.size() - 1);
            const int p = int(word.indexOf(shorter));
            if (p >= 0 && p + shorter.size() < word.size() && isVowel(word.at(p + shorter.size()))) {
                pos = p;
                part = shorter;
            }
        }
        if (pos < 0)
            continue;
        const int partEnd = pos + int(part.size());
        // With firstOnly, the first part found decides the span; otherwise the span runs from the
        // earliest start to the latest end among all parts found.
        if (firstOnly)
            return {pos, partEnd};
        start = start < 0 ? pos : qMin(start, pos);
        end = qMax(end, partEnd);
    }
    return {start, end};
}

QPair<int, int> findRootSpan(const WordEntry& entry)
{
    const QString w = entry.word.toLower();
    // Words of two letters or fewer never get a span.
    if (w.size() <= 2)
        return {-1, -1};
    for (const EtymologyItem& item : entry.etymology) {
        if (!item.label.trimmed().startsWith(QStringLiteral("复合词根")))
            continue;
        const auto s = findRootParts(w, item.text, true);
        // The first compound-root line that matches decides the span alone, and the plain root
        // lines below are not consulted.
        if (s.first >= 0)
            return s;
    }
    int start = -1, end = -1;
    for (const EtymologyItem& item : entry.etymology) {
        const QString label = item.label.trimmed();
        if (!(label.startsWith(QStringLiteral("词根")) || label.startsWith(QStringLiteral("连音词根"))
              || label.startsWith(QStringLiteral("联姻词根")) || label == QStringLiteral("连音符")))
            continue;
        const auto s = findRootParts(w, item.text, false);
        if (s.first < 0)
            continue;
        start = start < 0 ? s.first : qMin(start, s.first);
        end = qMax(end, s.second);
    }
    return {start, end};
}

} // namespace card
