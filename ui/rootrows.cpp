/*
 * Turns a word entry's labelled etymology lines into ordered, coloured card rows, and finds the
 * root letters inside the headword. parseEtymology runs each item through classifyEtymology
 * against the kinds() table, numbers repeated kinds that are marked as numbered, and sorts the
 * rows by each kind's order. shrunkTagText then picks at most one row whose text is set smaller.
 * rowColours looks the final tag text up in a light or dark table, blendRowColours mixes those
 * colours with the neutral set, and styleRootRow applies the result to a row's widgets.
 * findRootSpan and findRootParts match root spellings taken from the item text against the
 * lowercased headword.
 */
#include "ui/rootrows.h"
#include "ui/paintedlabels.h"

#include <QFrame>
#include <QHash>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace {

// One label rule: the labels it matches and how, the key and sort order it assigns, the tag text
// shown, and whether repeated rows get a running number.
struct Kind
{
    enum Match { StartsWith, Equals } match;
    QStringList labels;
    QString key;
    QString tag;
    int order;
    bool numbered;
};

const QList<Kind>& kinds()
{
    // Table order breaks ties, because classifyEtymology takes the first kind whose labels match.
    // The StartsWith kinds for longer labels ending in 词根 do not collide with the Equals rule for
    // 词根, which matches only that exact label. The order column puts 词源 (0) first and 词频 (14)
    // last; unmatched labels get 99.
    static const QList<Kind> table{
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

using ColourTable = QHash<QString, RowColours>;

// Each argument is parsed by QColor, so a malformed string leaves an invalid colour in that slot;
// blendRowColours treats an invalid target slot as the neutral colour.
RowColours row(const char* a, const char* b, const char* c, const char* d, const char* e)
{
    return {QColor(a), QColor(b), QColor(c), QColor(d), QColor(e)};
}

const ColourTable& lightTable()
{
    // Keys are the final tag texts produced by parseEtymology, including numbered forms such as
    // 前缀2. A text missing here, for instance 前缀3 or an unmatched label, falls back to the grey set
    // in rowColours.
    static const ColourTable table{
        {"联姻词根", row("#FDF0EE", "#C0392B", "#FFFFFF", "#8B2D28", "#8B1A1A")},
        {"联姻词根1", row("#FDF0EE", "#C0392B", "#FFFFFF", "#8B2D28", "#8B1A1A")},
        {"联姻词根2", row("#FBEAEA", "#C0392B", "#FFFFFF", "#8B2D28", "#8B1A1A")},
        {"联姻词根一", row("#FDF0EE", "#C0392B", "#FFFFFF", "#8B2D28", "#8B1A1A")},
        {"联姻词根二", row("#FBEAEA", "#C0392B", "#FFFFFF", "#8B2D28", "#8B1A1A")},
        {"元词根", row("#FDF0EE", "#C0392B", "#FFFFFF", "#8B2D28", "#8B1A1A")},
        {"太祖词根", row("#FBEAEA", "#A52A2A", "#FFFFFF", "#8B1A1A", "#7A1414")},
        {"太师词根", row("#FBEAEA", "#9B2420", "#FFFFFF", "#7A1414", "#6B1010")},
        {"少师词根", row("#F8E0E0", "#8B1A1A", "#FFFFFF", "#8B1A1A", "#5C0E0E")},
        {"词根", row("#FDF0EE", "#C0392B", "#FFFFFF", "#8B2D28", "#8B1A1A")},
        {"复合词根", row("#FBEAEA", "#8B1A1A", "#FFFFFF", "#8B1A1A", "#5C0E0E")},
        {"连音符", row("#EEF2F6", "#EEF2F6", "#475569", "#475569", "#64748B")},
        {"前缀", row("#FEF9C3", "#FEF9C3", "#A16207", "#A16207", "#CA8A04")},
        {"前缀1", row("#FEF9C3", "#FEF9C3", "#A16207", "#A16207", "#CA8A04")},
        {"前缀2", row("#FEF9C3", "#FEF9C3", "#A16207", "#A16207", "#EAB308")},
        {"后缀", row("#CCFBF1", "#CCFBF1", "#0F766E", "#0F766E", "#0D9488")},
        {"后缀1", row("#CCFBF1", "#CCFBF1", "#0F766E", "#0F766E", "#0D9488")},
        {"后缀2", row("#CCFBF1", "#CCFBF1", "#0F766E", "#0F766E", "#14B8A6")},
        {"后缀3", row("#CCFBF1", "#CCFBF1", "#0F766E", "#0F766E", "#5EEAD4")},
        {"文化印记", row("#F3E8FF", "#F3E8FF", "#6D28D9", "#6D28D9", "#7C3AED")},
        {"备注", row("#F5F3FF", "#F5F3FF", "#8B5CF6", "#8B5CF6", "#A78BFA")},
        {"注释", row("#F5F3FF", "#F5F3FF", "#8B5CF6", "#8B5CF6", "#A78BFA")},
        {"词源", row("#FFF7E6", "#E89840", "#FFFFFF", "#8B5A28", "#E89840")},
        {"词意", row("#FFECF0", "#C04058", "#FFFFFF", "#8B2840", "#C04058")},
        {"词频", row("#FFF0EC", "#E0703C", "#FFFFFF", "#8B3D28", "#E0703C")},
    };
    return table;
}

const ColourTable& darkTable()
{
    // Holds the same keys as lightTable, so a tag keeps its own colours in both themes; keys
    // absent here fall back to grey.
    static const ColourTable table{
        {"联姻词根", row("#2E1414", "#C0392B", "#FFFFFF", "#F2B5AD", "#E74C3C")},
        {"联姻词根1", row("#2E1414", "#C0392B", "#FFFFFF", "#F2B5AD", "#E74C3C")},
        {"联姻词根2", row("#2A0E0E", "#C0392B", "#FFFFFF", "#F2B5AD", "#E74C3C")},
        {"联姻词根一", row("#2E1414", "#C0392B", "#FFFFFF", "#F2B5AD", "#E74C3C")},
        {"联姻词根二", row("#2A0E0E", "#C0392B", "#FFFFFF", "#F2B5AD", "#E74C3C")},
        {"元词根", row("#2E1414", "#C0392B", "#FFFFFF", "#F2B5AD", "#E74C3C")},
        {"太祖词根", row("#2A0E0E", "#A52A2A", "#FFFFFF", "#E8A0A0", "#C0392B")},
        {"太师词根", row("#2A0E0E", "#9B2420", "#FFFFFF", "#E0A0A0", "#C0392B")},
        {"少师词根", row("#2A0E0E", "#8B1A1A", "#FFFFFF", "#E8A0A0", "#C0392B")},
        {"词根", row("#2E1414", "#C0392B", "#FFFFFF", "#F2B5AD", "#E74C3C")},
        {"复合词根", row("#2A0E0E", "#8B1A1A", "#FFFFFF", "#E8A0A0", "#C0392B")},
        {"连音符", row("#1A2027", "#64748B", "#FFFFFF", "#CBD5E1", "#94A3B8")},
        {"前缀", row("#2A2410", "#A16207", "#FFFFFF", "#FDE68A", "#EAB308")},
        {"前缀1", row("#2A2410", "#A16207", "#FFFFFF", "#FDE68A", "#EAB308")},
        {"前缀2", row("#2A2410", "#CA8A04", "#FFFFFF", "#FDE68A", "#FACC15")},
        {"后缀", row("#0E2A27", "#0F766E", "#FFFFFF", "#99F6E4", "#14B8A6")},
        {"后缀1", row("#0E2A27", "#0F766E", "#FFFFFF", "#99F6E4", "#14B8A6")},
        {"后缀2", row("#0E2A27", "#14B8A6", "#FFFFFF", "#99F6E4", "#5EEAD4")},
        {"后缀3", row("#0E2A27", "#5EEAD4", "#FFFFFF", "#CCFBF1", "#7DD3FC")},
        {"文化印记", row("#241433", "#7C3AED", "#FFFFFF", "#D8B4FE", "#A78BFA")},
        {"备注", row("#1E1633", "#A78BFA", "#FFFFFF", "#E9D5FF", "#C4B5FD")},
        {"注释", row("#1E1633", "#A78BFA", "#FFFFFF", "#E9D5FF", "#C4B5FD")},
        {"词源", row("#2E2414", "#E89840", "#FFFFFF", "#F2D8A0", "#F0A850")},
        {"词意", row("#2E1418", "#C04058", "#FFFFFF", "#F2A8B8", "#E06070")},
        {"词频", row("#2E1A14", "#E0703C", "#FFFFFF", "#F2C8A8", "#F08A5C")},
    };
    return table;
}

// Only lowercase a, e, i, o and u count; y and uppercase letters are treated as consonants.
bool isVowel(QChar c)
{
    return QStringLiteral("aeiou").contains(c);
}

} // namespace

// The remark kind keeps whichever of its two labels the item used, while other kinds show their
// fixed tag, so 连音词根 is displayed as 联姻词根. An unmatched label, including an empty one, keeps its
// own text, gets key other: plus the label and order 99, and stays unnumbered.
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
        out.label = kind.key == QLatin1String("remark")
                        ? (label.startsWith(QStringLiteral("注释")) ? QStringLiteral("注释") : QStringLiteral("备注"))
                        : kind.tag;
        return out;
    }
    out.key = QStringLiteral("other:") + label;
    out.order = 99;
    out.label = label;
    return out;
}

