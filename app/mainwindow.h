#pragma once
#include "account/sessionflow.h"
#include "capture/capturesession.h"
#include "capture/cardpresenter.h"
#include "lexicon/dictionaryprovider.h"
#include "lexicon/wordentry.h"

#include <QFuture>
#include <QMainWindow>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

class AudioEngine;
class CaptureStabilizer;
class HotkeyManager;
class PopupWindow;
class QSystemTrayIcon;
class QTimer;
class SettingsDialog;
class SystemTray;
class UsageStats;
class WordbookManager;
class WordbookPanel;

namespace ui {
class ChallengeController;
}

// The hub: never shown in normal use, it owns the capture session, the card,
// the tray and the hot key, and turns a captured word into a lookup and a card.
class MainWindow : public QMainWindow, public capture::CardPresenter, public SessionHost {
    Q_OBJECT
public:
    // Replaceable pointer and clock, shared with the capture, so the hide rule
    // and the repeat block can be driven exactly in tests.
    using Environment = capture::Environment;

    explicit MainWindow(Environment env = Environment::system());
    ~MainWindow() override;

    void setProvider(DictionaryProvider* provider);
    void setWordbook(WordbookManager* wordbook) { m_wordbook = wordbook; }
    void setAudioEngine(AudioEngine* audio) { m_audio = audio; }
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
    // Puts the stored preferences in force: the dwell before a capture and
    // whether the card stays above other windows. Run at construction and
    // after each save of the settings dialog.
    void applyPreferences();

    PopupWindow* popup() const { return m_popup.get(); }
    SystemTray* tray() const { return m_tray; }
    UsageStats* usageStats() const { return m_usageStats; }
    AudioEngine* audioEngine() const { return m_audio; }
    // Null until first opened from the tray.
    SettingsDialog* settingsDialog() const { return m_settingsDialog; }
    WordbookPanel* wordbookPanel() const { return m_wordbookPanel; }
    ui::ChallengeController* challengeController() const { return m_challenges; }
    capture::CaptureSession* captureSession() const { return m_capture.get(); }
    CaptureStabilizer* stabilizer() const { return &m_capture->stabilizer(); }
    DictionaryProvider* provider() const { return m_provider; }
    QString currentWord() const { return m_currentWord; }
    QRect wordRect() const { return m_wordRect; }
    // The background loading of the OCR models started at construction.
    QFuture<void> ocrLoading() const { return m_capture->ocrLoading(); }

    // capture::CardPresenter
    QSize popupSize() const override;
    bool popupVisible() const override;
    void movePopup(const QPoint& topLeft) override;
    quint64 ownWindowId() const override;
    QList<quint64> ownWindowIds() const override;
    bool ownNotificationShowing() const override;
    bool takewordEnabled() const override { return m_takewordEnabled; }
    bool challengeDialogOpen() const override;
    bool hasProvider() const override { return m_provider; }
    bool setProviderHumanConf(double confidence) override;

    // SessionHost
    QWidget* sessionWindow() override { return this; }
    void hideMainWindow() override { hide(); }
    void showTrayMessage(const QString& title, const QString& text, int msecs) override;
    void addSessionAction(QAction* action) override;

public slots:
    void onHotkeyF2();
    void onToggleTakeword();
    void onLearningProgress(const QString& firstUseDate, int totalLookups);
    void onShowSettings();
    void onShowWordbook();
    void onMathChallenge(const QString& question);
    void onSliderChallenge(int targetX, int tolerance, const QString& pendingWord);
    void onPowChallenge(const QString& nonce, int difficulty);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void onResult(const InflectionInfo& info, const QString& lower, bool acronym, const QString& upper,
                  const QRect& wordRect, const std::function<void()>& afterShow);
    void onSettingsSaved();
    void onStarClicked(const QString& word);
    void pronounceCurrentWord();

    Environment m_env;
    WordbookManager* m_wordbook = nullptr;
    AudioEngine* m_audio = nullptr;
    std::unique_ptr<capture::CaptureSession> m_capture;
    std::unique_ptr<PopupWindow> m_popup;
    HotkeyManager* m_hotkey = nullptr;
    SystemTray* m_tray = nullptr;
    SettingsDialog* m_settingsDialog = nullptr;
    WordbookPanel* m_wordbookPanel = nullptr;
    bool m_takewordEnabled = true;
    QString m_currentWord;
    // What the card shows, kept with a star so the wordbook can list it.
    WordEntry m_currentEntry;
    QRect m_wordRect;
    QTimer* m_hideCheckTimer = nullptr;
    QPointer<DictionaryProvider> m_provider;
    UsageStats* m_usageStats = nullptr;
    ui::ChallengeController* m_challenges = nullptr;
};
