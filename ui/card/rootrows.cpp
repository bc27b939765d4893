/*
 * Gives the root and affix rows under the card's divider their widgets and colours. A static table
 * maps each tag text to five light and five dark colours, and unknown tags fall back to one grey
 * set. RootRows builds one framed row per content row into a layout it does not own, styles each
 * row in neutral colours first, and restyle blends every row from neutral towards its own colours
 * by the reveal fraction. The owner must empty the layout itself: clear only forgets the records,
 * while dropLast also takes the widget off the card.
 */
#include "ui/card/rootrows.h"

#include "ui/paintedlabels.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace card {

namespace {

// One tag's colours for each theme brightness; rowColours picks one by the dark flag.
struct KindColours {
    RowColours light;
    RowColours dark;
};

// Five colour names in RowColours order, turned into colours.
RowColours row(const char* a, const char* b, const char* c, const char* d, const char* e)
{
    return {QColor(a), QColor(b), QColor(c), QColor(d), QColor(e)};
}

// By tag text: the light colours, then the dark ones.
const QHash<QString, KindColours>& kindColours()
{
    // Built on the first call and shared after it; keys must equal the tag text exactly.
    static const QHash<QString, KindColours> table {
        {"联姻词根",
         {row("#FDF0EE", "#C0392B", "#FFFFFF", "#8B2D28", "#8B1A1A"),
          row("#2E1414", "#C0392B", "#FFFFFF", "#F2B5AD", "#E74C3C")}},
        {"联姻词根1",
         {row("#FDF0EE", "#C0392B", "#FFFFFF", "#8B2D28", "#8B1A1A"),
          row("#2E1414", "#C0392B", "#FFFFFF", "#F2B5AD", "#E74C3C")}},
        {"联姻词根2",
         {row("#FBEAEA", "#C0392B", "#FFFFFF", "#8B2D28", "#8B1A1A"),
          row("#2A0E0E", "#C0392B", "#FFFFFF", "#F2B5AD", "#E74C3C")}},
        {"联姻词根一",
         {row("#FDF0EE", "#C0392B", "#FFFFFF", "#8B2D28", "#8B1A1A"),
          row("#2E1414", "#C0392B", "#FFFFFF", "#F2B5AD", "#E74C3C")}},
        {"联姻词根二",
         {row("#FBEAEA", "#C0392B", "#FFFFFF", "#8B2D28", "#8B1A1A"),
          row("#2A0E0E", "#C0392B", "#FFFFFF", "#F2B5AD", "#E74C3C")}},
        {"元词根",
         {row("#FDF0EE", "#C0392B", "#FFFFFF", "#8B2D28", "#8B1A1A"),
          row("#2E1414", "#C0392B", "#FFFFFF", "#F2B5AD", "#E74C3C")}},
        {"太祖词根",
         {row("#FBEAEA", "#A52A2A", "#FFFFFF", "#8B1A1A", "#7A1414"),
          row("#2A0E0E", "#A52A2A", "#FFFFFF", "#E8A0A0", "#C0392B")}},
        {"太师词根",
         {row("#FBEAEA", "#9B2420", "#FFFFFF", "#7A1414", "#6B1010"),
          row("#2A0E0E", "#9B2420", "#FFFFFF", "#E0A0A0", "#C0392B")}},
        {"少师词根",
         {row("#F8E0E0", "#8B1A1A", "#FFFFFF", "#8B1A1A", "#5C0E0E"),
          row("#2A0E0E", "#8B1A1A", "#FFFFFF", "#E8A0A0", "#C0392B")}},
        {"词根",
         {row("#FDF0EE", "#C0392B", "#FFFFFF", "#8B2D28", "#8B1A1A"),
          row("#2E1414", "#C0392B", "#FFFFFF", "#F2B5AD", "#E74C3C")}},
        {"复合词根",
         {row("#FBEAEA", "#8B1A1A", "#FFFFFF", "#8B1A1A", "#5C0E0E"),
          row("#2A0E0E", "#8B1A1A", "#FFFFFF", "#E8A0A0", "#C0392B")}},
        {"连音符",
         {row("#EEF2F6", "#EEF2F6", "#475569", "#475569", "#64748B"),
          row("#1A2027", "#64748B", "#FFFFFF", "#CBD5E1", "#94A3B8")}},
        {"前缀",
         {row("#FEF9C3", "#FEF9C3", "#A16207", "#A16207", "#CA8A04"),
          row("#2A2410", "#A16207", "#FFFFFF", "#FDE68A", "#EAB308")}},
        {"前缀1",
         {row("#FEF9C3", "#FEF9C3", "#A16207", "#A16207", "#CA8A04"),
          row("#2A2410", "#A16207", "#FFFFFF", "#FDE68A", "#EAB308")}},
        {"前缀2",
         {row("#FEF9C3", "#FEF9C3", "#A16207", "#A16207", "#EAB308"),
          row("#2A2410", "#CA8A04", "#FFFFFF", "#FDE68A", "#FACC15")}},
        {"后缀",
         {row("#CCFBF1", "#CCFBF1", "#0F766E", "#0F766E", "#0D9488"),
          row("#0E2A27", "#0F766E", "#FFFFFF", "#99F6E4", "#14B8A6")}},
        {"后缀1",
         {row("#CCFBF1", "#CCFBF1", "#0F766E", "#0F766E", "#0D9488"),
          row("#0E2A27", "#0F766E", "#FFFFFF", "#99F6E4", "#14B8A6")}},
        {"后缀2",
         {row("#CCFBF1", "#CCFBF1", "#0F766E", "#0F766E", "#14B8A6"),
          row("#0E2A27", "#14B8A6", "#FFFFFF", "#99F6E4", "#5EEAD4")}},
        {"后缀3",
         {row("#CCFBF1", "#CCFBF1", "#0F766E", "#0F766E", "#5EEAD4"),
          row("#0E2A27", "#5EEAD4", "#FFFFFF", "#CCFBF1", "#7DD3FC")}},
        {"文化印记",
         {row("#F3E8FF", "#F3E8FF", "#6D28D9", "#6D28D9", "#7C3AED"),
          row("#241433", "#7C3AED", "#FFFFFF", "#D8B4FE", "#A78BFA")}},
        {"备注",
         {row("#F5F3FF", "#F5F3FF", "#8B5CF6", "#8B5CF6", "#A78BFA"),
          row("#1E1633", "#A78BFA", "#FFFFFF", "#E9D5FF", "#C4B5FD")}},
        {"注释",
         {row("#F5F3FF", "#F5F3FF", "#8B5CF6", "#8B5CF6", "#A78BFA"),
          row("#1E1633", "#A78BFA", "#FFFFFF", "#E9D5FF", "#C4B5FD")}},
        {"词源",
         {row("#FFF7E6", "#E89840", "#FFFFFF", "#8B5A28", "#E89840"),
          row("#2E2414", "#E89840", "#FFFFFF", "#F2D8A0", "#F0A850")}},
        {"词意",
         {row("#FFECF0", "#C04058", "#FFFFFF", "#8B2840", "#C04058"),
          row("#2E1418", "#C04058", "#FFFFFF", "#F2A8B8", "#E06070")}},
        {"词频",
         {row("#FFF0EC", "#E0703C", "#FFFFFF", "#8B3D28", "#E0703C"),
          row("#2E1A14", "#E0703C", "#FFFFFF", "#F2C8A8", "#F08A5C")}},
    };
    return table;
}

} // namespace

