/*
 * One table of eight exam lists drives everything here: each entry points at a bool flag of
 * WordEntry and carries the chip text, the tool tip, a trace key, and light and dark colours.
 * examChips, examChipColours and examTagsTrace all walk the table in its order, so chip order and
 * trace order follow it. ExamChipBar rebuilds its row of fixed-size chip buttons on each setChips
 * call and hides itself when there are no chips.
 */
#include "ui/card/examchips.h"

#include "ui/card/layoutitems.h"

#include "lexicon/wordentry.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace card {

namespace {

struct ExamList {
    // A pointer to a bool member, read as entry.*flag.
    bool WordEntry::*flag;
    const char* chipText;
    const char* toolTip;
    const char* traceKey;
    ExamChipColours light;
    ExamChipColours dark;
};

ExamChipColours colours(const char* background, const char* text, const char* border)
{
    return {QColor(background), QColor(text), QColor(border)};
}

// In the order of the flags in the word record.
const std::vector<ExamList>& examLists()
{
    static const std::vector<ExamList> table {
        {&WordEntry::exZhongkao, "中", "中考词汇", "zhk", colours("#FFF0EC", "#C04030", "#D06050"),
         colours("#3D1E18", "#E8A090", "#C04838")},
        {&WordEntry::exGaokao, "高", "高考词汇", "gk", colours("#E0F0FF", "#2068A8", "#2880C8"),
         colours("#182838", "#A0C8E8", "#2068A8")},
        {&WordEntry::exGaokaoPlus, "高⁺", "高考词汇Plus", "gkp", colours("#1A5FA8", "#FFFFFF", "#0F3D70"),
         colours("#1A5FA8", "#FFFFFF", "#4A9BDD")},
        {&WordEntry::exSij, "四", "四级词汇", "sij", colours("#F0F8E0", "#4A8018", "#6BA828"),
         colours("#283818", "#B8E090", "#509020")},
        {&WordEntry::exLiuji, "六", "六级词汇", "lj", colours("#F0E0FF", "#6030A0", "#7040B8"),
         colours("#281838", "#C8A8E8", "#6030A0")},
        {&WordEntry::exYanjiu, "研", "考研词汇", "yan", colours("#E0FFF0", "#208060", "#28A870"),
         colours("#183828", "#A0E8C0", "#209060")},
        {&WordEntry::exIelts, "雅", "雅思词汇", "ielts", colours("#FFE8EC", "#B83848", "#D04858"),
         colours("#381828", "#E8A8B8", "#B83848")},
        {&WordEntry::exToefl, "托", "托福词汇", "toefl", colours("#FFF4E0", "#A07018", "#C89828"),
         colours("#383018", "#E8D8A0", "#A88020")},
    };
    return table;
}

} // namespace

QList<ExamChip> examChips(const WordEntry& entry)
{
    QList<ExamChip> out;
    for (const ExamList& list : examLists())
        if (entry.*list.flag)
            out << ExamChip {QString::fromUtf8(list.chipText), QString::fromUtf8(list.toolTip)};
    return out;
}

// Colours are looked up by chip text, not by position. Any text outside the table gets the
// fallback amber colours below.
ExamChipColours examChipColours(const QString& chipText, bool dark)
{
    for (const ExamList& list : examLists())
        if (chipText == QString::fromUtf8(list.chipText))
            return dark ? list.dark : list.light;
    return dark ? colours("#2A2A2A", "#FBBF24", "#4A4A4A") : colours("#FFFFFF", "#B45309", "#E0C068");
}

QString examTagsTrace(const WordEntry& entry)
{
    QString trace = QStringLiteral("word=") + entry.word;
    for (const ExamList& list : examLists())
        trace += QStringLiteral(" %1=%2").arg(QLatin1String(list.traceKey)).arg(entry.*list.flag ? 1 : 0);
    return trace;
}

ExamChipBar::ExamChipBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("chipBar"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMinimumHeight(26);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
    m_layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    hide();
}

void ExamChipBar::setChips(const QList<ExamChip>& chips, bool dark)
{
    // The old chips are detached and deleted later before the new ones are added.
    releaseItems(m_layout);
    for (const ExamChip& chip : chips) {
        auto* button = new QPushButton(chip.text, this);
        button->setObjectName(QStringLiteral("examChip"));
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedSize(24, 24);
        button->setToolTip(chip.toolTip);
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(examChipStyleSheet(examChipColours(chip.text, dark)));
        m_layout->addWidget(button);
    }
    // Visibility is set before the early return, so an empty list hides the bar and skips the
    // relayout below.
    setVisible(!chips.isEmpty());
    if (chips.isEmpty())
        return;
    m_layout->invalidate();
    updateGeometry();
    adjustSize();
    update();
    // The top-level window's layout is invalidated too, so the card re-measures its height with
    // the new chip row.
    if (QLayout* cardLayout = window()->layout())
        cardLayout->invalidate();
}

} // namespace card