// Works in two passes: the first classifies and counts numbered kinds by key, and the second
// appends a running number only where a key occurs more than once. For items [前缀 A, 词根 B, 前缀 C]
// the prefix count is 2, so A becomes 前缀1 and C becomes 前缀2. Sorting by order (root 5, prefix 9)
// then yields 词根 B, 前缀1 A, 前缀2 C. A lone prefix stays 前缀.
QList<TagTextPair> parseEtymology(const QList<EtymologyItem>& items)
{
    QList<RootItem> rows;
    rows.reserve(items.size());
    QHash<QString, int> counts;
    for (int i = 0; i < items.size(); ++i) {
        rows << classifyEtymology(items.at(i), i);
        // 连音词根 and 联姻词根 share the key joined, so they are counted and numbered together.
        if (rows.last().numbered)
            ++counts[rows.last().key];
    }
    QHash<QString, int> seen;
    for (RootItem& r : rows) {
        if (r.numbered && counts.value(r.key) > 1)
            r.label = QStringLiteral("%1%2").arg(r.label).arg(++seen[r.key]);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const RootItem& a, const RootItem& b) {
        // Ties on order fall back to the input index, which keeps rows of one kind in their source
        // order.
        return a.order != b.order ? a.order < b.order : a.index < b.index;
    });
    QList<TagTextPair> out;
    out.reserve(rows.size());
    for (const RootItem& r : rows)
        out << TagTextPair(r.label, r.text);
    return out;
}

