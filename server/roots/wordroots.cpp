/*
 * Splits an English word into prefixes, roots, bases and suffixes with Chinese glosses. It uses
 * the word-part table and a headword lookup that supplies each word's Chinese meaning, frequency
 * rank, exam tags and lemma. A Splitter lives for one call: entry() parses and caches headwords
 * under a lookup budget, and candidates() proposes at most one cut per affix length, kept only
 * when stepClasses accepts its base. explain() takes the first acceptable candidate, recurses into
 * its base, then adds the parts the root file lists for the word. The public functions first pass
 * the word through normalKey.
 */
#include "server/roots/wordroots.h"

#include "server/store/store.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

namespace server {
namespace {

// normalKey rejects longer keys.
constexpr int kMaxKeyLength = 64;
// derivable splits by rule only words of 4 to 40 letters.
constexpr int kMinDerivedLength = 4;
constexpr int kMaxDerivedLength = 40;
// A rest must have at least 3 letters, and affix lengths are capped at the word's length minus 3,
// so a 7-letter word tries affixes of up to 4 letters.
constexpr int kMinRest = 3;
// explain applies the rules at depths 0 to 3 only, so at most four affixes are peeled by rule;
// deeper bases still get their listed rows.
constexpr int kMaxDepth = 4;
// Distinct headwords one split may look up; caps the time any key can take.
constexpr int kLookupBudget = 160;
// A base word that is on no exam list must be at least this common.
constexpr int kMaxUntaggedBaseRank = 10000;

// Characters too common in Chinese glosses to tie two words together alone.
const QString kCommonChars = QStringLiteral("的地得了着过是在之于与和及或等者性化使被把对为以其所有一个些种而也都很"
                                            "最更做作成物事时方式状态度人们可员家师学品子");
// A first meaning line that contains any of these marks makes the entry proper, and a proper entry
// is never split by rule or used as a base.
const QStringList kNameMarks {QStringLiteral("男子名"), QStringLiteral("女子名"), QStringLiteral("人名"),
                              QStringLiteral("姓氏"),   QStringLiteral("地名"),   QStringLiteral("公司名"),
                              QStringLiteral("男名"),   QStringLiteral("女名")};

bool isCjk(QChar c)
{
    // The CJK Unified Ideographs block, U+4E00 to U+9FFF.
    return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
}

bool isVowel(QChar c)
{
    // y is not a vowel here, so baseSpellings treats it as a consonant.
    return QStringLiteral("aeiou").contains(c);
}

// One line of a Chinese meaning: its word class (0 for untagged lines and
// for classes the rules do not use) and its senses.
struct Sense {
    unsigned cls = 0;
    QStringList items;
};

unsigned classOfTag(const QString& tag)
{
    static const QHash<QString, unsigned> tags {
        {QStringLiteral("n"), NounClass},        {QStringLiteral("a"), AdjectiveClass},
        {QStringLiteral("adj"), AdjectiveClass}, {QStringLiteral("v"), VerbClass},
        {QStringLiteral("vt"), VerbClass},       {QStringLiteral("vi"), VerbClass},
        {QStringLiteral("adv"), AdverbClass},    {QStringLiteral("ad"), AdverbClass},
    };
    // Tags outside the table, such as "prep", give 0, and their senses match no class.
    return tags.value(tag, 0);
}

// Domain lines ("[计] 端口") and parenthesised notes are left out: they
// relate words through senses a learner does not meet.
QList<Sense> parseSenses(const QString& meaning)
{
    // A tag is lower-case letters, a dot and optional blanks at the start of the line, so "vt. "
    // gives VerbClass; a line without one keeps cls 0.
    static const QRegularExpression tag(QStringLiteral("^([a-z]+)\\.\\s*"));
    static const QRegularExpression separator(QStringLiteral("[,，;；]"));
    static const QRegularExpression note(QStringLiteral("\\([^)]*\\)|（[^）]*）"));
    QList<Sense> senses;
    for (const QString& raw : meaning.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('[')))
            continue;
        Sense sense;
        QString body = line;
        const QRegularExpressionMatch m = tag.match(line);
        if (m.hasMatch()) {
            sense.cls = classOfTag(m.captured(1));
            // The tag is cut from the body even when its class is 0.
            body = line.mid(m.capturedLength());
        }
        // Items split on ASCII and full-width commas and semicolons, and notes are removed from
        // each item after the split. A tagged line with no items is still appended, with an empty
        // list.
        for (QString item : body.split(separator)) {
            item = item.remove(note).trimmed();
            if (!item.isEmpty())
                sense.items.append(item);
        }
        senses.append(sense);
    }
    return senses;
}

