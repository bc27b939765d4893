/*
 * Reads the word under the pointer from screen pixels and shows it on the main route or the
 * browser route. startWindowCapture arms a debounce timer, and onDebounceFire picks a whole-window
 * stage or an 800x200 strip. runOcrStage marks a run in the shared CaptureStabilizer, bumps its
 * generation and hands a StageJob to a worker, which captures, scales, recognises and splits lines
 * into word boxes. The worker then posts one queued call back to the GUI thread, where results
 * from an outdated generation are dropped, misses may start a wider stage, and scans that are not
 * passed on to a wider stage fill the word cache that cacheUsable reads. Only one stage runs at a
 * time.
 */
#include "capture/routes/ocrroute.h"

#include "capture/capturestabilizer.h"
#include "capture/cardpresenter.h"
#include "capture/ocr/ocrengine.h"
#include "capture/ocr/screencapture.h"
#include "capture/routes/routecontext.h"
#include "capture/routes/routesteps.h"
#include "capture/routes/xplatformtakeword.h"
#include "capture/rules/wordrules.h"
#include "core/takewordlog.h"
#include "platform/threadpriority.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>

namespace {

QString rectText(const QRect& r)
{
    // Formats a rectangle for the log as "x,y wxh", for example "10,20 800x200".
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

OcrRoute::OcrRoute(capture::RouteContext* context, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_capture([](const QRect& r) { return capture::captureScreenRect(r); })
    , m_desktop([] { return capture::virtualScreenRect(); })
{
    // The engine and the state go away with the session after the event loop;
    // no stage task may still be reading them then.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &OcrRoute::waitForTasks);
}

OcrRoute::~OcrRoute()
{
    // Stage tasks hold raw pointers to the engine and the generation counter, so they must all
    // have ended before the route goes away.
    waitForTasks();
}

void OcrRoute::setCaptureFunction(CaptureFunction capture)
{
    m_capture = std::move(capture);
}

void OcrRoute::setDesktopFunction(DesktopFunction desktop)
{
    m_desktop = std::move(desktop);
}

void OcrRoute::waitForTasks()
{
    // Finished futures are otherwise pruned only when a new stage is started.
    for (QFuture<void>& task : m_tasks)
        task.waitForFinished();
    m_tasks.clear();
}

// ---------------------------------------------------------------- cache

std::optional<OcrItem> OcrRoute::cacheUsable(const QPoint& pos)
{
    CaptureStabilizer& st = m_context->stabilizer();
    // The cache counts only while it is unexpired and holds words, and only when the pointer lies
    // inside the cached region; an empty cached region counts as covering every point.
    if (!st.hasCache || st.cachedWords.isEmpty() || m_context->now() >= st.cacheValidUntil
        || !(st.cachedRegion.isEmpty() || st.cachedRegion.contains(pos)))
        return std::nullopt;
    // This may capture the screen again, but at most once every kFingerprintCheckMs.
    if (!fingerprintStillValid())
        return std::nullopt;
    // A word that contains the point exactly wins over an earlier word that only reaches it
    // through the 6-pixel margin in the second loop.
    for (const OcrItem& w : st.cachedWords)
        if (w.rect.contains(pos))
            return w;
    for (const OcrItem& w : st.cachedWords)
        if (w.rect.adjusted(-6, -6, 6, 6).contains(pos))
            return w;
    return std::nullopt;
}

bool OcrRoute::fingerprintStillValid()
{
    CaptureStabilizer& st = m_context->stabilizer();
    // The cache check's throttle time and last answer are kept in the stabilizer, so every caller
    // shares them.
    return regionStillSame(st.cachedRegion, st.cachedFingerprint, st.lastFingerprintCheck, st.fingerprintValid,
                           kFingerprintCheckMs);
}

bool OcrRoute::regionStillSame(const QRect& region, const QString& fingerprint, qint64& lastCheck, bool& same,
                               qint64 checkEveryMs)
{
    const qint64 now = m_context->now();
    // Throttle: with a 400 ms interval, a check at 1000 answers a call at 1300 from `same` without
    // taking a capture.
    if (now - lastCheck < checkEveryMs)
        return same;
    // Without a fingerprint or a valid region there is nothing to compare; `same` becomes false,
    // so throttled calls give the same answer.
    if (fingerprint.isEmpty() || !region.isValid()) {
        same = false;
        return false;
    }
    // While the popup is shown, the region counts as unchanged and no capture is taken; the
    // throttle restarts from now.
    if (m_context->presenter().popupVisible()) {
        lastCheck = now;
        same = true;
        return true;
    }
    // The same part of the region the scan captured (cut to the desktop).
    QRect area = region;
    const QRect desktop = m_desktop();
    if (desktop.isValid())
        area &= desktop;
    // An area that lies entirely off the desktop yields a null picture and an empty hash, which
    // below counts as a change.
    const QString fresh = capture::imageHash(area.isEmpty() ? QImage() : m_capture(area));
    lastCheck = now;
    if (fresh.isEmpty()) {
        same = false;
        return false;
    }
    // Counts differing cells out of 256: 99 differences still count as the same screen, 100 do
    // not.
    const int d = fingerprintDistance(fingerprint, fresh);
    same = d < kFingerprintLimit;
    if (!same)
        TakewordLog::write(QStringLiteral("ocr:fp-invalid"), QStringLiteral("dist=%1 -> re-OCR").arg(d));
    return same;
}

bool OcrRoute::rememberedMiss(const QPoint& pos)
{
    CaptureStabilizer::OcrMiss& miss = m_context->stabilizer().ocrMiss;
    // Only the very point: elsewhere in the region a word may sit where the
    // scan's area clipped it.
    if (!miss.valid || miss.pos != pos)
        return false;
    // Once the screen at the miss has changed, the miss is forgotten; until then, repeated
    // requests at this point are refused.
    if (!regionStillSame(miss.region, miss.fingerprint, miss.lastCheck, miss.stillSame, kMissCheckMs))
        miss.valid = false;
    return miss.valid;
}

void OcrRoute::rememberMiss(const QPoint& pos, const QRect& region, const QString& fingerprint)
{
    CaptureStabilizer::OcrMiss& miss = m_context->stabilizer().ocrMiss;
    // An empty fingerprint could never be compared, so such a miss is not kept.
    miss.valid = !fingerprint.isEmpty();
    miss.pos = pos;
    miss.region = region;
    miss.fingerprint = fingerprint;
    // The first comparison with a fresh capture happens only after kMissCheckMs.
    miss.lastCheck = m_context->now();
    miss.stillSame = true;
}

int OcrRoute::fingerprintDistance(const QString& a, const QString& b)
{
    const qsizetype shorter = std::min(a.size(), b.size());
    int d = 0;
    for (qsizetype i = 0; i < shorter; ++i)
        if (a.at(i) != b.at(i))
            ++d;
    // Counts differing characters plus the difference in length: "0101" against "011" differs at
    // index 2, plus 1 for the length, giving 2.
    return d + int(std::max(a.size(), b.size()) - shorter);
}

// ---------------------------------------------------------------- window capture

void OcrRoute::startWindowCapture(const QPoint& pos)
{
    // A pointer resting on a picture or a blank window repeats its request
    // every 300 ms; the scan that found nothing there answers for it.
    if (rememberedMiss(pos))
        return;
    const QRect rect = m_context->windowRectAt(pos);
    if (!rect.isValid())
        return;
    CaptureStabilizer& st = m_context->stabilizer();
    // Windows smaller than 80x40 are ignored, and while a capture is armed further requests
    // neither replace it nor restart the timer.
    if (rect.width() < 80 || rect.height() < 40 || st.captureArmed)
        return;
    st.pendingWindowRect = rect;
    st.pendingPos = pos;
    st.captureArmed = true;
    // The timer is created once, on first use, and is owned by the route.
    if (!m_debounceTimer) {
        m_debounceTimer = new QTimer(this);
        m_debounceTimer->setSingleShot(true);
        connect(m_debounceTimer, &QTimer::timeout, this, &OcrRoute::onDebounceFire);
    }
    m_debounceTimer->start(kDebounceMs);
}

void OcrRoute::onDebounceFire()
{
    CaptureStabilizer& st = m_context->stabilizer();
    // Nothing happens when the capture was disarmed before the timer fired.
    if (!st.captureArmed)
        return;
    st.captureArmed = false;
    // A scan that ended while this capture waited may have answered it.
    if (rememberedMiss(st.pendingPos)) {
        st.pendingWindowRect = QRect();
        return;
    }
    const QRect window = st.pendingWindowRect;
    // An invalid pending window falls back to the strip around the pointer.
    if (!window.isValid()) {
        runOcrDefault(st.pendingPos);
        return;
    }
    // The scan runs only if the pointer is still within 40 pixels of the window on every side.
    if (window.adjusted(-40, -40, 40, 40).contains(m_context->cursorPos())) {
        TakewordLog::write(QStringLiteral("ocr:debounce-fire"),
                           QStringLiteral("full-region (%1)").arg(rectText(window)));
        // Windows larger than 1200x900 are read only in the strip around the pointer; smaller ones
        // are read whole as stage 99, without upscaling.
        if (window.width() > 1200 || window.height() > 900)
            runOcrDefault(st.pendingPos);
        else
            runOcrStage(st.pendingPos, window, 99, false, false);
    } else {
        TakewordLog::write(QStringLiteral("ocr:debounce-skip-moved"),
                           QStringLiteral("cursor left region, skip ocr"));
    }
    // Cleared on both branches, so a later debounce cannot reuse this window.
    st.pendingWindowRect = QRect();
}

// ---------------------------------------------------------------- stages

void OcrRoute::runOcrDefault(const QPoint& pos)
{
    const OcrEngine* engine = m_context->ocrEngine();
    // Only this entry point checks the engine; a stage started with no engine reads no lines and
    // ends as an empty result.
    if (!engine || !engine->isReady()) {
        TakewordLog::write(QStringLiteral("ocr:engine-unavailable"), QStringLiteral("ocr engine not loaded"));
        return;
    }
    // Stage 0 is an 800x200 strip centred on the pointer and upscaled: pointer (1000,500) gives
    // (600,400,800,200).
    runOcrStage(pos, QRect(pos.x() - 400, pos.y() - 100, 800, 200), 0, true, false);
}

// The stage's own copy of what it needs; the route, the state behind
// `generation` and the engine outlive it (the route waits for its tasks).
struct OcrRoute::StageJob {
    // Lets the worker find out whether the route has been destroyed before it starts or posts.
    QPointer<OcrRoute> route;
    const OcrEngine* engine = nullptr;
    const QAtomicInt* generation = nullptr;
    // Copies, so a later setCaptureFunction or setDesktopFunction does not change a task that is
    // already running.
    CaptureFunction capture;
    DesktopFunction desktop;
    OcrStage request;
};

void OcrRoute::runOcrStage(const QPoint& pos, const QRect& region, int stage, bool upscale, bool expanded)
{
    CaptureStabilizer& st = m_context->stabilizer();
    // A request that arrives while a stage runs is dropped, not queued.
    if (st.ocrRunning) {
        TakewordLog::write(QStringLiteral("ocr:stage-skip"), QStringLiteral("stage=%1 still running").arg(stage));
        return;
    }
    st.ocrRunning = true;
    // fetchAndAddOrdered returns the old value, so a counter at 4 gives this stage generation 5.
    const int g = st.ocrGeneration.fetchAndAddOrdered(1) + 1;
    emit ocrBusyChanged(true);

    // If the same run is still flagged after kWatchdogMs, the flag is cleared so that later stages
    // can start; a newer stage has a higher generation, so this old watchdog leaves it alone.
    QTimer::singleShot(kWatchdogMs, this, [this, g] {
        CaptureStabilizer& s = m_context->stabilizer();
        if (s.ocrRunning && s.ocrGeneration.loadAcquire() == g) {
            s.ocrRunning = false;
            emit ocrBusyChanged(false);
        }
    });

    StageJob job;
    job.route = this;
    job.engine = m_context->ocrEngine();
    job.generation = &st.ocrGeneration;
    job.capture = m_capture;
    job.desktop = m_desktop;
    job.request = OcrStage {pos, region, g, stage, upscale, expanded};
    // Finished futures are pruned here so the list does not grow with every stage.
    m_tasks.erase(
        std::remove_if(m_tasks.begin(), m_tasks.end(), [](const QFuture<void>& f) { return f.isFinished(); }),
        m_tasks.end());
    m_tasks.append(QtConcurrent::run(&OcrRoute::stageTask, job));
}

void OcrRoute::stageTask(const StageJob& job)
{
    if (!job.route)
        return;
    // Holds the lowered priority for the rest of the task.
    const platform::BelowNormalPriority lowered;
    const OcrStage& request = job.request;
    // A newer stage has started since this one was queued, so this one stops before capturing
    // anything.
    if (job.generation->loadAcquire() != request.generation)
        return;

    // Results go back to the GUI thread; a route that is gone drops them.
    auto post = [route = job.route](std::function<void(OcrRoute*)> call) {
        OcrRoute* r = route.data();
        if (r)
            QMetaObject::invokeMethod(
                r, [r, call] { call(r); }, Qt::QueuedConnection);
    };
    const int g = request.generation;
    const int stage = request.stage;

    // The picture starts at the region's top left unless the desktop cuts it.
    QRect area = request.region;
    const QRect desktop = job.desktop();
    if (desktop.isValid())
        area &= desktop;
    // The picture covers only the part of the region on the desktop, so `area.topLeft()` rather
    // than the region is the origin when mapping boxes back.
    const QImage captured = area.isEmpty() ? QImage() : job.capture(area);
    // A capture smaller than 4 pixels on either side counts as a failure.
    if (captured.isNull() || captured.width() < 4 || captured.height() < 4) {
        post([g, stage](OcrRoute* r) { r->onCaptureFailed(g, stage); });
        return;
    }

    QImage image
        = captured.format() == QImage::Format_RGB888 ? captured : captured.convertToFormat(QImage::Format_RGB888);
    double s = 1.0;
    // Whole windows, and regions wider than 1000, are shrunk until the longer side is 1600:
    // 1800x520 becomes 1600x462, with s about 0.89.
    if (stage > 98 || request.region.width() > 1000) {
        const int m = std::max(image.width(), image.height());
        if (m > 1600) {
            const double f = 1600.0 / double(m);
            image = image.scaled(qRound(image.width() * f), qRound(image.height() * f), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
            s = double(image.width()) / double(area.width());
        }
    } else if (request.upscale) {
        // Doubles each side, capped at 1600 while keeping the aspect ratio: 800x200 becomes
        // 1600x400, with s 2.
        image = image.scaled(std::min(1600, 2 * image.width()), std::min(1600, 2 * image.height()),
                             Qt::KeepAspectRatio, Qt::SmoothTransformation);
        s = double(image.width()) / double(area.width());
    }
    // Scaling may change the format; the engine is always given RGB888.
    if (image.format() != QImage::Format_RGB888)
        image = image.convertToFormat(QImage::Format_RGB888);

    const QList<OcrItem> lines = job.engine ? job.engine->recognize(image) : QList<OcrItem>();
    // The hash is taken from the unscaled capture, the same kind of picture regionStillSame hashes
    // later, so the two can be compared.
    const QString fingerprint = capture::imageHash(captured);
    if (lines.isEmpty()) {
        // Only stage 0 escalates after an empty read; other stages end there.
        post([request, fingerprint](OcrRoute* r) { r->onEmptyResult(request, fingerprint, request.stage == 0); });
        return;
    }

    // Line boxes are in scaled picture pixels; dividing by `s` and adding the origin brings them
    // back to screen pixels.
    OcrScanResult result = wordsOfLines(lines, request.region, area.topLeft(), s, request.pos);
    result.request = request;
    result.fingerprint = fingerprint;
    post([result](OcrRoute* r) { r->onScanResult(result); });
}

OcrScanResult OcrRoute::wordsOfLines(const QList<OcrItem>& lines, const QRect& region, const QPoint& origin,
                                     double scale, const QPoint& pos)
{
    static const QRegularExpression whiteSpace(QStringLiteral("[\\s]+"));
    OcrScanResult out;
    out.request.region = region;
    out.request.pos = pos;
    for (const OcrItem& line : lines) {
        const QRect& box = line.rect;
        if (box.width() <= 0 || box.height() <= 0)
            continue;
        // With origin (600,400) and scale 2, a box at x 100 maps to x 650.
        const int lx = origin.x() + int(box.x() / scale);
        const int ly = origin.y() + int(box.y() / scale);
        const int lw = std::max(1, int(box.width() / scale));
        const int lh = std::max(1, int(box.height() / scale));
        const QRect lineRect(lx, ly, lw, lh);

        const QString& text = line.text;
        const QStringList pieces = text.split(whiteSpace, Qt::SkipEmptyParts);
        // At least 1, so an empty text never causes a division by zero.
        const qsizetype length = std::max<qsizetype>(1, text.size());
        qsizetype from = 0;
        for (const QString& piece : pieces) {
            // Searching from the end of the previous match maps repeated words to successive
            // occurrences in the line.
            const qsizetype i = text.indexOf(piece, from, Qt::CaseSensitive);
            if (piece.isEmpty() || i < 0)
                continue;
            from = i + piece.size();
            // Each word's share of the line width follows its character count, is at least the
            // line height, and is clipped to what is left of the line: with lw 400, 20 characters
            // and "hello" at index 6, the width is 100 and the offset 120.
            int width = std::max<int>(lh, int(qint64(lw) * piece.size() / length));
            const int offset = int(qint64(lw) * i / length);
            width = std::min(width, lw - offset);
            // Words shorter than kMinWordLength are neither stored nor able to count as a hit.
            if (width <= 0 || piece.size() < capture::kMinWordLength)
                continue;
            const QRect wordRect(lx + offset, ly, width, lh);
            out.words.append({piece, wordRect});
            if (wordRect.contains(pos) || wordRect.adjusted(-6, -6, 6, 6).contains(pos))
                out.hit = true;
        }

        // Lines within 6 pixels of the region's left or right set flag 1, and lines near the top
        // or bottom set flag 2; a side-clipped line with any piece not in all caps asks for
        // expansion.
        const bool nearSide = lineRect.left() <= region.left() + 6 || lineRect.right() >= region.right() - 6;
        const bool nearTopBottom = lineRect.top() <= region.top() + 6 || lineRect.bottom() >= region.bottom() - 6;
        if (nearSide)
            out.clipFlags |= 1;
        if (nearTopBottom)
            out.clipFlags |= 2;
        if (nearSide && std::any_of(pieces.begin(), pieces.end(), [](const QString& p) { return !isAllCaps(p); }))
            out.clippedNonCaps = true;
    }
    return out;
}

// ---------------------------------------------------------------- results

void OcrRoute::finishRun()
{
    m_context->stabilizer().ocrRunning = false;
    emit ocrBusyChanged(false);
}

void OcrRoute::onCaptureFailed(int generation, int stage)
{
    // A stale failure leaves the running flag alone, because the flag belongs to the newer run.
    if (m_context->stabilizer().ocrGeneration.loadAcquire() != generation)
        return;
    finishRun();
    TakewordLog::write(QStringLiteral("ocr:capture-fail"), QStringLiteral("stage=%1 null").arg(stage));
}

void OcrRoute::onEmptyResult(const OcrStage& request, const QString& fingerprint, bool escalate)
{
    const QPoint& pos = request.pos;
    const int stage = request.stage;
    // The flag is cleared first, because runOcrStage refuses to start a stage while it is set.
    finishRun();
    // A miss is remembered only when the stage does not escalate and is still the current
    // generation.
    if (!escalate && m_context->stabilizer().ocrGeneration.loadAcquire() == request.generation)
        rememberMiss(pos, request.region, fingerprint);
    TakewordLog::write(QStringLiteral("ocr:empty"),
                       QStringLiteral("stage=%1 no text boxes%2")
                           .arg(stage)
                           .arg(escalate ? QStringLiteral(" -> escalate to mid-window") : QString()));
    if (escalate)
        runOcrStage(pos, QRect(pos.x() - 500, pos.y() - 260, 1000, 520), 1, false, false);
}

QRect OcrRoute::expandedRegion(const QRect& region, const QPoint& pos, int clipFlags)
{
    int x = region.x(), y = region.y(), w = region.width(), h = region.height();
    // Both flags give 1800x520 around the pointer, and side only gives an 1800x160 strip. Top or
    // bottom only keeps x and width but starts at least 160 above the pointer with a height of at
    // least 320: region (600,400,800,200) with pointer (1000,500) becomes (600,340,800,320).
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
    // Words more than five heights away vertically are skipped. The score counts horizontal
    // distance twice: dy 10 and dx 30 give 70. Any score from 40000 upward is never chosen.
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
    CaptureStabilizer& st = m_context->stabilizer();
    const OcrStage& at = r.request;
    // Both branches clear the run flag; a stale result is then dropped.
    if (st.ocrGeneration.loadAcquire() != at.generation) {
        finishRun();
        return;
    }
    finishRun();

    // Expansion happens once per run (the expanded stage has `expanded` set), never after a
    // whole-window read, and only for a miss on a side-clipped line with lowercase text.
    if (!r.hit && !at.expanded && r.clippedNonCaps && at.stage < 99) {
        const QRect next = expandedRegion(at.region, at.pos, r.clipFlags);
        TakewordLog::write(QStringLiteral("ocr:expand"),
                           QStringLiteral("clipped non-caps -> expand (%1)").arg(rectText(next)));
        runOcrStage(at.pos, next, at.stage + 1, false, true);
        return;
    }
    // A stage-0 miss that did not lead to expansion falls back to the 1000x520 stage 1.
    if (!r.hit && at.stage == 0 && !at.expanded) {
        const QRect next(at.pos.x() - 500, at.pos.y() - 260, 1000, 520);
        TakewordLog::write(QStringLiteral("ocr:stage0-miss"),
                           QStringLiteral("words=%1 but cursor miss -> escalate stage1 (%2)")
                               .arg(r.words.size())
                               .arg(rectText(next)));
        runOcrStage(at.pos, next, 1, false, false);
        return;
    }

    const qint64 now = m_context->now();
    // Whatever words were read are cached, hit or not, under the requested region rather than the
    // region clipped to the desktop.
    st.cachedWords = r.words;
    st.cachedRegion = at.region;
    st.cachedFingerprint = r.fingerprint;
    st.lastFingerprintCheck = now;
    st.fingerprintValid = true;
    st.hasCache = true;
    st.cacheValidUntil = now + kCacheMs;
    TakewordLog::write(
        QStringLiteral("ocr:scanned"),
        QStringLiteral("stage=%1 rect=(%2) words=%3").arg(at.stage).arg(rectText(at.region)).arg(r.words.size()));
    for (int k = 0; k < r.words.size(); ++k) {
        const OcrItem& w = r.words[k];
        TakewordLog::write(QStringLiteral("ocr:word"),
                           QStringLiteral("#%1 '%2' rect=(%3) hitCursor=%4")
                               .arg(k)
                               .arg(w.text, rectText(w.rect))
                               .arg(w.rect.contains(at.pos) ? 1 : 0));
    }

    const std::optional<OcrItem> chosen = chooseWord(r.words, at.pos);
    // A pointer hit is required; chooseWord can return a nearby word even when none holds the
    // pointer.
    if (r.hit && chosen && chosen->text.size() >= capture::kMinWordLength) {
        st.ocrMiss.valid = false;
        // A scan that ends after the pointer has gone on answers a place the
        // user has left; its word would be shown beside another one.
        if (capture::pointerLeft(*m_context, at.pos, chosen->rect)) {
            TakewordLog::write(QStringLiteral("ocr:skip-moved"),
                               QStringLiteral("'%1' pointer left the scanned point").arg(chosen->text));
            return;
        }
        TakewordLog::write(QStringLiteral("ocr:popup"), chosen->text);
        // The route is chosen by whether a browser is in the foreground.
        popupRun(chosen->text, chosen->rect, m_context->browserForeground());
    } else {
        // Remembering the miss lets later requests at this exact point be refused until the screen
        // there changes.
        rememberMiss(at.pos, at.region, r.fingerprint);
        TakewordLog::write(QStringLiteral("ocr:scanned-no-hit"),
                           QStringLiteral("cursor not on any word this scan"));
    }
}

// ---------------------------------------------------------------- popup

void OcrRoute::popupRun(const QString& word, const QRect& rect, bool alternateRoute)
{
    // Checked again because popupRun is public and may be called with any word.
    if (word.size() < capture::kMinWordLength)
        return;
    // The browser route allows a different maximum word length than the main route.
    if (!isOcrEnglish(word, alternateRoute ? capture::kMaxBrowserOcrWordLength : capture::kMaxOcrWordLength)) {
        TakewordLog::write(QStringLiteral("ocr:skip-non-en"), word);
        return;
    }
    // OCR may read the shown word in another case than the card holds it.
    if (!alternateRoute && m_context->stabilizer().isRepeatBlocked(word, m_context->now(), Qt::CaseInsensitive)) {
        TakewordLog::write(QStringLiteral("ocr:skipped-cooldown"), word);
        return;
    }
    TakewordLog::write(QStringLiteral("ocr:popup-run"), word);
    const QPoint c = m_context->cursorPos();
    // The popup is anchored from the word box and the pointer as it is now, not as it was when the
    // scan started.
    const QRect anchor = capture::anchorBox(rect, c);
    const int valid = rect.isValid() ? 1 : 0;
    const int contains = rect.isValid() && rect.contains(c) ? 1 : 0;
    if (alternateRoute) {
        TakewordLog::write(
            QStringLiteral("ocr:anchor"),
            QStringLiteral("word='%1' boxValid=%2 boxContains=%3").arg(word).arg(valid).arg(contains));
        m_context->alternateCapture()->lookupAndShow(word, c, true, anchor);
        return;
    }
    TakewordLog::write(QStringLiteral("ocr:anchor"),
                       QStringLiteral("word='%1' cursor=(%2,%3) boxValid=%4 boxContains=%5")
                           .arg(word)
                           .arg(c.x())
                           .arg(c.y())
                           .arg(valid)
                           .arg(contains));
    // On the main route the word goes to the presenter.
    m_context->presenter().lookupAndShow(word, c, true, anchor, {});
}
