/*
 * Routes capture requests through a TakewordHost. A request is first gated on the host's provider,
 * its takeword setting and any open challenge dialog, then either sent to the browser route or
 * read off the GUI thread. The read's answer comes back through a watcher to handleExtracted,
 * which shows a long enough read, else a cached OCR word, else starts a window capture. The clock
 * and the browser test are injected so tests can drive both.
 */
#include "capture/takewordcoordinator.h"

#include "core/takewordlog.h"
#include "capture/capturestabilizer.h"
#include "capture/hubwindow.h"
#include "capture/mousehook.h"
#include "capture/rules/wordrules.h"
#include "capture/takewordhost.h"
#include "capture/textextractor.h"
#include "capture/xplatformtakeword.h"

#include <QCursor>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

TakewordCoordinator::TakewordCoordinator(TakewordHost* host, QObject* parent, NowFunction now)
    : QObject(parent), m_host(host), m_now(std::move(now)), m_isBrowser(isBrowserForeground)
{
}

void TakewordCoordinator::handleCapture(const QPoint& pos)
{
    if (!m_host->provider() || !m_host->takewordEnabled() || m_host->challengeDialogOpen())
        return;
    if (MouseHook* hook = m_host->mouseHook()) {
        const double hc = hook->humanConfidence();
        // The confidence is logged only when the host hands it to a provider that takes one.
        if (m_host->setProviderHumanConf(hc))
            TakewordLog::write(QStringLiteral("capture:human-conf"), QStringLiteral("hc=%1").arg(hc, 0, 'f', 3));
    }
    const bool browser = m_isBrowser();
    TakewordLog::write(QStringLiteral("capture:route"),
                       QStringLiteral("isBrowser=%1 pos=(%2,%3)").arg(browser ? 1 : 0).arg(pos.x()).arg(pos.y()));
    if (browser) {
        if (XPlatformTakeword* alternate = m_host->alternateCapture())
            alternate->capture(pos);
        return;
    }
    // One read at a time: a slow application would otherwise pile requests
    // up on the pool faster than it answers them.
    if (m_readInFlight)
        return;
    TakewordLog::write(QStringLiteral("capture:req"),
                       QStringLiteral("pos=(%1,%2) takewordEnabled=%3").arg(pos.x()).arg(pos.y()).arg(m_host->takewordEnabled() ? 1 : 0));

    // The read may wait on a slow application, so it runs on the pool; the
    // extractor is shared so that it outlives the hub if the read does.
    const std::shared_ptr<TextExtractor> extractor = m_host->textExtractor();
    auto* watcher = new QFutureWatcher<QString>(this);
    m_readInFlight = true;
    // The watcher is a child of this coordinator, and the connection uses the coordinator as its
    // context, so a read that finishes after the coordinator is gone runs no handler. The flag is
    // cleared on every answer, empty ones included, so the next request is never shut out.
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, pos] {
        m_readInFlight = false;
        const QString text = watcher->result();
        watcher->deleteLater();
        handleExtracted(text, pos);
    });
    watcher->setFuture(QtConcurrent::run([extractor, pos] {
        return extractor ? extractor->extractAt(pos) : QString();
    }));
}

void TakewordCoordinator::handleExtracted(const QString& text, const QPoint& pos)
{
    CaptureStabilizer* stabilizer = m_host->stabilizer();
    // With no stabilizer there is no repeat check.
    if (stabilizer && stabilizer->isRepeatBlocked(text, m_now(), Qt::CaseSensitive))
        return;
    if (text.size() >= kMinAccessibleWord) {
        TakewordLog::write(QStringLiteral("capture:UIA-route"), QStringLiteral("word='%1' len=%2").arg(text).arg(text.size()));
        TakewordLog::write(QStringLiteral("capture:popup"), text);
        // The card's box is centred on the pointer where it is when the answer arrives, which may
        // differ from `pos`.
        const QPoint c = QCursor::pos();
        m_host->lookupAndShow(text, pos, false, QRect(c.x() - 70, c.y() - 50, 140, 100), nullptr);
        return;
    }
    TakewordLog::write(QStringLiteral("capture:UIA-route-miss"), QStringLiteral("extractAt='%1'").arg(text));

    // A cached word needs two or more characters, one fewer than an accessibility read.
    if (const std::optional<OcrItem> cached = m_host->ocrCacheUsable(pos); cached && cached->text.size() > 1) {
        m_host->ocrPopupRun(cached->text, cached->rect, m_isBrowser());
        return;
    }
    if (pointOverHubWindow(pos, m_host->hubWindowId(), false))
        return;
    m_host->ocrStartWindowCapture(pos);
}