QSet<QString> bigramsOf(const QString& text)
{
    QSet<QString> out;
    // Takes every pair of adjacent CJK characters. Callers join items with a space, so no pair
    // spans two items: "ABC D" of ideographs gives AB and BC.
    for (int i = 0; i + 1 < text.size(); ++i)
        if (isCjk(text.at(i)) && isCjk(text.at(i + 1)))
            out.insert(text.mid(i, 2));
    return out;
}

QSet<QChar> charsOf(const QStringList& items, int firstItems)
{
    QSet<QChar> out;
    // Only the first firstItems items are read, and common characters and non-CJK text are
    // ignored.
    for (int i = 0; i < items.size() && i < firstItems; ++i)
        for (QChar c : items.at(i))
            if (isCjk(c) && !kCommonChars.contains(c))
                out.insert(c);
    return out;
}

// Related meanings: a two-character word in common, or a telling character
// among the first senses of both.
bool related(const QList<const Sense*>& derived, const QList<const Sense*>& base)
{
    // Bigrams come from all items of both words. For the character test, the derived word gives
    // its first two items per sense and the base its first three. Empty sense lists give false.
    QSet<QString> derivedWords, baseWords;
    QSet<QChar> derivedLead, baseLead;
    for (const Sense* s : derived) {
        derivedWords.unite(bigramsOf(s->items.join(QLatin1Char(' '))));
        derivedLead.unite(charsOf(s->items, 2));
    }
    for (const Sense* s : base) {
        baseWords.unite(bigramsOf(s->items.join(QLatin1Char(' '))));
        baseLead.unite(charsOf(s->items, 3));
    }
    return derivedWords.intersects(baseWords) || derivedLead.intersects(baseLead);
}

// Spellings of a base before a suffix: happi -> happy, runn -> run,
// believ -> believe, possib(ly) -> possible, decis(ion) -> decide.
QStringList baseSpellings(const QString& stem, const QString& suffix)
{
    // The stem itself is always first, then each rule's guesses in rule order with duplicates
    // removed, and callers try them in that order. Stems under 2 letters get no guesses.
    QStringList out {stem};
    if (stem.size() < 2)
        return out;
    const QChar last = stem.back();
    const auto ends = [&](const char* tail) { return stem.endsWith(QLatin1String(tail)); };
    const auto cut = [&](int n, const char* add) { return stem.left(stem.size() - n) + QLatin1String(add); };
    // happi gives happy.
    if (last == QLatin1Char('i'))
        out << cut(1, "y");
    // A doubled final consonant on a stem of at least 3 letters is undone: runn gives run.
    if (stem.size() >= 3 && last == stem.at(stem.size() - 2) && !isVowel(last))
        out << cut(1, "");
    // A suffix starting with a vowel or y may have dropped a final e: believ before able gives
    // believe.
    if (isVowel(suffix.front()) || suffix.front() == QLatin1Char('y'))
        out << stem + QLatin1Char('e');
    // possibil before ity gives possible.
    if (ends("il") && (suffix == QLatin1String("ity") || suffix == QLatin1String("ty")))
        out << cut(2, "le");
    if (suffix == QLatin1String("ly")) {
        if (!isVowel(last))
            out << stem + QLatin1String("le");
        if (last == QLatin1Char('l'))
            out << stem + QLatin1Char('l');
        // basical before ly gives basic, for words in -ically.
        if (ends("ical"))
            out << cut(2, "");
    }
    if (suffix == QLatin1String("cy"))
        out << stem + QLatin1Char('t') << stem + QLatin1String("te");
    if (suffix == QLatin1String("osity"))
        out << stem + QLatin1String("ous");
    // harmon before ious gives harmony.
    if (QStringLiteral("aeio").contains(suffix.front()) && !isVowel(last))
        out << stem + QLatin1Char('y');
    if (suffix == QLatin1String("ably") || suffix == QLatin1String("ibly"))
        out << stem + QLatin1String("able") << stem + QLatin1String("ible");
    if (suffix == QLatin1String("ation"))
        out << stem + QLatin1String("ate");
    if (suffix == QLatin1String("ance") || suffix == QLatin1String("ence") || suffix == QLatin1String("ancy")
        || suffix == QLatin1String("ency"))
        out << stem + suffix.left(2) + QLatin1Char('t');
    if (suffix == QLatin1String("ion")) {
        // cut(1, "e") replaces the final t: reduct gives reduce.
        if (ends("ct"))
            out << cut(1, "e");
        // definit gives defin and define.
        if (ends("it"))
            out << cut(2, "") << cut(2, "e");
        // descript gives describe, recept gives receive, assumpt gives assume.
        if (ends("pt"))
            out << cut(2, "be") << cut(2, "ive") << cut(2, "e");
        // permiss gives permit; other stems ending in s try de, d and t: decis gives decide,
        // extens gives extend, convers gives convert.
        if (ends("ss"))
            out << cut(2, "t");
        else if (last == QLatin1Char('s'))
            out << cut(1, "de") << cut(1, "d") << cut(1, "t");
    }
    out.removeDuplicates();
    return out;
}