// Tracks the two greatest trimmed text lengths in one pass; a length equal to the current longest
// becomes the second. A row qualifies only if its text has at least 24 characters and at least
// second × 1.5, rounded. Lengths 30 and 20 give int(30.5) = 30, so a length of 30 qualifies and 29
// does not. A single row needs only 24 characters, and an empty list returns an empty string.
QString shrunkTagText(const QList<TagTextPair>& pairs)
{
    int longest = -1, second = 0, longestAt = -1;
    for (int i = 0; i < pairs.size(); ++i) {
        const int n = int(pairs.at(i).second.trimmed().size());
        if (n > longest) {
            // Starting longest at -1 makes the first length always win; this guard keeps that -1
            // from becoming the second length.
            if (longest >= 0)
                second = longest;
            longest = n;
            longestAt = i;
        } else if (n > second) {
            second = n;
        }
    }
    if (longestAt < 0 || longest < 24 || longest < int(second * 1.5 + 0.5))
        return {};
    return pairs.at(longestAt).first;
}

// The lookup needs an exact match on the tag text, so numbered labels need their own entries; any
// other text gets a fixed grey set.
RowColours rowColours(const QString& tagText, bool dark)
{
    const ColourTable& table = dark ? darkTable() : lightTable();
    const auto it = table.constFind(tagText);
    if (it != table.constEnd())
        return *it;
    return row("#F5F5F5", "#888", "#FFF", "#333", "#888");
}

RowColours neutralRowColours(bool dark)
{
    return dark ? row("#262626", "#3A3A3A", "#D1D5DB", "#9CA3AF", "#4A4A4A")
                : row("#F2F2F2", "#E5E7EB", "#FFFFFF", "#6B7280", "#D1D5DB");
}

// Blends slot by slot: r = 0 gives neutral, r = 1 gives target, and r is applied as given. With
// red 242 and 253 at r = 0.5, 242 + 11 × 0.5 = 247.5, which rounds to 248. An invalid target slot
// blends neutral with itself and stays neutral.
RowColours blendRowColours(const RowColours& neutral, const RowColours& target, double r)
{
    RowColours out;
    const auto mix = [r](int a, int b) { return int(std::lround(a + (b - a) * r)); };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const QColor& n = neutral[i];
        const QColor& t = target[i].isValid() ? target[i] : neutral[i];
        out[i] = QColor(mix(n.red(), t.red()), mix(n.green(), t.green()), mix(n.blue(), t.blue()));
    }
    return out;
}

