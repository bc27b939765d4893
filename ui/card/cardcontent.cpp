/*
 * Works out every text the card shows for one lookup result as plain values, before any widget is
 * touched. Headword and row texts past their limits are cut with an ellipsis and get their whole
 * text as a tool tip, while the inflection and base lines are only cut. Etymology pairs become
 * rows, and rows whose tag matches the shrunk tag are flagged for smaller type.
 */
#include "ui/card/cardcontent.h"

#include "lexicon/baseforms.h"
#include "ui/card/etymology.h"

#include <QTextDocument>

namespace card {

namespace {

// Server text longer than this is cut with an ellipsis on the card (the full
// text stays in the tool tip): a runaway reply must not make a card taller
// than the screen. Real entries stay far below these limits.
constexpr int kMaxHeadwordChars = 120;
constexpr int kMaxLineChars = 400;
constexpr int kTagChars = 5;

QString cut(const QString& text, int limit)
{
    // The result is one longer than the limit: 401 characters at limit 400 become 400 plus the
    // ellipsis.
    return text.size() > limit ? text.left(limit) + QChar(0x2026) : text;
}

QString cutToolTip(const QString& text, int limit)
{
    // Empty when nothing was cut, so the widget gets no tool tip.
    return text.size() > limit ? plainToolTip(text) : QString();
}

QString headwordOf(const InflectionInfo& info)
{
    // Inflected lookups head the card with the base form, others with the word as typed; blank
    // text falls back to the entry's own word.
    const QString text = info.inflected ? info.baseForm : info.originalWord;
    return text.trimmed().isEmpty() ? info.entry.word : text;
}

QString inflectionLineOf(const WordEntry& entry, const QString& originalWord)
{
    if (entry.baseWord.isEmpty())
        return {};
    // Without an inflect type the line names the typed word (or the entry word when none was
    // typed) and its base; with one it names the base and the type.
    const QString line = entry.inflectType.isEmpty()
        ? QStringLiteral("%1（原型：%2）").arg(originalWord.isEmpty() ? entry.word : originalWord, entry.baseWord)
        : QStringLiteral("%1 的%2").arg(entry.baseWord, entry.inflectType);
    return cut(line, kMaxLineChars);
}

QString baseLineOf(const InflectionInfo& info)
{
    if (!lexicon::showsBaseLine(info))
        return {};
    return cut(QStringLiteral("原型: %1  →  %2").arg(info.originalWord, info.baseForm), kMaxLineChars);
}

QList<RowContent> rowsOf(const WordEntry& entry)
{
    const QList<TagTextPair> pairs = parseEtymology(entry.etymology);
    const QString shrunkTag = shrunkTagText(pairs);
    QList<RowContent> rows;
    for (const TagTextPair& pair : pairs) {
        const QString text = pair.second.trimmed();
        // Blank texts are skipped, which keeps every row's text non-empty.
        if (text.isEmpty())
            continue;
        RowContent row;
        row.tagText = pair.first;
        row.tagToolTip = pair.first.size() > kTagChars ? plainToolTip(pair.first) : QString();
        row.text = cut(text, kMaxLineChars);
        row.toolTip = cutToolTip(text, kMaxLineChars);
        row.shrunk = !shrunkTag.isEmpty() && pair.first == shrunkTag;
        rows << row;
    }
    return rows;
}

} // namespace

QString plainToolTip(const QString& text)
{
    // Plain-text conversion escapes markup characters; WhiteSpaceNormal lets long tips wrap.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

CardContent cardContent(const InflectionInfo& info)
{
    const WordEntry& entry = info.entry;
    CardContent content;
    content.word = entry.word;
    const QString headword = headwordOf(info);
    content.headword = cut(headword, kMaxHeadwordChars);
    content.headwordToolTip = cutToolTip(headword, kMaxHeadwordChars);
    content.rootSpan = findRootSpan(entry);
    content.inflectionLine = inflectionLineOf(entry, info.originalWord);
    content.baseLine = baseLineOf(info);
    content.phonetic = entry.pronunciation.trimmed();
    // A zero or negative frequency leaves the text empty, which hides the badge.
    if (entry.frequency >= 1)
        content.frequency = QString::number(entry.frequency);
    content.chips = examChips(entry);
    content.examTrace = examTagsTrace(entry);
    content.rows = rowsOf(entry);
    content.definition = entry.definition;
    content.definitionDisplay = QString(entry.definition).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return content;
}

} // namespace card
