/*
 * Routes a take-word request at a screen point through TakewordHost: it tries accessibility text
 * first, then a usable cached OCR result, and otherwise starts an OCR window capture. Lookups go
 * through the host's lookupAndShow with a callback that places the popup next to the word's
 * rectangle, inside the available area of the screen that holds it.
 */
#include "capture/xplatformtakeword.h"

#include "core/takewordlog.h"
#include "capture/hubwindow.h"
#include "capture/takewordhost.h"
#include "capture/textextractor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

XPlatformTakeword::XPlatformTakeword(TakewordHost* host, QObject* parent) : QObject(parent), m_host(host) {}

void XPlatformTakeword::capture(const QPoint& pos)
{
    // Nothing is done without a provider or while take-word is disabled.
    if (!m_host->provider() || !m_host->takewordEnabled())
        return;
    TakewordLog::write(QStringLiteral("capture:req"), QStringLiteral("pos=(%1,%2) xmode=1").arg(pos.x()).arg(pos.y()));
    const std::shared_ptr<TextExtractor> extractor = m_host->textExtractor();
    const QString text = extractor ? extractor->extractAt(pos) : QString();
    // Accessibility text is used only at 3 or more characters; a 2-letter word that passed
    // validWord falls through to OCR.
    if (text.size() >= 3) {
        TakewordLog::write(QStringLiteral("capture:UIA-route"), QStringLiteral("word='%1' len=%2").arg(text).arg(text.size()));
        TakewordLog::write(QStringLiteral("capture:popup"), text);
        const QPoint c = QCursor::pos();
        // The anchor is a 140×100 box centred on the current cursor rather than on `pos`.
        lookupAndShow(text, pos, false, QRect(c.x() - 70, c.y() - 50, 140, 100));
        return;
    }
    if (const std::optional<OcrItem> cached = m_host->ocrCacheUsable(pos); cached && cached->text.size() > 1) {
        m_host->ocrPopupRun(cached->text, cached->rect, true);
        return;
    }
    // No OCR capture is started when the point lies over the hub window.
    if (!pointOverHubWindow(pos, m_host->hubWindowId(), true))
        m_host->ocrStartWindowCapture(pos);
}

void XPlatformTakeword::lookupAndShow(const QString& word, const QPoint& pos, bool fromOcr, const QRect& rect)
{
    if (!m_host->provider() || word.trimmed().size() < 2)
        return;
    // Guards the callback: if this object is destroyed before the lookup finishes, the popup is
    // left unmoved.
    QPointer<XPlatformTakeword> self(this);
    m_host->lookupAndShow(word, pos, fromOcr, rect, [self, rect] {
        if (!self)
            return;
        // The screen at the rectangle's centre is used, else the primary screen; with neither, the
        // popup is not moved.
        QScreen* screen = QGuiApplication::screenAt(rect.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        self->m_host->movePopup(placeAgainst(rect, self->m_host->popupSize(), screen->availableGeometry()));
    });
}

// Centres the popup under the rectangle with a 2-pixel gap and flips it above when its bottom
// would pass the available bottom. It then clamps to the right and left with a 4-pixel margin,
// left last, so a popup wider than the area is pinned to the left. Example: centre x=500,
// bottom=300, popup 200×150 on 1920×1080 gives (400, 302).
QPoint XPlatformTakeword::placeAgainst(const QRect& rect, const QSize& popup, const QRect& available)
{
    const int w = popup.width();
    const int h = popup.height();
    int x = rect.center().x() - w / 2;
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
