#pragma once
// A hub and a desktop the capture routes can be driven against exactly: the
// hub records what the routes ask of it, as readable lines, and the desktop
// shows one word under every point and notes which thread asked for it.
#include "capture/capturestabilizer.h"
#include "capture/mousehook.h"
#include "capture/takewordhost.h"
#include "capture/textextractor.h"
#include "capture/xplatformtakeword.h"
#include "lexicon/dictionaryprovider.h"

#include <QMutex>
#include <QWaitCondition>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>

namespace capturetest {

inline QString fmt(const QPoint& p)
{
    return QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y());
}

inline QString fmt(const QRect& r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

class Provider : public DictionaryProvider
{
public:
    void lookup(const QString&, LookupCallback) override {}
    bool isReady() const override { return true; }
};

// Every point shows `word` as the text element's word range; an empty word
// means nothing readable at all.
class WordSource : public TextSource
{
public:
    explicit WordSource(const QString& w = QString()) : m_word(w) {}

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

// The hub: everything the routes call is written to `calls`. Shows run the
// after-show step at once, as the hub does once the card is up.
class Host : public QObject, public TakewordHost
{
public:
    Host() : source(std::make_shared<WordSource>()), extractor(std::make_shared<TextExtractor>(source)) {}

    std::shared_ptr<WordSource> source;
    std::shared_ptr<TextExtractor> extractor;
    CaptureStabilizer stable{this};
    Provider dictionary;
    bool hasProvider = true;
    bool providerTakesHumanConf = true;
    MouseHook* hook = nullptr;
    bool enabled = true;
    bool challengeOpen = false;
    QSize cardSize{300, 200};
    quint64 ownWindow = 0;
    std::optional<OcrItem> cached;
    XPlatformTakeword* alternate = nullptr;
    int alternateCreated = 0;
    QStringList calls;

    QObject* hostObject() override { return this; }
    DictionaryProvider* provider() const override
    {
        return hasProvider ? const_cast<Provider*>(&dictionary) : nullptr;
    }
    bool setProviderHumanConf(double confidence) override
    {
        calls << QStringLiteral("setProviderHumanConf %1").arg(confidence, 0, 'f', 3);
        return providerTakesHumanConf;
    }
    MouseHook* mouseHook() const override { return hook; }
    std::shared_ptr<TextExtractor> textExtractor() const override { return extractor; }
    CaptureStabilizer* stabilizer() const override { return const_cast<CaptureStabilizer*>(&stable); }
    bool takewordEnabled() const override { return enabled; }
    bool challengeDialogOpen() const override { return challengeOpen; }
    void lookupAndShow(const QString& word, const QPoint& pos, bool fromOcr, const QRect& wordRect,
                       std::function<void()> afterShow) override
    {
        calls << QStringLiteral("lookupAndShow %1 %2 ocr=%3 rect=%4 cb=%5")
                     .arg(word, fmt(pos))
                     .arg(fromOcr ? 1 : 0)
                     .arg(fmt(wordRect))
                     .arg(afterShow ? 1 : 0);
        if (afterShow)
            afterShow();
    }
    QSize popupSize() const override { return cardSize; }
    void movePopup(const QPoint& topLeft) override { calls << QStringLiteral("movePopup %1").arg(fmt(topLeft)); }
    bool popupVisible() const override { return false; }
    quint64 hubWindowId() const override { return ownWindow; }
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
