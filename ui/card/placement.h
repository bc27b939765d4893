#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// Where the card goes and how large it is: arithmetic on rectangles only,
// so the rules are read and tested without a window or a screen.
namespace card {

// Never narrower than this: the wordmark at 30 px with room around it.
int minimumCardWidth();
// Wider for a longer definition, one step per line of about 13 characters.
int preferredCardWidth(const QString& definition);
// `wanted` within the minimum and 80 % of the screen; the minimum wins on a
// narrow screen.
int cardWidth(int wanted, const QRect& available);
int titleHeight(int cardWidth);
// The largest definition text size whose lines fit w × h, never more than 4
// below the top size.
int fitDefinitionFontSize(const QString& text, int w, int h, int baseFontSize);

// Beside the pointer: right of and below it where the card fits, else left
// or above; pushed 4 px inside a top or left edge it still crosses.
QRect placeNear(const QPoint& pointer, const QSize& card, const QRect& available);
// The card pulled back inside the screen's right, bottom, left and top edges.
QRect keepOnScreen(const QRect& card, const QRect& available);

} // namespace card