RowColours rowColours(const QString& tagText, bool dark)
{
    const auto it = kindColours().constFind(tagText);
    if (it != kindColours().constEnd())
        return dark ? it->dark : it->light;
    // Any tag text not in the table, including an empty one, gets this single grey set in both
    // themes.
    return row("#F5F5F5", "#888", "#FFF", "#333", "#888");
}

RowColours neutralRowColours(bool dark)
{
    // The colours every row starts from before the reveal, one set per theme.
    return dark ? row("#262626", "#3A3A3A", "#D1D5DB", "#9CA3AF", "#4A4A4A")
                : row("#F2F2F2", "#E5E7EB", "#FFFFFF", "#6B7280", "#D1D5DB");
}

RowColours blendRowColours(const RowColours& neutral, const RowColours& target, double r)
{
    RowColours out;
    // Each channel moves linearly and is rounded: a = 100, b = 200 at r = 0.25 gives 125. r = 0
    // keeps the neutral colour and r = 1 gives the target.
    const auto mix = [r](int a, int b) { return int(std::lround(a + (b - a) * r)); };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const QColor& n = neutral[i];
        // A target colour that is not valid leaves that slot neutral at every r.
        const QColor& t = target[i].isValid() ? target[i] : neutral[i];
        out[i] = QColor(mix(n.red(), t.red()), mix(n.green(), t.green()), mix(n.blue(), t.blue()));
    }
    return out;
}

