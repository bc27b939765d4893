#pragma once
#include "capture/ocr/ocritem.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CaptureStabilizer;
class DictionaryProvider;
class MouseHook;
class QObject;
class TextExtractor;
class XPlatformTakeword;

// What the capture routes ask of the hub. The hub (MainWindow) implements it;
// the routes hold only this interface, so capture never depends on the hub.
// All calls come on the GUI thread.
class TakewordHost
{
public:
    virtual ~TakewordHost() = default;

    // The hub as an object: parent of route objects, context of timers.
    virtual QObject* hostObject() = 0;

    // The dictionary provider; null until start-up hands one over.
    virtual DictionaryProvider* provider() const = 0;
    // Hands the trigger's human-confidence to the provider when it takes one
    // (the remote provider); false when it does not.
    virtual bool setProviderHumanConf(double confidence) = 0;

    virtual MouseHook* mouseHook() const = 0;
    // Shared so that a read still running on the thread pool keeps it alive.
    virtual std::shared_ptr<TextExtractor> textExtractor() const = 0;
    virtual CaptureStabilizer* stabilizer() const = 0;

    virtual bool takewordEnabled() const = 0;
    // A challenge dialog is open; capture waits until it is answered.
    virtual bool challengeDialogOpen() const = 0;

    // Looks `word` up and shows the card. `pos` is the capture point,
    // `fromOcr` tells where the word came from, `wordRect` is the screen box
    // that keeps the card open (invalid: only the card itself does), and
    // `afterShow` runs right after the card has been shown.
    virtual void lookupAndShow(const QString& word, const QPoint& pos, bool fromOcr, const QRect& wordRect,
                               std::function<void()> afterShow) = 0;

    // The card, for placing it against a word's box.
    virtual QSize popupSize() const = 0;
    virtual void movePopup(const QPoint& topLeft) = 0;
    virtual bool popupVisible() const = 0;

    // Native id of the hub's own top-level window (platform::WindowId), 0
    // while it has none; captures over it never start a window capture.
    virtual quint64 hubWindowId() const = 0;

    // The browser route, created (as a child of the hub) on first request.
    virtual XPlatformTakeword* alternateCapture() = 0;

    // The OCR route. Until it is plugged in, nothing is cached and nothing is
    // captured.
    // A recent OCR word at `pos` whose screen still looks the same.
    virtual std::optional<OcrItem> ocrCacheUsable(const QPoint& pos)
    {
        Q_UNUSED(pos);
        return std::nullopt;
    }
    // Shows an OCR word; `alternateRoute` for the browser route.
    virtual void ocrPopupRun(const QString& word, const QRect& rect, bool alternateRoute)
    {
        Q_UNUSED(word);
        Q_UNUSED(rect);
        Q_UNUSED(alternateRoute);
    }
    // Captures the window under `pos` (after the debounce) and reads it.
    virtual void ocrStartWindowCapture(const QPoint& pos) { Q_UNUSED(pos); }
};
