#pragma once
#include "core/clock.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

class TakewordHost;

// Routes a capture request: browsers in front go to XPlatformTakeword; all
// other requests read the text at the point on the thread pool (TextExtractor)
// and hand a word of 3+ characters to the hub's lookupAndShow, or go on to the
// OCR route. Has no parent; the hub owns it and keeps it for the run.
class TakewordCoordinator : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMinAccessibleWord = 3;

    explicit TakewordCoordinator(TakewordHost* host, QObject* parent = nullptr, NowFunction now = systemNowMs);

    // Entry point of a capture request (GUI thread).
    void handleCapture(const QPoint& pos);
    // Continues a request with the text read at `pos`.
    void handleExtracted(const QString& text, const QPoint& pos);

    // Replaces the browser test (default: isBrowserForeground), for tests.
    void setBrowserTest(std::function<bool()> test) { m_isBrowser = std::move(test); }

    TakewordHost* host() const { return m_host; }

signals:
    // Emitted by the OCR route when a stage starts (true) and ends (false).
    void ocrBusyChanged(bool busy);

private:
    TakewordHost* m_host;
    NowFunction m_now;
    std::function<bool()> m_isBrowser;
    bool m_readInFlight = false;
};
