/*
 * Finds the word under the pointer by reading the screen. A lookup first tries the words cached
 * from the last scan, which hold for kCacheMs as long as a fresh capture of the scanned region
 * hashes close to the stored fingerprint. Otherwise, startWindowCapture arms a debounced capture,
 * and runOcrStage hands one stage to a worker task. That task captures, scales and recognizes the
 * image, then splits the lines into word boxes. The result returns queued to the GUI thread, where
 * onScanResult either starts a wider stage or caches the words and shows the chosen one. In the
 * shared OcrRouteState, ocrRunning lets only one stage run at a time, and ocrGeneration lets late
 * results and the watchdog detect that they are stale.
 */
#include "capture/ocr/ocrroute.h"

#include "core/takewordlog.h"
#include "capture/ocr/ocrengine.h"
#include "capture/ocr/screencapture.h"
#include "capture/rules/wordrules.h"
#include "platform/threadpriority.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>

namespace {

// Formats a rectangle as "x,y wxh" for log lines; for example, an 800x200 rectangle at (-400,300)
// gives "-400,300 800x200".
QString rectText(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

// The three hooks start on the real screen capture, desktop rectangle and wall clock. Each stage
// copies the capture and desktop hooks when it is launched, so a later setter call does not reach
// a task that is already running.
OcrRoute::OcrRoute(OcrRouteHost* host, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_capture([](const QRect& r) { return captureScreenRect(r); })
    , m_desktop([] { return virtualScreenRect(); })
    , m_now([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    // The engine and the state go away with the hub after the event loop;
    // no stage task may still be reading them then.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &OcrRoute::waitForTasks);
}

// Blocks until every launched stage has ended, so no worker reads the engine or ocrGeneration
// through a job after this point.
OcrRoute::~OcrRoute()
{
    waitForTasks();
}

// Only stages started after this call use the new function; running stages keep their own copy in
// StageJob.
void OcrRoute::setCaptureFunction(CaptureFunction capture)
{
    m_capture = std::move(capture);
}

void OcrRoute::setDesktopFunction(DesktopFunction desktop)
{
    m_desktop = std::move(desktop);
}

void OcrRoute::setNowFunction(NowFunction now)
{
    m_now = std::move(now);
}

// Waits in launch order, and finished tasks return at once. Clearing the list makes a second call,
// such as the destructor after aboutToQuit, do nothing.
void OcrRoute::waitForTasks()
{
    for (QFuture<void>& task : m_tasks)
        task.waitForFinished();
    m_tasks.clear();
}

// ---------------------------------------------------------------- cache

std::optional<OcrItem> OcrRoute::cacheUsable(const QPoint& pos)
{
    // The cache is refused when it is absent, empty or expired, or when pos lies outside a
    // non-empty scanned region. An empty cachedRegion puts no limit on pos.
    OcrRouteState& st = m_host->ocrState();
    if (!st.hasCache || st.cachedWords.isEmpty() || m_now() >= st.cacheValidUntil
        || !(st.cachedRegion.isEmpty() || st.cachedRegion.contains(pos)))
        return std::nullopt;
    // This runs after the cheap tests because it may capture the screen.
    if (!fingerprintStillValid())
        return std::nullopt;
    // An exact box hit wins, taking the first such word in scan order.
    for (const OcrItem& w : st.cachedWords)
        if (w.rect.contains(pos))
            return w;
    // Only then is a 6-pixel margin added on every side; for example, a word at (0,0) of size
    // 100x20 is still found for a pointer at (104,22).
    for (const OcrItem& w : st.cachedWords)
        if (w.rect.adjusted(-6, -6, 6, 6).contains(pos))
            return w;
    return std::nullopt;
}

bool OcrRoute::fingerprintStillValid()
{
    OcrRouteState& st = m_host->ocrState();
    const qint64 now = m_now();
    // Within kFingerprintCheckMs (400 ms) of the last check, the stored answer is reused, so
    // repeated pointer moves do not capture the screen each time.
    if (now - st.lastFingerprintCheck < kFingerprintCheckMs)
        return st.fingerprintValid;
    // With no fingerprint or no valid region, the check fails without stamping
    // lastFingerprintCheck, so the next call tests again.
    if (st.cachedFingerprint.isEmpty() || !st.cachedRegion.isValid()) {
        st.fingerprintValid = false;
        return false;
    }
    // While the popup is shown, no capture is taken and the region counts as unchanged. The stamp
    // makes this answer hold for the next 400 ms.
    if (m_host->popupVisible()) {
        st.lastFingerprintCheck = now;
        st.fingerprintValid = true;
        return true;
    }
    // The same part of the region the scan captured (cut to the desktop).
    QRect area = st.cachedRegion;
    const QRect desktop = m_desktop();
    if (desktop.isValid())
        area &= desktop;
    // An area lying wholly off the desktop is not captured. An empty hash fails the check.
    const QString fresh = imageHash(area.isEmpty() ? QImage() : m_capture(area));
    st.lastFingerprintCheck = now;
    if (fresh.isEmpty()) {
        st.fingerprintValid = false;
        return false;
    }
    // Fewer than kFingerprintLimit (100) differing characters keeps the cache. A distance of 120,
    // for example, is logged and makes cacheUsable return nothing.
    const int d = fingerprintDistance(st.cachedFingerprint, fresh);
    st.fingerprintValid = d < kFingerprintLimit;
    if (!st.fingerprintValid)
        TakewordLog::write(QStringLiteral("ocr:fp-invalid"), QStringLiteral("dist=%1 -> re-OCR").arg(d));
    return st.fingerprintValid;
}

// Counts the positions where the strings differ, plus their length difference; for example, "abcd"
// against "abxdef" gives 1 + 2 = 3, and two empty strings give 0.
int OcrRoute::fingerprintDistance(const QString& a, const QString& b)
{
    const qsizetype shorter = std::min(a.size(), b.size());
    int d = 0;
    for (qsizetype i = 0; i < shorter; ++i)
        if (a.at(i) != b.at(i))
            ++d;
    return d + int(std::max(a.size(), b.size()) - shorter);
}

// ---------------------------------------------------------------- window capture

void OcrRoute::startWindowCapture(const QPoint& pos)
{
    // When no window is under pos, nothing is armed.
    const QRect rect = m_host->windowRectAt(pos);
    if (!rect.isValid())
        return;
    OcrRouteState& st = m_host->ocrState();
    // Windows under 80x40 are ignored. While a capture is armed, later calls neither move the
    // target nor restart the timer, so the first position is kept until the debounce fires.
    if (rect.width() < 80 || rect.height() < 40 || st.captureArmed)
        return;
    st.pendingWindowRect = rect;
    st.pendingPos = pos;
    st.captureArmed = true;
    // The timer is created on first use and parented to the route, which deletes it.
    if (!m_debounceTimer) {
        m_debounceTimer = new QTimer(this);
        m_debounceTimer->setSingleShot(true);
        connect(m_debounceTimer, &QTimer::timeout, this, &OcrRoute::onDebounceFire);
    }
    m_debounceTimer->start(kDebounceMs);
}

void OcrRoute::onDebounceFire()
{
    OcrRouteState& st = m_host->ocrState();
    if (!st.captureArmed)
        return;
    // Disarming happens before any work, so startWindowCapture can arm again.
    st.captureArmed = false;
    const QRect window = st.pendingWindowRect;
    // An invalid window rectangle falls back to the default band around the armed position.
    if (!window.isValid()) {
        runOcrDefault(st.pendingPos);
        return;
    }
    // The capture goes ahead only if the pointer is still within 40 pixels of the window;
    // otherwise nothing is read.
    if (window.adjusted(-40, -40, 40, 40).contains(m_host->cursorPos())) {
        TakewordLog::write(QStringLiteral("ocr:debounce-fire"),
                           QStringLiteral("full-region (%1)").arg(rectText(window)));
        // Windows wider than 1200 or taller than 900 fall back to the 800x200 band around the
        // pointer. Smaller windows are read whole as stage 99, which onScanResult never expands or
        // escalates, and which stageTask shrinks only when its long side exceeds 1600.
        if (window.width() > 1200 || window.height() > 900)
            runOcrDefault(st.pendingPos);
        else
            runOcrStage(st.pendingPos, window, 99, false, false);
    } else {
        TakewordLog::write(QStringLiteral("ocr:debounce-skip-moved"), QStringLiteral("cursor left region, skip ocr"));
    }
    // Cleared on both branches, so a window rectangle is never used twice.
    m_host->ocrState().pendingWindowRect = QRect();
}

// ---------------------------------------------------------------- stages

void OcrRoute::runOcrDefault(const QPoint& pos)
{
    // Readiness is checked only here. The band is 800x200 centred on pos; for example, pos
    // (1000,500) gives the corners (600,400) and (1399,599). It runs as stage 0 with upscaling, so
    // an empty result or a miss can escalate.
    const OcrEngine* engine = m_host->ocrEngine();
    if (!engine || !engine->isReady()) {
        TakewordLog::write(QStringLiteral("ocr:engine-unavailable"), QStringLiteral("ocr engine not loaded"));
        return;
    }
    runOcrStage(pos, QRect(pos.x() - 400, pos.y() - 100, 800, 200), 0, true, false);
}

// The stage's own copy of what it needs; the route, the state behind
// `generation` and the engine outlive it (the route waits for its tasks).
struct OcrRoute::StageJob
{
    // Lets the worker and its posted results tell whether the route still exists.
    QPointer<OcrRoute> route;
    const OcrEngine* engine = nullptr;
    // Points into the host's state and is compared with g to drop stages that a newer one has
    // replaced.
    const QAtomicInt* generation = nullptr;
    // These are copies of the hooks, so a setter call while the task runs does not touch them.
    CaptureFunction capture;
    DesktopFunction desktop;
    QRect region;
    QPoint pos;
    int g = 0;
    int stage = 0;
    bool upscale = false;
    bool expanded = false;
};

void OcrRoute::runOcrStage(const QPoint& pos, const QRect& region, int stage, bool upscale, bool expanded)
{
    OcrRouteState& st = m_host->ocrState();
    // Only one stage runs at a time; a call made while one is running is dropped, not queued.
    if (st.ocrRunning) {
        TakewordLog::write(QStringLiteral("ocr:stage-skip"), QStringLiteral("stage=%1 still running").arg(stage));
        return;
    }
    st.ocrRunning = true;
    // Each stage gets a new generation number, and any result or watchdog carrying an older number
    // is stale.
    const int g = st.ocrGeneration.fetchAndAddOrdered(1) + 1;
    emit ocrBusyChanged(true);

    // If no result has cleared the flag within kWatchdogMs (8 s) and no newer stage has started,
    // the busy flag is cleared so that later stages can start again.
    QTimer::singleShot(kWatchdogMs, this, [this, g] {
        OcrRouteState& s = m_host->ocrState();
        if (s.ocrRunning && s.ocrGeneration.loadAcquire() == g) {
            s.ocrRunning = false;
            emit ocrBusyChanged(false);
        }
    });

    StageJob job;
    job.route = this;
    job.engine = m_host->ocrEngine();
    job.generation = &st.ocrGeneration;
    job.capture = m_capture;
    job.desktop = m_desktop;
    job.region = region;
    job.pos = pos;
    job.g = g;
    job.stage = stage;
    job.upscale = upscale;
    job.expanded = expanded;
    // Finished futures are dropped before the new one is added, so the list does not grow with
    // every stage.
    m_tasks.erase(std::remove_if(m_tasks.begin(), m_tasks.end(), [](const QFuture<void>& f) { return f.isFinished(); }),
                  m_tasks.end());
    // The job is copied into the task. stageTask is static, so it reaches the route only through
    // posted calls.
    m_tasks.append(QtConcurrent::run(&OcrRoute::stageTask, job));
}

void OcrRoute::stageTask(const StageJob& job)
{
    if (!job.route)
        return;
    const platform::BelowNormalPriority lowered;
    // If a newer stage has already started, the capture and recognition are skipped.
    if (job.generation->loadAcquire() != job.g)
        return;

    // Results go back to the GUI thread; a route that is gone drops them.
    auto post = [route = job.route](std::function<void(OcrRoute*)> call) {
        // The pointer is checked again when posting, and the call runs queued on the route's
        // thread. With the route as context, a call still pending when the route is deleted does
        // not run.
        OcrRoute* r = route.data();
        if (r)
            QMetaObject::invokeMethod(r, [r, call] { call(r); }, Qt::QueuedConnection);
    };
    const int g = job.g;
    const int stage = job.stage;

    // The picture starts at the region's top left unless the desktop cuts it.
    QRect area = job.region;
    // Cutting to the desktop can move the picture's corner to the right of or below the region's
    // corner, so area.topLeft(), not region.topLeft(), is the origin given to wordsOfLines.
    const QRect desktop = job.desktop();
    if (desktop.isValid())
        area &= desktop;
    const QImage captured = area.isEmpty() ? QImage() : job.capture(area);
    // A null capture, or one smaller than 4x4, counts as failed.
    if (captured.isNull() || captured.width() < 4 || captured.height() < 4) {
        post([g, stage](OcrRoute* r) { r->onCaptureFailed(g, stage); });
        return;
    }

    QImage image = captured.format() == QImage::Format_RGB888 ? captured
                                                               : captured.convertToFormat(QImage::Format_RGB888);
    double s = 1.0;
    // Stage 99 and regions wider than 1000 are only shrunk, to a long side of 1600; for example,
    // 2000x500 becomes 1600x400 with s = 0.8. Other stages double in size when upscale is set,
    // capped at 1600 per side with the aspect kept, so 800x200 becomes 1600x400 with s = 2.
    if (stage > 98 || job.region.width() > 1000) {
        const int m = std::max(image.width(), image.height());
        if (m > 1600) {
            const double f = 1600.0 / double(m);
            image = image.scaled(qRound(image.width() * f), qRound(image.height() * f), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
            // Only the horizontal ratio is kept and later divides both axes; qRound keeps the two
            // ratios close.
            s = double(image.width()) / double(area.width());
        }
    } else if (job.upscale) {
        image = image.scaled(std::min(1600, 2 * image.width()), std::min(1600, 2 * image.height()),
                             Qt::KeepAspectRatio, Qt::SmoothTransformation);
        s = double(image.width()) / double(area.width());
    }
    // Ensures the image is in RGB888 after scaling.
    if (image.format() != QImage::Format_RGB888)
        image = image.convertToFormat(QImage::Format_RGB888);

    // With no engine, the result is empty and takes the empty-result path.
    const QList<OcrItem> lines = job.engine ? job.engine->recognize(image) : QList<OcrItem>();
    // The fingerprint is taken from the unscaled capture of the same area that
    // fingerprintStillValid captures later.
    const QString fingerprint = imageHash(captured);
    if (lines.isEmpty()) {
        const QPoint pos = job.pos;
        // Only stage 0 asks onEmptyResult to escalate.
        post([pos, stage](OcrRoute* r) { r->onEmptyResult(pos, stage, stage == 0); });
        return;
    }

    // Boxes are mapped back to screen pixels through the area's corner and s.
    OcrScanResult result = wordsOfLines(lines, job.region, area.topLeft(), s, job.pos);
    result.generation = g;
    result.stage = stage;
    result.expanded = job.expanded;
    result.fingerprint = fingerprint;
    post([result](OcrRoute* r) { r->onScanResult(result); });
}

OcrScanResult OcrRoute::wordsOfLines(const QList<OcrItem>& lines, const QRect& region, const QPoint& origin,
                                     double scale, const QPoint& pos)
{
    static const QRegularExpression whiteSpace(QStringLiteral("[\\s]+"));
    OcrScanResult out;
    out.region = region;
    out.pos = pos;
    for (const OcrItem& line : lines) {
        const QRect& box = line.rect;
        if (box.width() <= 0 || box.height() <= 0)
            continue;
        // Engine pixels are divided by scale and offset by origin; for example, with origin
        // (600,400) and scale 2, a box at x 100 and width 300 maps to x 650 and width 150.
        const int lx = origin.x() + int(box.x() / scale);
        const int ly = origin.y() + int(box.y() / scale);
        const int lw = std::max(1, int(box.width() / scale));
        const int lh = std::max(1, int(box.height() / scale));
        const QRect lineRect(lx, ly, lw, lh);

        const QString& text = line.text;
        // Splits on runs of whitespace. Each piece then gets a share of the line box in proportion
        // to its character position and length.
        const QStringList pieces = text.split(whiteSpace, Qt::SkipEmptyParts);
        const qsizetype length = std::max<qsizetype>(1, text.size());
        qsizetype from = 0;
        for (const QString& piece : pieces) {
            // Searching from the end of the previous piece keeps repeated words in their own
            // places.
            const qsizetype i = text.indexOf(piece, from, Qt::CaseSensitive);
            if (piece.isEmpty() || i < 0)
                continue;
            from = i + piece.size();
            // The width is the piece's share of the line but never narrower than the line height,
            // and it is then cut at the line's end. For example, with line width 200, 20
            // characters and height 16, "cat" at index 8 gets offset 80 and width max(16, 30) =
            // 30.
            int width = std::max<int>(lh, int(qint64(lw) * piece.size() / length));
            const int offset = int(qint64(lw) * i / length);
            width = std::min(width, lw - offset);
            // Single-character pieces and pieces cut to zero width give no word.
            if (width <= 0 || piece.size() <= 1)
                continue;
            const QRect wordRect(lx + offset, ly, width, lh);
            out.words.append({piece, wordRect});
            // hit is set when pos falls within 6 pixels of any word box.
            if (wordRect.contains(pos) || wordRect.adjusted(-6, -6, 6, 6).contains(pos))
                out.hit = true;
        }

        // A line within 6 pixels of the region's left or right edge sets bit 1, and one near the
        // top or bottom sets bit 2. The flags accumulate over all lines.
        const bool nearSide = lineRect.left() <= region.left() + 6 || lineRect.right() >= region.right() - 6;
        const bool nearTopBottom = lineRect.top() <= region.top() + 6 || lineRect.bottom() >= region.bottom() - 6;
        if (nearSide)
            out.clipFlags |= 1;
        if (nearTopBottom)
            out.clipFlags |= 2;
        // clippedNonCaps needs a line touching a side that holds at least one piece isAllCaps
        // rejects.
        if (nearSide && std::any_of(pieces.begin(), pieces.end(), [](const QString& p) { return !isAllCaps(p); }))
            out.clippedNonCaps = true;
    }
    return out;
}

// ---------------------------------------------------------------- results

void OcrRoute::finishRun()
{
    m_host->ocrState().ocrRunning = false;
    emit ocrBusyChanged(false);
}

void OcrRoute::onCaptureFailed(int generation, int stage)
{
    // A failure from a superseded stage is ignored, and the busy flag is left as it is.
    if (m_host->ocrState().ocrGeneration.loadAcquire() != generation)
        return;
    finishRun();
    TakewordLog::write(QStringLiteral("ocr:capture-fail"), QStringLiteral("stage=%1 null").arg(stage));
}

void OcrRoute::onEmptyResult(const QPoint& pos, int stage, bool escalate)
{
    finishRun();
    TakewordLog::write(QStringLiteral("ocr:empty"),
                       QStringLiteral("stage=%1 no text boxes%2")
                           .arg(stage)
                           .arg(escalate ? QStringLiteral(" -> escalate to mid-window") : QString()));
    // A stage 0 with no text retries once as stage 1 over 1000x520 centred on pos. Stage 1 never
    // escalates, so the retries stop there.
    if (escalate)
        runOcrStage(pos, QRect(pos.x() - 500, pos.y() - 260, 1000, 520), 1, false, false);
}

QRect OcrRoute::expandedRegion(const QRect& region, const QPoint& pos, int clipFlags)
{
    int x = region.x(), y = region.y(), w = region.width(), h = region.height();
    // Both flags give 1800x520 centred on pos, and the side flag alone gives an 1800x160 strip.
    // The top/bottom flag alone keeps x and width but starts at least 160 above pos and is at
    // least 320 tall; for example, y 400, h 200 and pos y 500 give y 340, h 320. With neither
    // flag, the region comes back unchanged.
    if ((clipFlags & 3) == 3) {
        x = pos.x() - 900;
        y = pos.y() - 260;
        w = 1800;
        h = 520;
    } else if (clipFlags & 1) {
        x = pos.x() - 900;
        w = 1800;
        y = pos.y() - 80;
        h = 160;
    } else if (clipFlags & 2) {
        y = std::min(y, pos.y() - 160);
        h = std::max(h, 320);
    }
    return QRect(x, y, w, h);
}

std::optional<OcrItem> OcrRoute::chooseWord(const QList<OcrItem>& words, const QPoint& pos)
{
    for (const OcrItem& w : words)
        if (w.rect.contains(pos))
            return w;
    std::optional<OcrItem> best;
    // Otherwise the word with the lowest dy + 2*dx to its centre wins, and the score must be below
    // 40000. Words whose centre lies more than five box heights away vertically are ignored. For
    // example, a word 20 high centred 10 above and 30 to the side scores 10 + 60 = 70.
    qint64 bestScore = 40000;
    for (const OcrItem& w : words) {
        const QPoint c = w.rect.center();
        const qint64 dy = std::abs(pos.y() - c.y());
        if (dy > 5 * qint64(w.rect.height()))
            continue;
        const qint64 score = dy + 2 * qint64(std::abs(pos.x() - c.x()));
        if (score < bestScore) {
            bestScore = score;
            best = w;
        }
    }
    return best;
}

void OcrRoute::onScanResult(const OcrScanResult& r)
{
    OcrRouteState& st = m_host->ocrState();
    // A superseded result still clears the busy flag but is otherwise dropped.
    if (st.ocrGeneration.loadAcquire() != r.generation) {
        finishRun();
        return;
    }
    finishRun();

    // The first retry applies when the pointer missed every word and a line touching a side holds
    // a non-all-caps piece. It applies only if this scan is neither an expansion nor stage 99. The
    // retry is marked expanded, so it cannot expand again.
    if (!r.hit && !r.expanded && r.clippedNonCaps && r.stage < 99) {
        const QRect next = expandedRegion(r.region, r.pos, r.clipFlags);
        TakewordLog::write(QStringLiteral("ocr:expand"),
                           QStringLiteral("clipped non-caps -> expand (%1)").arg(rectText(next)));
        runOcrStage(r.pos, next, r.stage + 1, false, true);
        return;
    }
    // The second retry reruns a stage-0 band that found words, but none at the pointer, as stage 1
    // over 1000x520.
    if (!r.hit && r.stage == 0 && !r.expanded) {
        const QRect next(r.pos.x() - 500, r.pos.y() - 260, 1000, 520);
        TakewordLog::write(QStringLiteral("ocr:stage0-miss"),
                           QStringLiteral("words=%1 but cursor miss -> escalate stage1 (%2)")
                               .arg(r.words.size())
                               .arg(rectText(next)));
        runOcrStage(r.pos, next, 1, false, false);
        return;
    }

    // Any result reaching this point is cached for kCacheMs (30 s), even one without a hit. The
    // fingerprint check is stamped as just passed.
    const qint64 now = m_now();
    st.cachedWords = r.words;
    st.cachedRegion = r.region;
    st.cachedFingerprint = r.fingerprint;
    st.lastFingerprintCheck = now;
    st.fingerprintValid = true;
    st.hasCache = true;
    st.cacheValidUntil = now + kCacheMs;
    TakewordLog::write(QStringLiteral("ocr:scanned"), QStringLiteral("stage=%1 rect=(%2) words=%3")
                                                           .arg(r.stage)
                                                           .arg(rectText(r.region))
                                                           .arg(r.words.size()));
    for (int k = 0; k < r.words.size(); ++k) {
        const OcrItem& w = r.words[k];
        TakewordLog::write(QStringLiteral("ocr:word"), QStringLiteral("#%1 '%2' rect=(%3) hitCursor=%4")
                                                           .arg(k)
                                                           .arg(w.text, rectText(w.rect))
                                                           .arg(w.rect.contains(r.pos) ? 1 : 0));
    }

    const std::optional<OcrItem> chosen = chooseWord(r.words, r.pos);
    // A popup needs a hit from this scan and a chosen word of two or more characters. Because hit
    // also counts the 6-pixel margin, the chosen word can be a nearby one.
    if (r.hit && chosen && chosen->text.size() > 1) {
        TakewordLog::write(QStringLiteral("ocr:popup"), chosen->text);
        // The browser route goes through popupRunAlternate, which has no repeat cooldown.
        if (m_host->browserForeground())
            popupRunAlternate(chosen->text, chosen->rect);
        else
            popupRun(chosen->text, chosen->rect);
    } else {
        TakewordLog::write(QStringLiteral("ocr:scanned-no-hit"), QStringLiteral("cursor not on any word this scan"));
    }
}

// ---------------------------------------------------------------- popup

void OcrRoute::popupRun(const QString& word, const QRect& rect)
{
    if (word.size() < 2)
        return;
    // The main route passes 35 to isOcrEnglish, and the alternate route passes 30.
    if (!isOcrEnglish(word, 35)) {
        TakewordLog::write(QStringLiteral("ocr:skip-non-en"), word);
        return;
    }
    const QString last = m_host->lastShownWord();
    // The same word as the one last shown, compared ignoring case, is skipped until
    // repeatBlockedUntil.
    if (!last.isEmpty() && last.compare(word, Qt::CaseInsensitive) == 0 && m_now() < m_host->repeatBlockedUntil()) {
        TakewordLog::write(QStringLiteral("ocr:skipped-cooldown"), word);
        return;
    }
    TakewordLog::write(QStringLiteral("ocr:popup-run"), word);
    const QPoint c = m_host->cursorPos();
    const bool valid = rect.isValid();
    const bool contains = valid && rect.contains(c);
    // The word box anchors the popup only if it contains the current pointer. Otherwise a 140x100
    // box centred on the pointer is used; pointer (500,300), for example, gives (430,250).
    const QRect anchor = contains ? rect : QRect(c.x() - 70, c.y() - 50, 140, 100);
    TakewordLog::write(QStringLiteral("ocr:anchor"), QStringLiteral("word='%1' cursor=(%2,%3) boxValid=%4 boxContains=%5")
                                                         .arg(word)
                                                         .arg(c.x())
                                                         .arg(c.y())
                                                         .arg(valid ? 1 : 0)
                                                         .arg(contains ? 1 : 0));
    m_host->lookupAndShow(word, c, true, anchor);
}

// Follows the same steps as popupRun, but with a lower English threshold, no repeat cooldown, and
// the host's alternate lookup.
void OcrRoute::popupRunAlternate(const QString& word, const QRect& rect)
{
    if (word.size() < 2)
        return;
    if (!isOcrEnglish(word, 30)) {
        TakewordLog::write(QStringLiteral("ocr:skip-non-en"), word);
        return;
    }
    TakewordLog::write(QStringLiteral("ocr:popup-run"), word);
    const QPoint c = m_host->cursorPos();
    const bool valid = rect.isValid();
    const bool contains = valid && rect.contains(c);
    const QRect anchor = contains ? rect : QRect(c.x() - 70, c.y() - 50, 140, 100);
    TakewordLog::write(QStringLiteral("ocr:anchor"), QStringLiteral("word='%1' boxValid=%2 boxContains=%3")
                                                         .arg(word)
                                                         .arg(valid ? 1 : 0)
                                                         .arg(contains ? 1 : 0));
    m_host->alternateLookupAndShow(word, c, true, anchor);
}
