#pragma once
#include "account/sessionflow.h"
#include "core/clock.h"
#include "capture/ocr/ocrroute.h"
#include "capture/takewordhost.h"
#include "lexicon/wordentry.h"

#include <QFuture>
#include <QMainWindow>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

#include "lexicon/dictionaryprovider.h"
class HotkeyManager;
class OcrEngine;
class PopupWindow;
class QSystemTrayIcon;
class QTimer;
class SystemTray;
class TakewordCoordinator;
class UsageStats;
class WordbookManager;

// The hub: never shown in normal use, it owns the capture objects, the card,
// the tray and the hot key, and turns a captured word into a lookup and a card.
class MainWindow : public QMainWindow, public TakewordHost, public OcrRouteHost, public SessionHost
{
    Q_OBJECT
public:
    // Replaceable pointer and clock, so the hide rule and the repeat block can
    // be driven exactly in tests.
    struct Environment
    {
        std::function<QPoint()> cursorPos;
        NowFunction now = systemNowMs;
        static Environment system();
    };

    explicit MainWindow(Environment env = Environment::system());
    ~MainWindow() override;

    void setProvider(DictionaryProvider* provider);
    void setWordbook(WordbookManager* wordbook) { m_wordbook = wordbook; }
    void setTakewordEnabled(bool enabled) override;
    QSystemTrayIcon* trayIcon() const;

    void lookupAndShow(const QString& word, const QPoint& pos, bool fromOcr, const QRect& wordRect,
                       std::function<void()> afterShow) override;
    void showResult(const InflectionInfo& info, const QPoint& cursor, const QRect& wordRect,
                    std::function<void()> afterShow);
    // What the card is given for a result: acronyms in capitals, the captured
    // form kept, and a headword other than the captured word as its base form.
    static InflectionInfo shownInflection(const InflectionInfo& info, const QString& lower, bool acronym,
                                          const QString& upper);
    // One run of the rule that hides the card once the pointer has left it.
    void checkHide();
    // "speakInterval" from the settings in ms (default 2 s).
    static int speakIntervalMs();

    PopupWindow* popup() const { return m_popup.get(); }
    SystemTray* tray() const { return m_tray; }
    UsageStats* usageStats() const { return m_usageStats; }
    TakewordCoordinator* coordinator() const { return m_coordinator.get(); }
    QString currentWord() const { return m_currentWord; }
    QRect wordRect() const { return m_wordRect; }

    // TakewordHost
    QObject* hostObject() override { return this; }
    DictionaryProvider* provider() const override { return m_provider; }
    bool setProviderHumanConf(double confidence) override;
    MouseHook* mouseHook() const override { return m_mouseHook; }
    std::shared_ptr<TextExtractor> textExtractor() const override { return m_textExtractor; }
    CaptureStabilizer* stabilizer() const override { return m_stabilizer; }
    bool takewordEnabled() const override { return m_takewordEnabled; }
    bool challengeDialogOpen() const override { return false; }
    QSize popupSize() const override;
    void movePopup(const QPoint& topLeft) override;
    bool popupVisible() const override;
    quint64 hubWindowId() const override;
    XPlatformTakeword* alternateCapture() override;
    std::optional<OcrItem> ocrCacheUsable(const QPoint& pos) override;
    void ocrPopupRun(const QString& word, const QRect& rect, bool alternateRoute) override;
    void ocrStartWindowCapture(const QPoint& pos) override;

    // OcrRouteHost
    OcrRouteState& ocrState() override;
    OcrEngine* ocrEngine() override { return m_ocrEngine.get(); }
    QString lastShownWord() const override;
    qint64 repeatBlockedUntil() const override;
    QPoint cursorPos() const override { return m_env.cursorPos(); }
    bool browserForeground() const override;
    QRect windowRectAt(const QPoint& pos) const override;
    void lookupAndShow(const QString& word, const QPoint& pos, bool fromOcr, const QRect& wordRect) override;
    void alternateLookupAndShow(const QString& word, const QPoint& pos, bool fromOcr, const QRect& wordRect) override;
    OcrRoute* ocrRoute() const { return m_ocrRoute; }
    // The background loading of the OCR models started at construction.
    QFuture<void> ocrLoading() const { return m_ocrLoading; }

    // SessionHost
    QWidget* sessionWindow() override { return this; }
    void hideMainWindow() override { hide(); }
    void showTrayMessage(const QString& title, const QString& text, int msecs) override;
    void addSessionAction(QAction* action) override;

public slots:
    void onWordCaptureRequested(const QPoint& globalPos);
    void onHotkeyF2();
    void onToggleTakeword();
    void onLearningProgress(const QString& firstUseDate, int totalLookups);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void onResult(const InflectionInfo& info, const QString& lower, bool acronym, const QString& upper,
                  const QRect& wordRect, const std::function<void()>& afterShow);
    void hidePopup();
    void loadOcrModels();

    Environment m_env;
    WordbookManager* m_wordbook = nullptr;
    MouseHook* m_mouseHook = nullptr;
    std::shared_ptr<TextExtractor> m_textExtractor;
    std::unique_ptr<OcrEngine> m_ocrEngine;
    QFuture<void> m_ocrLoading;
    OcrRoute* m_ocrRoute = nullptr;
    std::unique_ptr<PopupWindow> m_popup;
    HotkeyManager* m_hotkey = nullptr;
    SystemTray* m_tray = nullptr;
    XPlatformTakeword* m_alternateCapture = nullptr;
    std::unique_ptr<TakewordCoordinator> m_coordinator;
    bool m_takewordEnabled = true;
    QString m_currentWord;
    QRect m_wordRect;
    QTimer* m_hideCheckTimer = nullptr;
    QPointer<DictionaryProvider> m_provider;
    CaptureStabilizer* m_stabilizer = nullptr;
    UsageStats* m_usageStats = nullptr;
};