bool derivable(const QString& word)
{
    static const QRegularExpression letters(QStringLiteral("^[a-z]+$"));
    // Only plain a-z words of 4 to 40 letters qualify, so keys with the spaces, hyphens or
    // apostrophes that normalKey allows get no rule split.
    return word.size() >= kMinDerivedLength && word.size() <= kMaxDerivedLength && letters.match(word).hasMatch();
}

// A headword as the rules read it, parsed once per split.
struct Entry {
    Headword headword;
    QList<Sense> senses;
    // classes is the OR of every line's class, and items counts the items of all lines.
    unsigned classes = 0;
    int items = 0;
    // Set when the headword is capitalised or its first meaning line holds a name mark.
    bool proper = false;

    // The first two word classes the meaning gives, in its order.
    unsigned leadClasses() const
    {
        unsigned lead = 0;
        int seen = 0;
        for (const Sense& s : senses) {
            // Untagged or empty lines and repeated classes are skipped: lines tagged n, n, v, a
            // give NounClass | VerbClass = 5.
            if (s.cls == 0 || (lead & s.cls) || s.items.isEmpty())
                continue;
            lead |= s.cls;
            if (++seen == 2)
                break;
        }
        return lead;
    }
    QList<const Sense*> sensesOf(unsigned wanted) const
    {
        // The pointers point into senses, so they live as long as this Entry; untagged lines (cls
        // 0) never match.
        QList<const Sense*> out;
        for (const Sense& s : senses)
            if (s.cls & wanted)
                out.append(&s);
        return out;
    }
    // The sense the dictionary gives first.
    QString firstItem() const
    {
        for (const Sense& s : senses)
            if (!s.items.isEmpty())
                return s.items.first();
        return QString();
    }
};

// Holds references to the table and the lookup, which must outlive it, plus per-word caches. Each
// public function builds a fresh one, so caches and the lookup budget never carry over between
// calls.
class Splitter {
public:
    Splitter(const WordPartTable& parts, const HeadwordLookup& headwords)
        : m_parts(parts)
        , m_headwords(headwords)
    {
    }

    QList<WordSplitRow> split(const QString& word)
    {
        QList<WordSplitRow> rows = explain(word, 0);
        // A root that is the whole word explains nothing ("port").
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const WordSplitRow& r) {
                                      // Only a root row that starts at 0 and spans the whole word
                                      // is dropped; roots placed elsewhere stay.
                                      return r.kind == WordSplitRow::Root && r.start == 0
                                          && r.form.size() == word.size();
                                  }),
                   rows.end());
        return rows;
    }

    bool hasKnownAffix(const QString& word, AffixRest rest)
    {
        // Any non-root part the root file lists for the word is enough, even for a word that
        // derivable rejects.
        for (int index : m_parts.listing(word))
            if (m_parts.part(index).kind != PartKind::Root)
                return true;
        if (!derivable(word))
            return false;
        const Entry* self = entry(word);
        const int rank = self ? self->headword.frequency : 0;
        const auto counts = [&](const QString& base) {
            if (base == word || !isWord(base))
                return false;
            // With AnyRanked any ranked rest counts. Otherwise the word must be ranked and the
            // base at least as common, with a rank no larger: a word at 5000 accepts a base at 800
            // but not one at 9000. isWord has cached the base, so entry(base) is not null here.
            return rest == AffixRest::AnyRanked || (rank > 0 && entry(base)->headword.frequency <= rank);
        };
        const int longest = std::min(m_parts.longestAffixForm(), int(word.size()) - kMinRest);
        // Unlike candidates, no class, meaning or mark rule is applied; a spelled affix and a
        // qualifying rest suffice.
        for (int n = 2; n <= longest; ++n)
            if (!m_parts.prefixesSpelled(word.left(n)).isEmpty() && counts(word.mid(n)))
                return true;
        for (int n = 1; n <= longest; ++n) {
            const QString suffix = word.right(n);
            if (m_parts.suffixesSpelled(suffix).isEmpty())
                continue;
            for (const QString& base : baseSpellings(word.left(word.size() - n), suffix))
                if (counts(base))
                    return true;
        }
        return false;
    }