// Does nothing unless frame, tag and value are all set. Slot 0 paints the frame, slots 1, 2 and 4
// go to the tag with the compound flag, and slot 3 colours the value text. The tag font is fixed
// at 11 pt bold whatever fontSize is.
void styleRootRow(const RootRow& row, const RowColours& c, int fontSize)
{
    if (!row.frame || !row.tag || !row.value)
        return;
    row.frame->setStyleSheet(
        QStringLiteral("QFrame { border: none; border-radius: 6px; background-color: %1; }").arg(c[0].name()));
    row.tag->setColors(c[1], c[2], c[4], row.compound);
    QFont f = row.tag->font();
    f.setPointSize(11);
    f.setBold(true);
    row.tag->setFont(f);
    // shrunk is read as a dynamic property of the value label, and an unset property reads as
    // false. Shrunk text uses at least 14 px with tighter letter spacing; other text uses at least
    // 15 px and one above fontSize. fontSize 13 gives 14 shrunk and 15 normal; fontSize 16 gives
    // 16 and 17.
    const bool shrunk = row.value->property("shrunk").toBool();
    row.value->setStyleSheet(
        QStringLiteral("color: %1; font-size: %2px; font-weight: 500; %3padding: 0; margin: 0; border: none; "
                       "background: transparent;")
            .arg(c[3].name())
            .arg(shrunk ? qMax(14, fontSize) : qMax(15, fontSize + 1))
            .arg(shrunk ? QStringLiteral("letter-spacing: -0.3px; ") : QString()));
}

// Reduces the item text to root spellings and finds them in word. With firstOnly set it returns
// the span of the first part found; otherwise it returns the smallest span covering every part
// found, letters in between included. word is searched case-sensitively, and indexOf takes the
// first occurrence of each part.
QPair<int, int> findRootParts(const QString& word, const QString& input, bool firstOnly)
{
    QString text = input;
    if (text.isEmpty())
        return {-1, -1};
    // Each bracket kind is peeled repeatedly, full-width pairs first and ASCII pairs second, so
    // [【x】] keeps its inner full-width pair.
    while (text.size() >= 2 && text.startsWith(QStringLiteral("【")) && text.endsWith(QStringLiteral("】")))
        text = text.mid(1, text.size() - 2).trimmed();
    while (text.size() >= 2 && text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
        text = text.mid(1, text.size() - 2).trimmed();
    // The root spelling ends at the first character at or above U+4E00, which covers the CJK
    // ideographs, or at '='; everything from there on is dropped.
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).unicode() >= 0x4E00 || text.at(i) == QLatin1Char('=')) {
            text.truncate(i);
            break;
        }
    }
    // Double hyphens and plus signs both become separators, so bene--vol+ent splits into bene, vol
    // and ent. A single hyphen stays and is trimmed off the part's ends below.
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
        // Empty and one-letter parts are never matched; a text made only of such parts returns
        // (-1, -1).
        if (part.size() <= 1)
            continue;
        int pos = int(word.indexOf(part));
        // Fallback for a final vowel that the word replaces: drop that vowel and accept the
        // shorter match only if a vowel follows it in the word. lude fails whole against
        // ludicrous, but lud matches at 0 and word[3] is i, so the span is (0, 3). Parts of two
        // letters never take this path.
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
        if (firstOnly)
            return {pos, partEnd};
        start = start < 0 ? pos : qMin(start, pos);
        end = qMax(end, partEnd);
    }
    return {start, end};
}

// Compound-root items are tried first, and the first one with a matching part decides the span
// alone. Otherwise spans from items labelled 词根…, 连音词根…, 联姻词根… or exactly 连音符 are merged into one
// covering span. Labels such as 元词根 do not start with 词根 and are left out. Headwords of two
// letters or fewer return (-1, -1).
QPair<int, int> findRootSpan(const WordEntry& entry)
{
    // Only the headword is lowercased; the item text is matched as written, so uppercase letters
    // in it find no match.
    const QString w = entry.word.toLower();
    if (w.size() <= 2)
        return {-1, -1};
    for (const EtymologyItem& item : entry.etymology) {
        if (!item.label.trimmed().startsWith(QStringLiteral("复合词根")))
            continue;
        const auto s = findRootParts(w, item.text, true);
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
