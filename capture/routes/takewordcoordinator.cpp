#include "capture/routes/takewordcoordinator.h"

#include "capture/capturestabilizer.h"
#include "capture/cardpresenter.h"
#include "capture/mousehook.h"
#include "capture/routes/routecontext.h"
#include "capture/routes/routesteps.h"
#include "capture/routes/xplatformtakeword.h"
#include "capture/rules/wordrules.h"
#include "capture/textextractor.h"
#include "core/takewordlog.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

using capture::CardPresenter;

TakewordCoordinator::TakewordCoordinator(capture::RouteContext* context, QObject* parent)
    : QObject(parent)
    , m_context(context)
{
}

void TakewordCoordinator::handleCapture(const QPoint& pos)
{
    CardPresenter& presenter = m_context->presenter();
    if (!presenter.hasProvider() || !presenter.takewordEnabled() || presenter.challengeDialogOpen())
        return;
    if (MouseHook* hook = m_context->mouseHook()) {
        const double hc = hook->humanConfidence();
        if (presenter.setProviderHumanConf(hc))
            TakewordLog::write(QStringLiteral("capture:human-conf"), QStringLiteral("hc=%1").arg(hc, 0, 'f', 3));
    }
    const bool browser = m_context->browserForeground();
    TakewordLog::write(QStringLiteral("capture:route"),
                       QStringLiteral("isBrowser=%1 pos=(%2,%3)").arg(browser ? 1 : 0).arg(pos.x()).arg(pos.y()));
    if (browser) {
        if (XPlatformTakeword* alternate = m_context->alternateCapture())
            alternate->capture(pos);
        return;
    }
    // One read at a time: a slow application would otherwise pile requests
    // up on the pool faster than it answers them.
    if (m_readInFlight)
        return;
    TakewordLog::write(QStringLiteral("capture:req"),
                       QStringLiteral("pos=(%1,%2) takewordEnabled=%3")
                           .arg(pos.x())
                           .arg(pos.y())
                           .arg(presenter.takewordEnabled() ? 1 : 0));

    // The read may wait on a slow application, so it runs on the pool; the
    // extractor is shared so that it outlives the session if the read does.
    const std::shared_ptr<TextExtractor> extractor = m_context->textExtractor();
    auto* watcher = new QFutureWatcher<QString>(this);
    m_readInFlight = true;
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, pos] {
        m_readInFlight = false;
        const QString text = watcher->result();
        watcher->deleteLater();
        handleExtracted(text, pos);
    });
    watcher->setFuture(
        QtConcurrent::run([extractor, pos] { return extractor ? extractor->extractAt(pos) : QString(); }));
}

void TakewordCoordinator::handleExtracted(const QString& text, const QPoint& pos)
{
    // An accessibility read gives the word as the application writes it, so
    // only that exact spelling is held back.
    if (m_context->stabilizer().isRepeatBlocked(text, m_context->now(), Qt::CaseSensitive))
        return;
    // A slow application answers after the pointer went on: its word, or a
    // scan at its point, would be shown where the user no longer looks. The
    // pointer's new place makes a request of its own.
    if (capture::pointerLeft(*m_context, pos)) {
        TakewordLog::write(QStringLiteral("capture:skip-moved"),
                           QStringLiteral("'%1' pointer left the read point").arg(text));
        return;
    }
    // The program's own windows may speak on the accessibility bus too.
    if (text.size() >= capture::kMinAccessibleWordLength && capture::overOwnWindow(*m_context, pos, false))
        return;
    if (const std::optional<QRect> box = capture::accessibleHit(*m_context, text)) {
        m_context->presenter().lookupAndShow(text, pos, false, *box, nullptr);
        return;
    }
    TakewordLog::write(QStringLiteral("capture:UIA-route-miss"), QStringLiteral("extractAt='%1'").arg(text));
    capture::continueOnOcrRoute(*m_context, pos, capture::AccessRoute::Main);
}
