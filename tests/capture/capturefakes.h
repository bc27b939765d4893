#pragma once
// A presenter, a session and a desktop the capture routes can be driven
// against exactly: the presenter and session record what the routes ask of
// them, as readable lines, and the desktop shows one word under every point
// and notes which thread asked for it.
#include "capture/capturestabilizer.h"
#include "capture/cardpresenter.h"
#include "capture/mousehook.h"
#include "capture/routes/routecontext.h"
#include "capture/routes/xplatformtakeword.h"
#include "capture/textextractor.h"
#include "core/clock.h"

#include <QCursor>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

namespace capturetest {

inline QString fmt(const QPoint& p)
{
    return QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y());
}

inline QString fmt(const QRect& r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Every point shows `word` as the text element's word range; an empty word
// means nothing readable at all.
class WordSource : public TextSource {
public:
    explicit WordSource(const QString& w = QString())
        : m_word(w)
    {
    }

    void setWord(const QString& w)
    {
        QMutexLocker lock(&m_mutex);
        m_word = w;
    }
    // The threads that asked for the element at a point, in order.
    QList<QThread*> readers() const
    {
        QMutexLocker lock(&m_mutex);
        return m_readers;
    }

    // While held, reads wait, as on an application that is slow to answer.
    void hold(bool held)
    {
        QMutexLocker lock(&m_mutex);
        m_held = held;
        if (!held)
            m_released.wakeAll();
    }

    platform::AccessibleElement elementAt(const QPoint& pos) override
    {
        QMutexLocker lock(&m_mutex);
        m_readers << QThread::currentThread();
        while (m_held)
            m_released.wait(&m_mutex);
        platform::AccessibleElement e;
        if (m_word.isEmpty()) {
            e.status = platform::kA11yUnavailable;
            return e;
        }
        e.status = 0;
        e.offscreen = false;
        e.invisible = false;
        e.bounds = {pos.x() - 200, pos.y() - 100, 400, 200};
        e.contentElement = true;
        e.controlElement = true;
        e.hasText = true;
        e.wordRead = true;
        e.wordText = m_word.toStdString();
        e.wordRects = {{pos.x() - 10, pos.y() - 6, 20, 12}};
        return e;
    }
    platform::AccessibleWord documentWordAt(platform::WindowId, const QPoint&) override { return {}; }
    platform::WindowId windowAt(const QPoint&) override { return 0; }
    platform::WindowId foregroundWindow() override { return 0; }
    platform::WindowId parentWindow(platform::WindowId) override { return 0; }
    bool windowVisible(platform::WindowId) override { return false; }
    bool windowRect(platform::WindowId, QRect*) override { return false; }
    QString windowText(platform::WindowId) override { return {}; }
    QString windowClassName(platform::WindowId) override { return {}; }

private:
    mutable QMutex m_mutex;
    QWaitCondition m_released;
    bool m_held = false;
    QString m_word;
    QList<QThread*> m_readers;
};

// One lookup the presenter was asked for; only the browser route's show
// places the card afterwards (`alternate`).
struct Lookup {
    QString word;
    QPoint pos;
    bool fromOcr = false;
    QRect rect;
    bool alternate = false;
};

// The presenter and the session around the routes: everything the routes
// call is written to `calls` (and shows to `lookups`). Shows run the
// after-show step at once, as the presenter does once the card is up.
class Host : public QObject, public capture::CardPresenter, public capture::RouteContext {
public:
    Host()
        : source(std::make_shared<WordSource>())
        , extractor(std::make_shared<TextExtractor>(source))
    {
    }

    std::shared_ptr<WordSource> source;
    std::shared_ptr<TextExtractor> extractor;
    CaptureStabilizer stable {this};
    OcrEngine* engine = nullptr;
    bool hasDictionary = true;
    bool providerTakesHumanConf = true;
    MouseHook* hook = nullptr;
    bool enabled = true;
    bool challengeOpen = false;
    QSize cardSize {300, 200};
    bool cardVisible = false;
    quint64 ownWindow = 0;
    bool notificationShowing = false;
    // The real pointer unless set.
    std::optional<QPoint> cursor;
    NowFunction clock = systemNowMs;
    std::function<bool()> browserTest = [] { return false; };
    QRect window;
    std::optional<OcrItem> cached;
    XPlatformTakeword* alternate = nullptr;
    int alternateCreated = 0;
    QStringList calls;
    QList<Lookup> lookups;

    // capture::CardPresenter
    void lookupAndShow(const QString& word, const QPoint& pos, bool fromOcr, const QRect& wordRect,
                       std::function<void()> afterShow) override
    {
        calls << QStringLiteral("lookupAndShow %1 %2 ocr=%3 rect=%4 cb=%5")
                     .arg(word, fmt(pos))
                     .arg(fromOcr ? 1 : 0)
                     .arg(fmt(wordRect))
                     .arg(afterShow ? 1 : 0);
        lookups << Lookup {word, pos, fromOcr, wordRect, bool(afterShow)};
        if (afterShow)
            afterShow();
    }
    QSize popupSize() const override { return cardSize; }
    bool popupVisible() const override { return cardVisible; }
    void movePopup(const QPoint& topLeft) override { calls << QStringLiteral("movePopup %1").arg(fmt(topLeft)); }
    quint64 ownWindowId() const override { return ownWindow; }
    bool ownNotificationShowing() const override { return notificationShowing; }
    bool takewordEnabled() const override { return enabled; }
    bool challengeDialogOpen() const override { return challengeOpen; }
    bool hasProvider() const override { return hasDictionary; }
    bool setProviderHumanConf(double confidence) override
    {
        calls << QStringLiteral("setProviderHumanConf %1").arg(confidence, 0, 'f', 3);
        return providerTakesHumanConf;
    }

    // capture::RouteContext
    capture::CardPresenter& presenter() override { return *this; }
    CaptureStabilizer& stabilizer() override { return stable; }
    MouseHook* mouseHook() override { return hook; }
    std::shared_ptr<TextExtractor> textExtractor() override { return extractor; }
    OcrEngine* ocrEngine() override { return engine; }
    XPlatformTakeword* alternateCapture() override
    {
        if (!alternate) {
            alternate = new XPlatformTakeword(this, this);
            ++alternateCreated;
        }
        return alternate;
    }
    std::optional<OcrItem> ocrCacheUsable(const QPoint& pos) override
    {
        calls << QStringLiteral("ocrCacheUsable %1").arg(fmt(pos));
        return cached;
    }
    void ocrPopupRun(const QString& word, const QRect& rect, bool alternateRoute) override
    {
        calls << QStringLiteral("ocrPopupRun %1 %2 alt=%3").arg(word, fmt(rect)).arg(alternateRoute ? 1 : 0);
    }
    void ocrStartWindowCapture(const QPoint& pos) override
    {
        calls << QStringLiteral("ocrStartWindowCapture %1").arg(fmt(pos));
    }
    QPoint cursorPos() const override { return cursor ? *cursor : QCursor::pos(); }
    qint64 now() const override { return clock(); }
    bool browserForeground() const override { return browserTest(); }
    QRect windowRectAt(const QPoint&) const override { return window; }
};

// Only the capture routing's own lines, without the text extractor's trace.
inline QStringList captureLines(const QStringList& lines)
{
    QStringList out;
    for (const QString& line : lines)
        if (line.startsWith(QLatin1String("capture:")))
            out << line;
    return out;
}

} // namespace capturetest
