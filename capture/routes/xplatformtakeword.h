#pragma once
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

namespace capture {
class RouteContext;
}

// The capture route taken when a web browser is in front: the text at the
// point is read synchronously, and the card is placed against the word's box
// (below it, or above when there is no room). Child of the capture session,
// created on the first browser capture.
class XPlatformTakeword : public QObject {
    Q_OBJECT
public:
    explicit XPlatformTakeword(capture::RouteContext* context, QObject* parent = nullptr);

    // The route for one capture point.
    void capture(const QPoint& pos);

    // The presenter's lookupAndShow with the card placed against `rect` once
    // shown.
    void lookupAndShow(const QString& word, const QPoint& pos, bool fromOcr, const QRect& rect);

    // Top-left of a card of `popup` size against `wordRect` inside `available`.
    static QPoint placeAgainst(const QRect& wordRect, const QSize& popup, const QRect& available);

private:
    capture::RouteContext* m_context;
};