void styleRootRow(const RootRow& row, const RowColours& c, int fontSize)
{
    // A row missing any widget is left unstyled instead of failing.
    if (!row.frame || !row.tag || !row.value)
        return;
    // Slot 0 colours the frame, slots 1, 2 and 4 colour the tag, and slot 3 the value text.
    row.frame->setStyleSheet(rowFrameStyleSheet(c[0]));
    row.tag->setColors(c[1], c[2], c[4], row.compound);
    row.tag->setFont(rowTagFont(row.tag->font()));
    // The value's size rule reads the "shrunk" property set in buildRow; a label without it reads
    // false.
    row.value->setStyleSheet(rowValueStyleSheet(c[3], fontSize, row.value->property("shrunk").toBool()));
}

// Neither pointer is owned here; both must outlive this object.
RootRows::RootRows(QWidget* card, QVBoxLayout* rowsLayout)
    : m_card(card)
    , m_layout(rowsLayout)
{
}

// Rows are appended after whatever the layout already holds, so the owner empties it before a new
// word.
void RootRows::build(const QList<RowContent>& rows, const CardTheme& theme)
{
    for (const RowContent& row : rows)
        m_layout->addWidget(buildRow(row, theme));
}

QFrame* RootRows::buildRow(const RowContent& content, const CardTheme& theme)
{
    RootRow row;
    row.colours = rowColours(content.tagText, theme.dark);
    // Exactly one tag text marks a compound row, which changes how the tag paints its colours.
    row.compound = content.tagText == QStringLiteral("复合词根");

    row.frame = new QFrame(m_card);
    row.frame->setProperty("fieldLabel", content.tagText);
    auto* layout = new QHBoxLayout(row.frame);
    layout->setContentsMargins(8, 6, 10, 6);
    layout->setSpacing(14);

    row.tag = new EmbossedTagLabel(content.tagText, row.frame);
    row.tag->setTextFormat(Qt::PlainText);
    row.tag->setFont(rowTagFont(row.tag->font()));
    const QFontMetrics fm(row.tag->font());
    // Room for five Chinese characters.
    row.tag->setFixedWidth(5 * fm.horizontalAdvance(QStringLiteral("一")) + 30);
    // 8 pixels of padding on top of one line of the tag font.
    row.tag->setFixedHeight(fm.height() + 8);
    row.tag->setAlignment(Qt::AlignCenter);
    row.tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row.tag->setToolTip(content.tagToolTip);
    // The shadow is a child of the tag and goes with it.
    auto* shadow = new QGraphicsDropShadowEffect(row.tag);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 45));
    row.tag->setGraphicsEffect(shadow);

    row.value = new QLabel(row.frame);
    row.value->setTextFormat(Qt::PlainText);
    row.value->setText(content.text);
    row.value->setToolTip(content.toolTip);
    // The property is set only when shrunk, so unshrunk labels lack it altogether.
    if (content.shrunk)
        row.value->setProperty("shrunk", true);
    row.value->setWordWrap(true);
    // The value takes the row's spare width and wraps within it, so long text grows the row in
    // height.
    row.value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row.value->setTextInteractionFlags(Qt::TextSelectableByMouse);

    layout->addWidget(row.tag, 0, Qt::AlignVCenter);
    layout->addWidget(row.value, 1, Qt::AlignTop);

    // Rows start neutral to match a reveal of 0; their own colours are stored and applied by
    // restyle.
    styleRootRow(row, neutralRowColours(theme.dark), theme.fontSize);
    m_rows.append(row);
    return row.frame;
}

void RootRows::restyle(double reveal, const CardTheme& theme)
{
    const RowColours neutral = neutralRowColours(theme.dark);
    for (const RootRow& row : std::as_const(m_rows)) {
        if (!row.frame || !row.tag || !row.value)
            continue;
        // The blend is worked out from each row's stored colours, so repeated restyles never
        // compound.
        styleRootRow(row, blendRowColours(neutral, row.colours, reveal), theme.fontSize);
    }
}

bool RootRows::dropLast()
{
    if (m_rows.isEmpty())
        return false;
    // The record is taken off the list first, so rows() no longer counts the dropped row.
    QFrame* frame = m_rows.takeLast().frame;
    m_layout->removeWidget(frame);
    // Hidden and taken off the layout at once, so the next measure excludes it; the frame itself
    // is deleted later.
    frame->hide();
    frame->deleteLater();
    return true;
}

} // namespace card
