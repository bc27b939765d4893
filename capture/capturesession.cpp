/*
 * Builds the capture pipeline for one presenter and wires it together: the mouse trigger's
 * requests pass through handleCapture to the coordinator, and the OCR route's busy signal is
 * forwarded to the coordinator as well. The OCR models load on the thread pool while the session
 * already runs. A poll timer drives the trigger's dwell check only while capture is enabled. The
 * RouteContext methods hand the routes the shared parts and pass OCR work to the OCR route.
 * Teardown needs its order: the hook is stopped, the model load and the OCR stage tasks are
 * awaited, and only then are the coordinator, extractor and engine released.
 */
#include "capture/capturesession.h"

#include "capture/accessibilityannouncer.h"
#include "capture/capturestabilizer.h"
#include "capture/cardpresenter.h"
#include "capture/desktopwindows.h"
#include "capture/mousehook.h"
#include "capture/ocr/ocrengine.h"
#include "capture/routes/ocrroute.h"
#include "capture/routes/takewordcoordinator.h"
#include "capture/routes/xplatformtakeword.h"
#include "capture/rules/wordrules.h"
#include "capture/textextractor.h"
#include "core/takewordlog.h"

#include <QCoreApplication>
#include <QCursor>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

namespace capture {

Environment Environment::system()
{
    return Environment {[] { return QCursor::pos(); }, systemNowMs};
}

CaptureSession::CaptureSession(CardPresenter* presenter, Environment env, QObject* parent)
    : QObject(parent)
    , m_presenter(presenter)
    , m_env(std::move(env))
{
    m_announcer = std::make_unique<AccessibilityAnnouncer>();
    m_mouseHook = new MouseHook(this);
    m_coordinator = std::make_unique<TakewordCoordinator>(this);
    m_textExtractor = std::make_shared<TextExtractor>();
    m_ocrEngine = std::make_unique<OcrEngine>();
    // The engine must exist before the load starts, because the task keeps its raw pointer.
    loadOcrModels();

    m_mouseHook->install();
    connect(m_mouseHook, &MouseHook::wordCaptureRequested, this, &CaptureSession::handleCapture);

    m_stabilizer = new CaptureStabilizer(this);
    m_ocrRoute = new OcrRoute(this, this);
    connect(m_ocrRoute, &OcrRoute::ocrBusyChanged, m_coordinator.get(), &TakewordCoordinator::ocrBusyChanged);

    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(kPollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, [this] {
        // Checked again on each tick, so dwell requests stop as soon as the presenter reports
        // takeword off, even before setCaptureEnabled is called.
        if (m_presenter->takewordEnabled())
            m_mouseHook->poll();
    });
    // Starts or stops both the poll timer and the hook's watch to match the presenter's setting at
    // construction.
    setCaptureEnabled(m_presenter->takewordEnabled());
}

CaptureSession::~CaptureSession()
{
    m_mouseHook->uninstall();
    m_ocrLoading.waitForFinished();
    // Stage tasks read the engine: none may outlive it.
    m_ocrRoute->waitForTasks();
    m_coordinator.reset();
    m_textExtractor.reset();
    m_ocrEngine.reset();
}

void CaptureSession::loadOcrModels()
{
    const QString modelsDir = QCoreApplication::applicationDirPath() + QStringLiteral("/models");
    // The queued log call may run after the session is gone; the guarded pointer turns it into a
    // no-op then.
    QPointer<CaptureSession> self(this);
    OcrEngine* engine = m_ocrEngine.get();
    m_ocrLoading = QtConcurrent::run([self, engine, modelsDir] {
        // The destructor waits for this task, so the engine outlives it.
        const bool available = engine->init(modelsDir + QStringLiteral("/v6_small_det.onnx"),
                                            modelsDir + QStringLiteral("/v6_small_rec.onnx"),
                                            modelsDir + QStringLiteral("/v6_dict.txt"));
        // Only the log line is posted to the application object's thread; the loading itself stays
        // on the pool thread.
        QMetaObject::invokeMethod(
            qApp,
            [self, available, modelsDir] {
                if (!self)
                    return;
                TakewordLog::write(
                    QStringLiteral("ocr:bootstrap"),
                    QStringLiteral("available=%1 modelsDir='%2'").arg(available ? 1 : 0).arg(modelsDir));
            },
            Qt::QueuedConnection);
    });
}

void CaptureSession::handleCapture(const QPoint& pos)
{
    m_coordinator->handleCapture(pos);
}

void CaptureSession::setCardShown(bool shown)
{
    m_mouseHook->setArmed(!shown);
}

void CaptureSession::setCaptureEnabled(bool enabled)
{
    m_mouseHook->setWatching(enabled);
    if (enabled)
        m_pollTimer->start();
    else
        m_pollTimer->stop();
}

XPlatformTakeword* CaptureSession::alternateCapture()
{
    // Created on first request and parented to the session, which deletes it.
    if (!m_alternateCapture)
        m_alternateCapture = new XPlatformTakeword(this, this);
    return m_alternateCapture;
}

std::optional<OcrItem> CaptureSession::ocrCacheUsable(const QPoint& pos)
{
    return m_ocrRoute->cacheUsable(pos);
}

void CaptureSession::ocrPopupRun(const QString& word, const QRect& rect, bool alternateRoute)
{
    m_ocrRoute->popupRun(word, rect, alternateRoute);
}

void CaptureSession::ocrStartWindowCapture(const QPoint& pos)
{
    m_ocrRoute->startWindowCapture(pos);
}

bool CaptureSession::browserForeground() const
{
    return isBrowserForeground();
}

QRect CaptureSession::windowRectAt(const QPoint& pos) const
{
    return capture::windowRectAt(pos);
}

} // namespace capture
