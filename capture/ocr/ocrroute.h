#pragma once
#include "capture/ocr/ocritem.h"

#include <QAtomicInt>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

class OcrEngine;
class QTimer;

// The OCR state shared with the capture routes; it lives in the capture
// stabilizer. Touched on the GUI thread only, except ocrGeneration, which
// the stage tasks read.
struct OcrRouteState
{
    QList<OcrItem> cachedWords;   // rectangles in screen pixels
    QRect cachedRegion;
    QString cachedFingerprint;
    qint64 lastFingerprintCheck = 0;
    bool fingerprintValid = false;
    qint64 cacheValidUntil = 0;
    bool hasCache = false;
    QPoint pendingPos;
    bool captureArmed = false;
    QRect pendingWindowRect;
    bool ocrRunning = false;
    QAtomicInt ocrGeneration{0};
};

// What the OCR route needs from the hub. The hub implements it; it must
// outlive the route, and so must the state and the engine it hands out.
class OcrRouteHost
{
public:
    virtual ~OcrRouteHost() = default;

    virtual OcrRouteState& ocrState() = 0;
    // Null while there is none; stage tasks read it from worker threads.
    virtual OcrEngine* ocrEngine() = 0;
    virtual bool popupVisible() const = 0;
    virtual QString lastShownWord() const = 0;
    virtual qint64 repeatBlockedUntil() const = 0;
    virtual QPoint cursorPos() const = 0;
    virtual bool browserForeground() const = 0;
    // The rectangle of the top-level window under `pos` (or of the
    // foreground window when it contains `pos`); invalid when there is none.
    virtual QRect windowRectAt(const QPoint& pos) const = 0;
    // The hub's lookupAndShow, and the alternate (browser) route's wrapper.
    virtual void lookupAndShow(const QString& word, const QPoint& pos, bool fromOcr, const QRect& wordRect) = 0;
    virtual void alternateLookupAndShow(const QString& word, const QPoint& pos, bool fromOcr,
                                        const QRect& wordRect) = 0;
};

// The words of one stage, computed on a worker thread.
struct OcrScanResult
{
    QList<OcrItem> words;   // screen pixels
    QRect region;
    QPoint pos;
    int generation = 0;
    int stage = 0;
    bool expanded = false;
    bool hit = false;
    int clipFlags = 0;           // 1: left/right edge, 2: top/bottom edge
    bool clippedNonCaps = false;
    QString fingerprint;
};

// Reads the word under the pointer from the screen when accessibility found
// none: reuses a recent scan while the screen there looks the same, else
// captures around the pointer after a short debounce and reads it in
// widening stages. GUI thread, except the stage tasks.
class OcrRoute : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDebounceMs = 200;
    static constexpr int kWatchdogMs = 8000;
    static constexpr qint64 kCacheMs = 30000;
    static constexpr qint64 kFingerprintCheckMs = 400;
    static constexpr int kFingerprintLimit = 100;

    using CaptureFunction = std::function<QImage(const QRect&)>;
    using DesktopFunction = std::function<QRect()>;
    using NowFunction = std::function<qint64()>;

    explicit OcrRoute(OcrRouteHost* host, QObject* parent = nullptr);
    // Waits for the stage tasks still running.
    ~OcrRoute() override;

    // Screen access and clock; the defaults read the display and the system
    // clock. The capture function runs on worker threads too.
    void setCaptureFunction(CaptureFunction capture);
    void setDesktopFunction(DesktopFunction desktop);
    void setNowFunction(NowFunction now);

    std::optional<OcrItem> cacheUsable(const QPoint& pos);
    bool fingerprintStillValid();
    void startWindowCapture(const QPoint& pos);
    void runOcrDefault(const QPoint& pos);
    void runOcrStage(const QPoint& pos, const QRect& region, int stage, bool upscale, bool expanded);
    // Main route and alternate (browser) route.
    void popupRun(const QString& word, const QRect& rect);
    void popupRunAlternate(const QString& word, const QRect& rect);

    // Blocks until every stage task has ended (shutdown, tests).
    void waitForTasks();

    // Pure parts of the route.
    static int fingerprintDistance(const QString& a, const QString& b);
    // The word under `pos`, else the nearest by score; none when too far.
    static std::optional<OcrItem> chooseWord(const QList<OcrItem>& words, const QPoint& pos);
    // Region of the expansion for the clip flags.
    static QRect expandedRegion(const QRect& region, const QPoint& pos, int clipFlags);
    // Words of the line boxes of one stage (the worker's step 8).
    static OcrScanResult wordsOfLines(const QList<OcrItem>& lines, const QRect& region, const QPoint& origin,
                                      double scale, const QPoint& pos);

signals:
    void ocrBusyChanged(bool busy);

private:
    struct StageJob;
    static void stageTask(const StageJob& job);
    void onDebounceFire();
    void onCaptureFailed(int generation, int stage);
    void onEmptyResult(const QPoint& pos, int stage, bool escalate);
    void onScanResult(const OcrScanResult& result);
    void finishRun();

    OcrRouteHost* m_host;
    QTimer* m_debounceTimer = nullptr;
    CaptureFunction m_capture;
    DesktopFunction m_desktop;
    NowFunction m_now;
    QList<QFuture<void>> m_tasks;
};