private:
    struct Candidate {
        bool prefix = false;
        QString form;
        int part = -1;
        QString base;
        int cut = 0; // where the base ends (suffix) or starts (prefix) in the word
        unsigned used = 0; // classes of the base the rules matched
    };

    const Entry* entry(const QString& key)
    {
        // Every key asked for is cached, misses as null entries, so each headword is looked up
        // once per Splitter.
        const auto it = m_entries.constFind(key);
        if (it != m_entries.constEnd())
            return it->get();
        // After 160 cached keys, any new key returns null as if it were no headword, which bounds
        // the lookups one word can cause.
        if (m_entries.size() >= kLookupBudget)
            return nullptr;
        std::shared_ptr<Entry> e;
        if (const std::optional<Headword> h = m_headwords(key)) {
            e = std::make_shared<Entry>();
            e->headword = *h;
            e->senses = parseSenses(h->meaning);
            for (const Sense& s : e->senses) {
                e->classes |= s.cls;
                e->items += int(s.items.size());
            }
            const QString firstLine = h->meaning.section(QLatin1Char('\n'), 0, 0);
            e->proper = (!h->word.isEmpty() && h->word.front().isUpper())
                || std::any_of(kNameMarks.begin(), kNameMarks.end(),
                               [&](const QString& mark) { return firstLine.contains(mark); });
        }
        m_entries.insert(key, e);
        return e.get();
    }

    bool inflected(const Entry& e, const QString& key) const
    {
        // An inflected form names a lemma other than itself.
        return !e.headword.lemma.isEmpty() && e.headword.lemma != key;
    }

    // A ranked word with a tagged sense: what a rest must be to count.
    bool isWord(const QString& key)
    {
        // A rest under 3 letters, an unranked word (frequency 0) or one with no tagged class does
        // not count.
        if (key.size() < kMinRest)
            return false;
        const Entry* e = entry(key);
        return e && e->headword.frequency > 0
            && (e->classes & (NounClass | AdjectiveClass | VerbClass | AdverbClass));
    }

    bool tagged(const QString& key)
    {
        const Entry* e = entry(key);
        if (!e)
            return false;
        if (e->headword.exams != 0)
            return true;
        // A word is also tagged when it is inflected and its lemma is on an exam list.
        const Entry* lemma = inflected(*e, key) ? entry(e->headword.lemma) : nullptr;
        return lemma && lemma->headword.exams != 0;
    }

    // Bases a learner can be shown: on an exam list (itself or the word it
    // inflects), common with more than one sense, or itself formed from such
    // a word (believable from believe); never a name.
    bool goodBase(const QString& key)
    {
        const Entry* e = entry(key);
        if (!e || e->proper)
            return false;
        if (tagged(key) || (e->headword.frequency <= kMaxUntaggedBaseRank && e->items >= 2))
            return true;
        // This case recurses through candidates, so a base can qualify by deriving from another
        // good base; m_building stops cycles.
        return mayDerive(key) && !candidates(key).isEmpty();
    }

    // The base classes the step matched, or 0 when the rules refuse it.
    unsigned stepClasses(const WordPart& part, const QString& word, const QString& base)
    {
        const Entry* w = entry(word);
        const Entry* b = entry(base);
        if (!w || !b || !goodBase(base))
            return 0;
        // For example, a suffix with joins AdjectiveClass (2) and makes NounClass (1) meets a base
        // tagged n and a (3): used = 2. If the word leads with n and v (5), derivedAs = 1 & 5 = 1,
        // and the word's noun lines are compared with the base's adjective lines.
        const unsigned used = part.joins & b->classes;
        if (used == 0)
            return 0;
        const unsigned lead = w->leadClasses();
        // A suffix must make one of the word's two leading classes; a prefix keeps the class, so
        // the word must lead with a class the prefix joins.
        const unsigned derivedAs = part.kind == PartKind::Suffix ? part.makes & lead : part.joins & lead;
        if (derivedAs == 0)
            return 0;
        // Plain classes skip the meaning test, but only when the base is on an exam list.
        const bool plain = (used & part.plainJoins) && tagged(base);
        if (!plain && !related(w->sensesOf(derivedAs), b->sensesOf(used)))
            return 0;
        // The affix's sense must lead the word's meaning: former is "从前的"
        // before it is "前者", so it is no one who forms.
        if (!part.marks.isEmpty()) {
            const QString first = w->firstItem();
            if (std::none_of(part.marks.begin(), part.marks.end(), [&](QChar c) { return first.contains(c); }))
                return 0;
        }
        return used;
    }

    // Where a listed part is spelt in the word: prefixes from the front,
    // suffixes from the end, the longest form it spells; the key's first
    // form, unplaced, when it spells none (destroy under struct).
    WordSplitRow listedRow(int index, const QString& word) const
    {
        const WordPart& part = m_parts.part(index);
        WordSplitRow row;
        row.kind = part.kind == PartKind::Prefix ? WordSplitRow::Prefix
            : part.kind == PartKind::Suffix      ? WordSplitRow::Suffix
                                                 : WordSplitRow::Root;
        row.part = index;
        row.gloss = part.gloss;
        row.form = part.forms.first();
        int best = -1;
        for (const QString& form : part.forms) {
            int at = -1;
            if (part.kind == PartKind::Prefix)
                at = word.startsWith(form) ? 0 : int(word.indexOf(form));
            else if (part.kind == PartKind::Suffix)
                at = word.endsWith(form) ? int(word.size() - form.size()) : int(word.lastIndexOf(form));
            else
                at = int(word.indexOf(form));
            if (at < 0)
                continue;
            const bool atEdge = (part.kind == PartKind::Prefix && at == 0)
                || (part.kind == PartKind::Suffix && at + form.size() == word.size());
            // An edge placement adds 1000 and so beats any inner one; otherwise the longer form
            // wins, and on equal scores the earlier form stays. For suffix forms ic and ical in
            // "historical", ical at the end scores 1004 and ic inside scores 2.
            const int score = int(form.size()) + (atEdge ? 1000 : 0);
            if (score > best) {
                best = score;
                row.form = form;
                row.start = at;
            }
        }
        return row;
    }

    // Moves a row of the base to the form of its part that the word spells,
    // nearest to where it stood; unchanged when the word spells none.
    void respell(WordSplitRow& row, const QString& word) const
    {
        int bestDistance = INT_MAX;
        for (const QString& form : m_parts.part(row.part).forms) {
            for (int at = int(word.indexOf(form)); at >= 0; at = int(word.indexOf(form, at + 1))) {
                // Position weighs 100 per letter and length is subtracted, so the nearest
                // occurrence wins and length decides only at one position: a row for nomy at 2
                // moves, in "economic", to nom at 2 with distance -3.
                const int distance = std::abs(at - row.start) * 100 - int(form.size());
                if (distance < bestDistance) {
                    bestDistance = distance;
                    row.form = form;
                    row.start = at;
                }
            }
        }
    }

    const QList<Candidate>& candidates(const QString& word)
    {
        // The empty list returned when a cycle is cut.
        static const QList<Candidate> none;
        const auto memo = m_candidates.constFind(word);
        if (memo != m_candidates.constEnd())
            return *memo;
        // A base that leads back to the word cannot justify it.
        if (m_building.contains(word))
            return none;
        m_building.insert(word);
        QList<Candidate> out;
        // The result holds at most one candidate per prefix length and one per suffix length,
        // sorted nearest base first. The returned reference points into m_candidates.
        const QList<int> listed = m_parts.listing(word);
        QList<WordSplitRow> listedPrefixes, listedSuffixes;
        for (int index : listed) {
            const WordSplitRow r = listedRow(index, word);
            if (r.kind == WordSplitRow::Prefix)
                listedPrefixes.append(r);
            else if (r.kind == WordSplitRow::Suffix)
                listedSuffixes.append(r);
        }
        // A part the root file lists for the word goes first; where it names
        // a different edge, unlisted parts may not cut the word otherwise.
        const auto ordered = [&](QList<int> indexes) {
            // The partition is stable, so listed and unlisted parts each keep table order.
            std::stable_partition(indexes.begin(), indexes.end(), [&](int i) { return listed.contains(i); });
            return indexes;
        };
        const int longest = std::min(m_parts.longestAffixForm(), int(word.size()) - kMinRest);
        // Prefixes start at 2 letters and suffixes at 1; the capped length leaves the rest at
        // least 3 letters before respelling.
        for (int n = 2; n <= longest; ++n) {
            const QString form = word.left(n);
            const QList<int> parts = m_parts.prefixesSpelled(form);
            if (parts.isEmpty())
                continue;
            const QString base = word.mid(n);
            if (!isWord(base))
                continue;
            // When the root file places a prefix at the start with another length, say 3 while
            // this cut is 2, only listed parts may cut here.
            const bool conflict
                = std::any_of(listedPrefixes.begin(), listedPrefixes.end(),
                              [&](const WordSplitRow& r) { return r.start == 0 && r.form.size() != n; });
            // The first part in order that passes the rules takes this prefix length; later
            // homographs are not tried.
            for (int index : ordered(parts)) {
                if (conflict && !listed.contains(index))
                    continue;
                if (const unsigned used = stepClasses(m_parts.part(index), word, base)) {
                    out.append({true, form, index, base, n, used});
                    break;
                }
            }
        }
        for (int n = 1; n <= longest; ++n) {
            const QString form = word.right(n);
            const QList<int> parts = m_parts.suffixesSpelled(form);
            if (parts.isEmpty())
                continue;
            const int cut = int(word.size()) - n;
            const bool conflict
                = std::any_of(listedSuffixes.begin(), listedSuffixes.end(), [&](const WordSplitRow& r) {
                      // A conflict arises when a listed suffix is placed at the word's end but
                      // starts somewhere other than this cut.
                      return r.start >= 0 && r.start + r.form.size() == word.size() && r.start != cut;
                  });
            bool found = false;
            // Spellings are tried in baseSpellings order; the first spelling with an accepted part
            // ends this suffix length.
            for (const QString& base : baseSpellings(word.left(cut), form)) {
                if (base == word || !isWord(base))
                    continue;
                for (int index : ordered(parts)) {
                    if (conflict && !listed.contains(index))
                        continue;
                    if (const unsigned used = stepClasses(m_parts.part(index), word, base)) {
                        out.append({false, form, index, base, cut, used});
                        found = true;
                        break;
                    }
                }
                if (found)
                    break;
            }
        }
        // The longest base is the word's nearest one; on a tie a suffix is
        // the outer layer (republic-an, not re-publican).
        std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
            if (a.base.size() != b.base.size())
                return a.base.size() > b.base.size();
            return !a.prefix && b.prefix;
        });
        // The word leaves m_building before it is stored, so later calls hit the memo.
        m_building.remove(word);
        return *m_candidates.insert(word, out);
    }

    bool mayDerive(const QString& word)
    {
        if (!derivable(word))
            return false;
        const Entry* e = entry(word);
        // Names and inflected forms are not split by rule, though listed parts still give them
        // rows.
        return e && !e->proper && !inflected(*e, word);
    }

    // A base made with an agent suffix (miner) keeps that sense in what is
    // derived from it: mineral is not a miner's.
    bool keepsBaseSense(const QString& word, const Candidate& c)
    {
        // Prefix cuts, underivable bases, bases without candidates, bases first cut by a prefix or
        // by the same part, and base suffixes without marks all pass.
        if (c.prefix || !mayDerive(c.base))
            return true;
        const QList<Candidate>& inner = candidates(c.base);
        if (inner.isEmpty() || inner.first().prefix || inner.first().part == c.part)
            return true;
        const QString& marks = m_parts.part(inner.first().part).marks;
        if (marks.isEmpty())
            return true;
        // Otherwise the word's first sense must contain a mark of the base's own suffix. mayDerive
        // in explain has already cached entry(word).
        const QString first = entry(word)->firstItem();
        return std::any_of(marks.begin(), marks.end(), [&](QChar m) { return first.contains(m); });
    }

    static bool hasStem(const QList<WordSplitRow>& rows)
    {
        return std::any_of(rows.begin(), rows.end(), [](const WordSplitRow& r) {
            return r.kind == WordSplitRow::Root || r.kind == WordSplitRow::Base;
        });
    }

    WordSplitRow baseRow(const QString& base, unsigned used, int start)
    {
        WordSplitRow row;
        row.kind = WordSplitRow::Base;
        row.form = base;
        row.start = start;
        // The base passed isWord in candidates, so its entry is cached and not null.
        const Entry* e = entry(base);
        QStringList items;
        for (const Sense& s : e->senses) {
            if ((s.cls & used) && !s.items.isEmpty()) {
                items = s.items;
                break;
            }
        }
        // Falls back to the first line that has items, whatever its class.
        for (const Sense& s : e->senses) {
            if (items.isEmpty())
                items = s.items;
        }
        // The gloss is at most two items joined by a full-width comma.
        row.gloss = items.mid(0, 2).join(QStringLiteral("，"));
        return row;
    }

    QList<WordSplitRow> explain(const QString& word, int depth)
    {
        QList<WordSplitRow> rows;
        // Words at depth 4 or that mayDerive rejects get only their listed rows.
        if (depth < kMaxDepth && mayDerive(word)) {
            // Copied rather than held by reference, because the recursive calls below insert into
            // m_candidates.
            const QList<Candidate> all = candidates(word);
            for (const Candidate& c : all) {
                if (!keepsBaseSense(word, c))
                    continue;
                QList<WordSplitRow> inner = explain(c.base, depth + 1);
                // A base explained without any root or base row adds nothing; its own base row is
                // made below instead.
                if (!hasStem(inner))
                    inner.clear();
                const WordPart& part = m_parts.part(c.part);
                WordSplitRow affix;
                affix.kind = c.prefix ? WordSplitRow::Prefix : WordSplitRow::Suffix;
                affix.part = c.part;
                affix.form = c.form;
                affix.gloss = part.gloss;
                if (c.prefix) {
                    affix.start = 0;
                    // Inner rows were placed within the base, which starts at cut in the word;
                    // rows with a negative start are left as they are.
                    for (WordSplitRow& r : inner)
                        if (r.start >= 0)
                            r.start += c.cut;
                    if (inner.isEmpty())
                        inner.append(baseRow(c.base, c.used, c.cut));
                    rows = QList<WordSplitRow> {affix} + inner;
                } else {
                    // The suffix takes the place of the base's own ending:
                    // possib-ly keeps no "-ible".
                    inner.erase(std::remove_if(inner.begin(), inner.end(),
                                               [&](const WordSplitRow& r) {
                                                   return r.kind == WordSplitRow::Suffix && r.start >= c.cut;
                                               }),
                                inner.end());
                    if (inner.isEmpty())
                        inner.append(baseRow(c.base, c.used, 0));
                    // economy's "nomy" is spelt "nom" in economic.
                    for (WordSplitRow& r : inner)
                        if (r.part >= 0 && r.start >= 0 && word.mid(r.start, r.form.size()) != r.form)
                            respell(r, word);
                    affix.start = c.cut;
                    rows = inner;
                    rows.append(affix);
                }
                // Only the first candidate that keeps its base's sense is used.
                break;
            }
        }
        // Parts the root file lists for the word are added when no row already names them.
        for (int index : m_parts.listing(word)) {
            if (std::none_of(rows.begin(), rows.end(), [&](const WordSplitRow& r) { return r.part == index; }))
                rows.append(listedRow(index, word));
        }
        // Once a root row exists, base rows are removed, leaving the root to explain the stem.
        if (std::any_of(rows.begin(), rows.end(),
                        [](const WordSplitRow& r) { return r.kind == WordSplitRow::Root; }))
            rows.erase(std::remove_if(rows.begin(), rows.end(),
                                      [](const WordSplitRow& r) { return r.kind == WordSplitRow::Base; }),
                       rows.end());
        // Prefixes come first, then roots and bases, then suffixes; within a group rows go by
        // start, and rows with a negative start go last. The sort is stable, so ties keep their
        // order.
        std::stable_sort(rows.begin(), rows.end(), [](const WordSplitRow& a, const WordSplitRow& b) {
            const auto group = [](const WordSplitRow& r) {
                return r.kind == WordSplitRow::Prefix ? 0 : r.kind == WordSplitRow::Suffix ? 2 : 1;
            };
            if (group(a) != group(b))
                return group(a) < group(b);
            const int sa = a.start < 0 ? INT_MAX : a.start;
            const int sb = b.start < 0 ? INT_MAX : b.start;
            return sa < sb;
        });
        return rows;
    }

    const WordPartTable& m_parts;
    const HeadwordLookup& m_headwords;
    // Held by pointer: rules keep entries while they look up more.
    QHash<QString, std::shared_ptr<const Entry>> m_entries;
    // Candidates per word, built once per Splitter.
    QHash<QString, QList<Candidate>> m_candidates;
    // Words whose candidates are being built, checked to cut cycles.
    QSet<QString> m_building;
};

