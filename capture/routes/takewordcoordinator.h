#pragma once
#include <QObject>
#include <QPoint>
#include <QString>

namespace capture {
class RouteContext;
}

// The accessibility route, where every capture request starts: browsers in
// front go to XPlatformTakeword; all other requests read the text at the
// point on the thread pool (TextExtractor) and show a word of 3+ characters,
// or go on to the OCR route. Has no parent; the capture session owns it.
class TakewordCoordinator : public QObject {
    Q_OBJECT
public:
    explicit TakewordCoordinator(capture::RouteContext* context, QObject* parent = nullptr);

    // Entry point of a capture request (GUI thread).
    void handleCapture(const QPoint& pos);
    // Continues a request with the text read at `pos`.
    void handleExtracted(const QString& text, const QPoint& pos);

signals:
    // Emitted by the OCR route when a stage starts (true) and ends (false).
    void ocrBusyChanged(bool busy);

private:
    capture::RouteContext* m_context;
    bool m_readInFlight = false;
};
