#pragma once
#include <QColor>
#include <QList>
#include <QString>

#include <array>

#include "ui/card/cardcontent.h"
#include "ui/card/cardstyle.h"

class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;
class EmbossedTagLabel;

namespace card {

using RowColours = std::array<QColor, 5>; // row, tag fill, tag text, value text, tag border

// One root or affix row on the card.
struct RootRow {
    QFrame* frame = nullptr;
    EmbossedTagLabel* tag = nullptr;
    QLabel* value = nullptr;
    RowColours colours;
    bool compound = false;
};

RowColours rowColours(const QString& tagText, bool dark);
RowColours neutralRowColours(bool dark);
// neutral + (target - neutral) * r per channel, rounded, alpha dropped.
RowColours blendRowColours(const RowColours& neutral, const RowColours& target, double r);
void styleRootRow(const RootRow& row, const RowColours& c, int fontSize);

// The root and affix rows under the divider. They start neutral grey and
// take their kind's colours as the card's reveal goes from 0 to 1.
class RootRows {
public:
    RootRows(QWidget* card, QVBoxLayout* rowsLayout);

    // Adds a row frame to the rows layout for every row of the content.
    void build(const QList<RowContent>& rows, const CardTheme& theme);
    // Forgets the rows; their widgets go with the rows layout's items.
    void clear() { m_rows.clear(); }
    void restyle(double reveal, const CardTheme& theme);
    // Takes the last row off the card; false when there is none.
    bool dropLast();

    const QList<RootRow>& rows() const { return m_rows; }

private:
    QFrame* buildRow(const RowContent& content, const CardTheme& theme);

    QWidget* m_card;
    QVBoxLayout* m_layout;
    QList<RootRow> m_rows;
};

} // namespace card