QString normalKey(const QString& word)
{
    // The key must start with a letter, may hold only letters, spaces, apostrophes and hyphens,
    // and may be at most 64 characters long; anything else gives an empty key, which callers treat
    // as no result.
    static const QRegularExpression allowed(QStringLiteral("^[a-z][a-z '-]*$"));
    const QString key = word.trimmed().toLower();
    if (key.size() > kMaxKeyLength || !allowed.match(key).hasMatch())
        return QString();
    return key;
}

} // namespace

QString WordSplitRow::label() const
{
    // Prefix and Suffix have their own labels; every other kind, Root and Base among them, shares
    // the third.
    switch (kind) {
    case Prefix:
        return QStringLiteral("前缀");
    case Suffix:
        return QStringLiteral("后缀");
    default:
        return QStringLiteral("词根");
    }
}

QString WordSplitRow::shown() const
{
    // A prefix gets a trailing hyphen and a suffix a leading one: "re-", "-ness".
    switch (kind) {
    case Prefix:
        return form + QLatin1Char('-');
    case Suffix:
        return QLatin1Char('-') + form;
    default:
        return form;
    }
}

QString WordSplitRow::text() const
{
    // Gives "-ness=gloss", or only "-ness" when the gloss is empty.
    return gloss.isEmpty() ? shown() : shown() + QLatin1Char('=') + gloss;
}

