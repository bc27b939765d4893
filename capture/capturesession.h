#pragma once
#include "capture/routes/routecontext.h"
#include "core/clock.h"

#include <QFuture>
#include <QObject>

#include <functional>
#include <memory>

class OcrRoute;
class QTimer;
class TakewordCoordinator;

namespace capture {

class AccessibilityAnnouncer;
class CardPresenter;

// The pointer and the clock the capture shares with the presenter, so that
// tests can drive both exactly.
struct Environment {
    std::function<QPoint()> cursorPos;
    NowFunction now = systemNowMs;
    static Environment system();
};

// One capture of words for a presenter: owns the trigger (MouseHook), the
// text extractor, the routes (accessibility, browser, OCR), the stabilizer
// and the OCR engine, whose models it starts loading on the thread pool at
// construction. The trigger is installed at once and follows pointer motion
// while capture is on; while it is off nothing of the session wakes (no
// timer, no pointer event). Its requests go to the accessibility route. The
// presenter must outlive the session. GUI thread; the destructor waits for
// the model loading and the OCR stage tasks before it releases the engine.
// While it lives, the desktop's accessibility status is on
// (AccessibilityAnnouncer).
class CaptureSession : public QObject, public RouteContext {
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 150;

    explicit CaptureSession(CardPresenter* presenter, Environment env = Environment::system(),
                            QObject* parent = nullptr);
    ~CaptureSession() override;

    // A capture request at a screen point (the trigger's requests come here).
    void handleCapture(const QPoint& pos);
    // The presenter shows or hides its card: the trigger rests while a card
    // is shown.
    void setCardShown(bool shown);
    // The presenter switches capture on or off (it starts as the
    // presenter's takewordEnabled() says).
    void setCaptureEnabled(bool enabled);

    TakewordCoordinator* coordinator() const { return m_coordinator.get(); }
    OcrRoute* ocrRoute() const { return m_ocrRoute; }
    // The background loading of the OCR models.
    QFuture<void> ocrLoading() const { return m_ocrLoading; }

    // RouteContext
    CardPresenter& presenter() override { return *m_presenter; }
    CaptureStabilizer& stabilizer() override { return *m_stabilizer; }
    MouseHook* mouseHook() override { return m_mouseHook; }
    std::shared_ptr<TextExtractor> textExtractor() override { return m_textExtractor; }
    OcrEngine* ocrEngine() override { return m_ocrEngine.get(); }
    XPlatformTakeword* alternateCapture() override;
    std::optional<OcrItem> ocrCacheUsable(const QPoint& pos) override;
    void ocrPopupRun(const QString& word, const QRect& rect, bool alternateRoute) override;
    void ocrStartWindowCapture(const QPoint& pos) override;
    QPoint cursorPos() const override { return m_env.cursorPos(); }
    qint64 now() const override { return m_env.now(); }
    bool browserForeground() const override;
    QRect windowRectAt(const QPoint& pos) const override;

private:
    void loadOcrModels();

    CardPresenter* m_presenter;
    Environment m_env;
    MouseHook* m_mouseHook = nullptr;
    std::unique_ptr<TakewordCoordinator> m_coordinator;
    std::shared_ptr<TextExtractor> m_textExtractor;
    std::unique_ptr<OcrEngine> m_ocrEngine;
    QFuture<void> m_ocrLoading;
    CaptureStabilizer* m_stabilizer = nullptr;
    OcrRoute* m_ocrRoute = nullptr;
    XPlatformTakeword* m_alternateCapture = nullptr;
    QTimer* m_pollTimer = nullptr;
    std::unique_ptr<AccessibilityAnnouncer> m_announcer;
};

} // namespace capture
