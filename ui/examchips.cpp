/*
 * Turns a word entry's exam-list flags into short chips with tool tips, picks each chip's colours
 * by its text for the light or dark theme, and builds the style sheet for a QPushButton named
 * examChip. The chip text from examChips is the key the colour lookup uses, so the strings here
 * and in both colour tables must match.
 */
#include "ui/examchips.h"

#include "lexicon/wordentry.h"

#include <QHash>

#include <utility>

QList<ExamChip> examChips(const WordEntry& e)
{
    // Row order is chip order; a word on no list gets an empty list.
    const std::pair<bool, ExamChip> table[] = {
        {e.exZhongkao, {QStringLiteral("中"), QStringLiteral("中考词汇")}},
        {e.exGaokao, {QStringLiteral("高"), QStringLiteral("高考词汇")}},
        {e.exGaokaoPlus, {QStringLiteral("高⁺"), QStringLiteral("高考词汇Plus")}},
        {e.exSij, {QStringLiteral("四"), QStringLiteral("四级词汇")}},
        {e.exLiuji, {QStringLiteral("六"), QStringLiteral("六级词汇")}},
        {e.exYanjiu, {QStringLiteral("研"), QStringLiteral("考研词汇")}},
        {e.exIelts, {QStringLiteral("雅"), QStringLiteral("雅思词汇")}},
        {e.exToefl, {QStringLiteral("托"), QStringLiteral("托福词汇")}},
    };
    QList<ExamChip> out;
    for (const auto& [set, chip] : table)
        if (set)
            out << chip;
    return out;
}

ExamChipColours examChipColours(const QString& chipText, bool dark)
{
    using Table = QHash<QString, ExamChipColours>;
    const auto c = [](const char* bg, const char* fg, const char* border) {
        return ExamChipColours{QColor(bg), QColor(fg), QColor(border)};
    };
    // Both tables are built on the first call only and shared by every later one.
    static const Table light{
        {QStringLiteral("中"), c("#FFF0EC", "#C04030", "#D06050")},
        {QStringLiteral("高"), c("#E0F0FF", "#2068A8", "#2880C8")},
        {QStringLiteral("高⁺"), c("#1A5FA8", "#FFFFFF", "#0F3D70")},
        {QStringLiteral("四"), c("#F0F8E0", "#4A8018", "#6BA828")},
        {QStringLiteral("六"), c("#F0E0FF", "#6030A0", "#7040B8")},
        {QStringLiteral("研"), c("#E0FFF0", "#208060", "#28A870")},
        {QStringLiteral("雅"), c("#FFE8EC", "#B83848", "#D04858")},
        {QStringLiteral("托"), c("#FFF4E0", "#A07018", "#C89828")},
    };
    static const Table darkTable{
        {QStringLiteral("中"), c("#3D1E18", "#E8A090", "#C04838")},
        {QStringLiteral("高"), c("#182838", "#A0C8E8", "#2068A8")},
        {QStringLiteral("高⁺"), c("#1A5FA8", "#FFFFFF", "#4A9BDD")},
        {QStringLiteral("四"), c("#283818", "#B8E090", "#509020")},
        {QStringLiteral("六"), c("#281838", "#C8A8E8", "#6030A0")},
        {QStringLiteral("研"), c("#183828", "#A0E8C0", "#209060")},
        {QStringLiteral("雅"), c("#381828", "#E8A8B8", "#B83848")},
        {QStringLiteral("托"), c("#383018", "#E8D8A0", "#A88020")},
    };
    const Table& table = dark ? darkTable : light;
    const auto it = table.constFind(chipText);
    if (it != table.constEnd())
        return *it;
    // Any other text, an empty one included, falls back to an amber chip.
    return dark ? c("#2A2A2A", "#FBBF24", "#4A4A4A") : c("#FFFFFF", "#B45309", "#E0C068");
}

QString examChipStyle(const ExamChipColours& colours)
{
    // QColor::name gives #rrggbb without alpha, upper-cased here. Hover and pressed swap
    // background and text, so the chip inverts under the pointer; the rules match only a button
    // whose object name is examChip.
    return QStringLiteral("QPushButton#examChip { background:%1; color:%2; border:1px solid %3; border-radius:6px; "
                          "font-weight:800; font-size:14px; padding:0; }"
                          "QPushButton#examChip:hover { background:%2; color:%1; border:1.5px solid %2; }"
                          "QPushButton#examChip:pressed { background:%2; color:%1; }")
        .arg(colours.background.name().toUpper(), colours.text.name().toUpper(), colours.border.name().toUpper());
}