HeadwordLookup storeHeadwords(Store& store)
{
    // store is captured by reference, so it must outlive the returned lookup.
    return [&store](const QString& key) -> std::optional<Headword> {
        const std::optional<WordRecord> w = store.word(key);
        if (!w)
            return std::nullopt;
        Headword h {w->word, w->meaning, w->frequency, w->exams, QString()};
        // The lemma is the base key of the first primary link that points to another key, in the
        // order inflectionsOf returns; it stays empty when there is none.
        for (const InflectionLink& link : store.inflectionsOf(key)) {
            if (link.primary && link.baseKey != key) {
                h.lemma = link.baseKey;
                break;
            }
        }
        return h;
    };
}

QList<WordSplitRow> splitWord(const QString& word, const WordPartTable& parts, const HeadwordLookup& headwords)
{
    // A fresh Splitter per call, so caches and the lookup budget start empty.
    const QString key = normalKey(word);
    if (key.isEmpty())
        return {};
    return Splitter(parts, headwords).split(key);
}

QList<RootLine> explainRoots(const QString& word, const WordPartTable& parts, const HeadwordLookup& headwords)
{
    QList<RootLine> lines;
    for (const WordSplitRow& row : splitWord(word, parts, headwords)) {
        const RootLine line {row.label(), row.text()};
        // Rows that give the same label and text are merged, keeping the first one's place.
        if (std::none_of(lines.begin(), lines.end(),
                         [&](const RootLine& l) { return l.label == line.label && l.text == line.text; }))
            lines.append(line);
    }
    return lines;
}

bool hasKnownAffix(const QString& word, const WordPartTable& parts, const HeadwordLookup& headwords, AffixRest rest)
{
    const QString key = normalKey(word);
    // Keys that normalKey rejects have no affix.
    if (key.isEmpty())
        return false;
    return Splitter(parts, headwords).hasKnownAffix(key, rest);
}

} // namespace server
