/*
 * Does the size and position arithmetic for the card: its width grows with definition length
 * within screen limits, while title height and definition font size follow from the space
 * available. Placement puts the card beside the pointer and then pulls it inside the available
 * rectangle.
 */
#include "ui/card/placement.h"

#include "ui/paintedlabels.h"

namespace card {

namespace {

constexpr int kPointerGap = 16;
constexpr int kEdgeGap = 4;

QRect insideTopLeft(QRect card, const QRect& available)
{
    if (card.left() < available.left())
        card.moveLeft(available.left() + kEdgeGap);
    if (card.top() < available.top())
        card.moveTop(available.top() + kEdgeGap);
    return card;
}

} // namespace

int minimumCardWidth()
{
    return qMax(330, wordmarkWidth(30) + 46);
}

int preferredCardWidth(const QString& definition)
{
    const int base = minimumCardWidth();
    const int n = int(definition.size());
    if (n <= 0)
        return base;
    // For example, a base of 330 gives perLine max(12, 294 / 22) = 13; a 40-character definition
    // then needs 4 lines, for a width of 330 + 3 × 70 = 540.
    const int perLine = qMax(12, (base - 36) / 22);
    const int lines = qMin(6, (n + perLine - 1) / perLine);
    const int wanted = qMin(720, base + (lines - 1) * 70);
    return qMax(base, wanted);
}

int cardWidth(int wanted, const QRect& available)
{
    const int maxWidth = int(0.8 * available.width());
    const int minWidth = minimumCardWidth();
    return maxWidth < minWidth ? minWidth : qBound(minWidth, wanted, maxWidth);
}

int titleHeight(int cardWidth)
{
    // For example, a width of 330 gives int(27.5 + 0.5) = 28; widths of about 528 or more are
    // capped at 44.
    return qBound(24, int(cardWidth / 12.0 + 0.5), 44);
}

int fitDefinitionFontSize(const QString& text, int w, int h, int baseFontSize)
{
    const int top = qMax(16, baseFontSize + 8);
    if (h <= 0)
        return top;
    // A binary search over pixel sizes from 11 up to top, estimating a character as 0.95 × size
    // wide and a line as 1.4 × size tall; `lo` always holds a size that fits or the floor of 11.
    int lo = 11, hi = top;
    const qint64 length = text.size();
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        const int charWidth = qMax(8, int(mid * 0.95));
        const int perLine = qMax(6, w / charWidth);
        const qint64 lines = (length + perLine - 1) / perLine;
        const qint64 lineHeight = qint64(mid * 1.4);
        if (lines * lineHeight > h)
            hi = mid - 1;
        else
            lo = mid;
    }
    // The result never drops below top − 4, even when the text does not fit at that size.
    return qMax(top - 4, lo);
}

QRect placeNear(const QPoint& pointer, const QSize& card, const QRect& available)
{
    QRect placed(pointer + QPoint(kPointerGap, kPointerGap), card);
    // The card flips to the pointer's left only when its right edge would pass the available right
    // edge; the vertical flip below works the same way for the bottom edge.
    if (placed.x() + card.width() > available.right())
        placed.moveLeft(pointer.x() - card.width() - kPointerGap);
    if (placed.y() + card.height() > available.bottom())
        placed.moveTop(pointer.y() - card.height() - kPointerGap);
    return insideTopLeft(placed, available);
}

QRect keepOnScreen(const QRect& card, const QRect& available)
{
    QRect kept = card;
    if (kept.x() + kept.width() > available.right())
        kept.moveLeft(available.right() - kept.width() - kEdgeGap);
    if (kept.y() + kept.height() > available.bottom())
        kept.moveTop(available.bottom() - kept.height() - kEdgeGap);
    return insideTopLeft(kept, available);
}

} // namespace card
