#pragma once
#include "capture/ocr/ocritem.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class CaptureStabilizer;
class MouseHook;
class OcrEngine;
class TextExtractor;
class XPlatformTakeword;

namespace capture {

class CardPresenter;

// What the three capture routes reach through the capture session: the card,
// the shared capture state, the readers, one another, and the pointer and
// clock. The session implements it; tests give a recording fake. GUI thread
// only; the engine (and the stabilizer's OCR generation) is also read by OCR
// stage tasks and outlives them.
class RouteContext {
public:
    virtual ~RouteContext() = default;

    virtual CardPresenter& presenter() = 0;
    virtual CaptureStabilizer& stabilizer() = 0;
    // Null when there is no trigger.
    virtual MouseHook* mouseHook() = 0;
    // Shared so that a read still running on the thread pool keeps it alive.
    virtual std::shared_ptr<TextExtractor> textExtractor() = 0;
    // Null while there is none.
    virtual OcrEngine* ocrEngine() = 0;

    // The browser route, created on first request.
    virtual XPlatformTakeword* alternateCapture() = 0;

    // The OCR route as the accessibility routes continue on it: a recent OCR
    // word at `pos` whose screen still looks the same; showing an OCR word
    // (`alternateRoute` for the browser route); capturing the window under
    // `pos` after the debounce and reading it.
    virtual std::optional<OcrItem> ocrCacheUsable(const QPoint& pos) = 0;
    virtual void ocrPopupRun(const QString& word, const QRect& rect, bool alternateRoute) = 0;
    virtual void ocrStartWindowCapture(const QPoint& pos) = 0;

    virtual QPoint cursorPos() const = 0;
    // Milliseconds since the epoch.
    virtual qint64 now() const = 0;
    // A web browser is in front.
    virtual bool browserForeground() const = 0;
    // The rectangle of the top-level window under `pos`, else of the
    // foreground window when it covers `pos`; invalid when there is none.
    virtual QRect windowRectAt(const QPoint& pos) const = 0;
};

} // namespace capture
