/*
 * The browser capture route reads the text at the point synchronously on the GUI thread and shows
 * a read of three or more characters; otherwise it hands the point to the OCR route through the
 * shared steps. Its lookupAndShow wraps the presenter's and moves the card against the word's box
 * once the card is shown. placeAgainst computes that card's top-left corner.
 */
#include "capture/routes/xplatformtakeword.h"

#include "capture/cardpresenter.h"
#include "capture/routes/routecontext.h"
#include "capture/routes/routesteps.h"
#include "capture/rules/wordrules.h"
#include "capture/textextractor.h"
#include "core/takewordlog.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

using capture::CardPresenter;

XPlatformTakeword::XPlatformTakeword(capture::RouteContext* context, QObject* parent)
    : QObject(parent)
    , m_context(context)
{
}

void XPlatformTakeword::capture(const QPoint& pos)
{
    const CardPresenter& presenter = m_context->presenter();
    if (!presenter.hasProvider() || !presenter.takewordEnabled())
        return;
    TakewordLog::write(QStringLiteral("capture:req"),
                       QStringLiteral("pos=(%1,%2) xmode=1").arg(pos.x()).arg(pos.y()));
    const std::shared_ptr<TextExtractor> extractor = m_context->textExtractor();
    const QString text = extractor ? extractor->extractAt(pos) : QString();
    if (const std::optional<QRect> box = capture::accessibleHit(*m_context, text)) {
        lookupAndShow(text, pos, false, *box);
        return;
    }
    capture::continueOnOcrRoute(*m_context, pos, capture::AccessRoute::Browser);
}

void XPlatformTakeword::lookupAndShow(const QString& word, const QPoint& pos, bool fromOcr, const QRect& rect)
{
    CardPresenter& presenter = m_context->presenter();
    if (!presenter.hasProvider() || word.trimmed().size() < capture::kMinWordLength)
        return;
    // The card may be shown after this route is gone; the guarded pointer then turns the callback
    // into a no-op.
    QPointer<XPlatformTakeword> self(this);
    presenter.lookupAndShow(word, pos, fromOcr, rect, [self, rect] {
        if (!self)
            return;
        QScreen* screen = QGuiApplication::screenAt(rect.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        CardPresenter& card = self->m_context->presenter();
        card.movePopup(placeAgainst(rect, card.popupSize(), screen->availableGeometry()));
    });
}

QPoint XPlatformTakeword::placeAgainst(const QRect& rect, const QSize& popup, const QRect& available)
{
    const int w = popup.width();
    const int h = popup.height();
    int x = rect.center().x() - w / 2;
    // The card goes below the box with a 2-pixel gap and flips above it when it would pass the
    // bottom; the left and top checks come last, so they win on a screen too small for the card.
    // For a word box (100,500,60x20) and a 200x150 card in (0,0,1920x600): x=129-100=29 and y=521,
    // which overflows 599, so y=500-150-2=348.
    int y = rect.bottom() + 2;
    if (available.bottom() < y + h)
        y = rect.top() - h - 2;
    if (available.right() < x + w)
        x = available.right() - w - 4;
    if (x < available.left())
        x = available.left() + 4;
    if (y < available.top())
        y = available.top() + 4;
    return {x, y};
}
