#pragma once
#include "capture/ocr/ocritem.h"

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

namespace capture {
class RouteContext;
}

// One stage of an OCR run: where it reads and how.
struct OcrStage {
    QPoint pos;
    QRect region;
    int generation = 0;
    int stage = 0; // 0 strip, 1 wider, 2 one more expansion, 99 whole window
    bool upscale = false;
    bool expanded = false;
};

// The words one stage read, computed on a worker thread.
struct OcrScanResult {
    OcrStage request;
    QList<OcrItem> words; // screen pixels
    bool hit = false;
    int clipFlags = 0; // 1: left/right edge, 2: top/bottom edge
    bool clippedNonCaps = false;
    QString fingerprint;
};

// Reads the word under the pointer from the screen when accessibility found
// none: reuses a recent scan while the screen there looks the same, else
// captures around the pointer after a short debounce and reads it in
// widening stages. Its state lives in the capture stabilizer. GUI thread,
// except the stage tasks.
class OcrRoute : public QObject {
    Q_OBJECT

public:
    static constexpr int kDebounceMs = 200;
    static constexpr int kWatchdogMs = 8000;
    static constexpr qint64 kCacheMs = 30000;
    static constexpr qint64 kFingerprintCheckMs = 400;
    static constexpr int kFingerprintLimit = 100;
    // A resting pointer asks three times a second: the region of a scan that
    // found nothing there is captured again at most this often.
    static constexpr qint64 kMissCheckMs = 2000;

    using CaptureFunction = std::function<QImage(const QRect&)>;
    using DesktopFunction = std::function<QRect()>;

    // `context` must outlive the route.
    explicit OcrRoute(capture::RouteContext* context, QObject* parent = nullptr);
    // Waits for the stage tasks still running.
    ~OcrRoute() override;

    // Screen access; the defaults read the display. The capture function
    // runs on worker threads too.
    void setCaptureFunction(CaptureFunction capture);
    void setDesktopFunction(DesktopFunction desktop);

    std::optional<OcrItem> cacheUsable(const QPoint& pos);
    bool fingerprintStillValid();
    // The last scan found no word at `pos` and the screen there looks the
    // same: reading it again would find none either.
    bool rememberedMiss(const QPoint& pos);
    void startWindowCapture(const QPoint& pos);
    void runOcrDefault(const QPoint& pos);
    void runOcrStage(const QPoint& pos, const QRect& region, int stage, bool upscale, bool expanded);
    // Shows an OCR word on the main route, or on the browser route
    // (`alternateRoute`), which takes shorter words and has no repeat block.
    void popupRun(const QString& word, const QRect& rect, bool alternateRoute);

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
    void onEmptyResult(const OcrStage& request, const QString& fingerprint, bool escalate);
    void rememberMiss(const QPoint& pos, const QRect& region, const QString& fingerprint);
    // Compares `region` with its fingerprint at most every `checkEveryMs`;
    // `lastCheck` and `same` hold the last answer.
    bool regionStillSame(const QRect& region, const QString& fingerprint, qint64& lastCheck, bool& same,
                         qint64 checkEveryMs);
    void onScanResult(const OcrScanResult& result);
    void finishRun();

    capture::RouteContext* m_context;
    QTimer* m_debounceTimer = nullptr;
    CaptureFunction m_capture;
    DesktopFunction m_desktop;
    QList<QFuture<void>> m_tasks;
};
