/*
 * Shared steps the accessibility routes take through a RouteContext: boxes that anchor a card, a
 * check that the pointer moved on before an answer came, the test that decides whether an
 * accessibility read is shown, and the hand-over to the OCR route. Each function reaches the
 * pointer, presenter and OCR cache only through the context, so a recording fake can drive it.
 */
#include "capture/routes/routesteps.h"

#include "capture/cardpresenter.h"
#include "capture/desktopwindows.h"
#include "capture/routes/routecontext.h"
#include "capture/rules/wordrules.h"
#include "core/takewordlog.h"

namespace capture {

QRect pointerBox(const QPoint& cursor)
{
    // A cursor at (500,300) gives a box from (430,250) to (569,349).
    return QRect(cursor.x() - 70, cursor.y() - 50, 140, 100);
}

QRect anchorBox(const QRect& wordBox, const QPoint& cursor)
{
    return wordBox.isValid() && wordBox.contains(cursor) ? wordBox : pointerBox(cursor);
}

bool pointerLeft(RouteContext& context, const QPoint& at, const QRect& wordBox)
{
    constexpr int kStaleMovePx = 40;
    const QPoint now = context.cursorPos();
    // From (100,100) to (130,115) is 45 pixels, so the pointer has left unless it is still within
    // 8 pixels of a valid word box.
    return (now - at).manhattanLength() > kStaleMovePx
        && !(wordBox.isValid() && wordBox.adjusted(-8, -8, 8, 8).contains(now));
}

std::optional<QRect> accessibleHit(RouteContext& context, const QString& text)
{
    if (text.size() < kMinAccessibleWordLength)
        return std::nullopt;
    TakewordLog::write(QStringLiteral("capture:UIA-route"),
                       QStringLiteral("word='%1' len=%2").arg(text).arg(text.size()));
    TakewordLog::write(QStringLiteral("capture:popup"), text);
    // The box is built around where the pointer is now, not around the point where the read began.
    return pointerBox(context.cursorPos());
}

bool overOwnWindow(RouteContext& context, const QPoint& pos, bool foregroundFallback)
{
    const CardPresenter& presenter = context.presenter();
    return pointOverOwnWindow(pos, presenter.ownWindowIds(), presenter.ownNotificationShowing(),
                              foregroundFallback);
}

void continueOnOcrRoute(RouteContext& context, const QPoint& pos, AccessRoute route)
{
    const bool browserRoute = route == AccessRoute::Browser;
    if (const std::optional<OcrItem> cached = context.ocrCacheUsable(pos);
        cached && cached->text.size() >= kMinWordLength) {
        context.ocrPopupRun(cached->text, cached->rect, browserRoute || context.browserForeground());
        return;
    }
    if (!overOwnWindow(context, pos, browserRoute))
        context.ocrStartWindowCapture(pos);
}

} // namespace capture
