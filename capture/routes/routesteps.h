#pragma once
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

namespace capture {

class RouteContext;

// The box a card is kept open by when the word's own box is not known:
// 140 x 100 pixels centred on the pointer.
QRect pointerBox(const QPoint& cursor);
// The box a card is anchored to: the word's box when it holds the pointer,
// else the pointer box.
QRect anchorBox(const QRect& wordBox, const QPoint& cursor);

// Whether the pointer has gone on from `at`, where a read or scan began,
// by the time its answer comes: further than a hand's tremor and out of
// the word's box (when known). Such an answer is for a place the user left.
bool pointerLeft(RouteContext& context, const QPoint& at, const QRect& wordBox = QRect());

// Which of the two accessibility routes takes a step.
enum class AccessRoute { Main, Browser };

// An accessibility read long enough to be shown at once: logged, and the
// box around the pointer to anchor its card to. None for shorter text.
std::optional<QRect> accessibleHit(RouteContext& context, const QString& text);

// Whether `pos` lies over one of the presenter's own windows (or over a
// desktop notification while one of its tray messages may be showing).
bool overOwnWindow(RouteContext& context, const QPoint& pos, bool foregroundFallback);

// After an accessibility miss at `pos`: the OCR cache's word there when it
// is long enough to show (on the browser route's card while a browser is in
// front), else a window capture unless `pos` lies over one of the presenter's own
// windows. The browser route also judges a point over no window by the
// foreground window.
void continueOnOcrRoute(RouteContext& context, const QPoint& pos, AccessRoute route);

} // namespace capture
