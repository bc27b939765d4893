/*
 * Hidden hub window of the tray application: it wires the capture session, popup card, tray, F2
 * hot key, usage statistics and challenge controller together and serves main as the session
 * flow's host. A lookup goes from lookupAndShow through the provider's callback to onResult,
 * shownInflection and showResult, which fills the card, records the shown word, may pronounce it
 * and starts a 250 ms timer; checkHide then closes the card once the cursor leaves it, its
 * 30-pixel margin and the word's rectangle. The card's word and entry are kept for the star and
 * for pronunciation and cleared when checkHide closes the card. Lookups run only after
 * setProvider; the wordbook and audio engine are checked for null at each use.
 */
#include "app/mainwindow.h"

#include "app/autostart.h"
#include "app/hotkeymanager.h"
#include "app/systemtray.h"
#include "app/usagestats.h"
#include "capture/capturestabilizer.h"
#include "capture/mousehook.h"
#include "capture/rules/wordrules.h"
#include "core/preferences.h"
#include "core/takewordlog.h"
#include "core/thememanager.h"
#include "lexicon/dictionaryprovider.h"
#include "lexicon/remotedictclient.h"
#include "lexicon/remotedictionaryprovider.h"
#include "lexicon/wordbookmanager.h"
#include "ui/card/popupwindow.h"
#include "ui/challenge/challengecontroller.h"
#include "ui/settingsdialog.h"
#include "ui/speech/audioengine.h"
#include "ui/wordbookpanel.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

namespace {

const QString kDisplayName = QStringLiteral("LumoGlyphen·Verbix");

// Log lines show each flag as 1 or 0 to stay short.
QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

MainWindow::MainWindow(Environment env)
    : QMainWindow(nullptr)
    , m_env(std::move(env))
{
    setWindowTitle(kDisplayName);
    resize(400, 600);

    m_capture = std::make_unique<capture::CaptureSession>(this, m_env);

    // The card has no parent; this window owns it, and the destructor hides it before releasing
    // it.
    m_popup = std::make_unique<PopupWindow>();
    m_hotkey = new HotkeyManager(this);

    m_tray = new SystemTray(this);
    // The tray starts with the current take-word state.
    m_tray->create(m_takewordEnabled);
    connect(m_tray, &SystemTray::toggleTakewordRequested, this, &MainWindow::onToggleTakeword);
    connect(m_tray, &SystemTray::showPanelRequested, this, &QWidget::show);
    connect(m_tray, &SystemTray::settingsRequested, this, &MainWindow::onShowSettings);
    connect(m_tray, &SystemTray::wordbookRequested, this, &MainWindow::onShowWordbook);
    // Besides main's own quit handling, the tray's quit also ends the event loop directly.
    connect(m_tray, &SystemTray::quitRequested, qApp, &QCoreApplication::quit);
    connect(m_tray, &SystemTray::trayDoubleClicked, this, [this] {
        show();
        activateWindow();
    });

    // The result is not checked: a failure is logged inside, and take-word can still be switched
    // from the tray.
    m_hotkey->registerHotkey(Qt::Key_F2, Qt::NoModifier);
    connect(m_hotkey, &HotkeyManager::hotkeyPressed, this, &MainWindow::onHotkeyF2);

    m_usageStats = new UsageStats(this);
    m_usageStats->load();

    // A word blocked by a challenge comes back without a box of its own: only
    // the card keeps it open.
    m_challenges = new ui::ChallengeController(
        this, [this](const QString& word) { lookupAndShow(word, m_env.cursorPos(), false, QRect(), nullptr); },
        [this](const QString& text) { showTrayMessage(QStringLiteral("安全验证"), text, 1500); });

    connect(m_popup.get(), &PopupWindow::wordbookToggled, this, &MainWindow::onStarClicked);
    // Muting stops the current speech; unmuting speaks the card's word again.
    connect(m_popup.get(), &PopupWindow::audioToggled, this, [this](bool muted) {
        if (!m_audio)
            return;
        if (muted)
            m_audio->stop();
        else
            pronounceCurrentWord();
    });
    capture::CaptureSession* session = m_capture.get();
    // The capture session learns whether a card is on screen.
    connect(m_popup.get(), &PopupWindow::popupShown, session, [session] { session->setCardShown(true); });
    connect(m_popup.get(), &PopupWindow::popupHidden, session, [session] { session->setCardShown(false); });
    // However the card goes, its word is no longer spoken.
    connect(m_popup.get(), &PopupWindow::popupHidden, this, [this] {
        if (m_audio)
            m_audio->stop();
    });
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, m_popup.get(), &PopupWindow::refreshTheme);

    m_hideCheckTimer = new QTimer(this);
    connect(m_hideCheckTimer, &QTimer::timeout, this, &MainWindow::checkHide);

    // Needs the popup built above, since it reads and changes the card's window flags.
    applyPreferences();
    setVisible(false);
    qDebug() << "MainWindow: initialized";
}

MainWindow::~MainWindow()
{
    m_popup->hide();
    // Waits for the model loading and the OCR stages still running.
    m_capture.reset();
    m_popup.reset();
}

void MainWindow::setProvider(DictionaryProvider* provider)
{
    // Setting the same provider again would otherwise connect its signals a second time.
    if (provider == m_provider)
        return;
    // The old provider's challenges no longer reach this window.
    if (m_provider) {
        disconnect(m_provider, &DictionaryProvider::mathChallengeRequired, this, &MainWindow::onMathChallenge);
        disconnect(m_provider, &DictionaryProvider::sliderChallengeRequired, this, &MainWindow::onSliderChallenge);
        disconnect(m_provider, &DictionaryProvider::powChallengeRequired, this, &MainWindow::onPowChallenge);
    }
    m_provider = provider;
    // The controller is told even when the provider is cleared.
    m_challenges->setProvider(provider);
    if (!provider)
        return;
    connect(provider, &DictionaryProvider::mathChallengeRequired, this, &MainWindow::onMathChallenge);
    connect(provider, &DictionaryProvider::sliderChallengeRequired, this, &MainWindow::onSliderChallenge);
    connect(provider, &DictionaryProvider::powChallengeRequired, this, &MainWindow::onPowChallenge);
}

bool MainWindow::challengeDialogOpen() const
{
    return m_challenges && m_challenges->isDialogOpen();
}

void MainWindow::onMathChallenge(const QString& question)
{
    m_challenges->handleMath(question);
}

void MainWindow::onSliderChallenge(int targetX, int tolerance, const QString& pendingWord)
{
    m_challenges->handleSlider(targetX, tolerance, pendingWord);
}

void MainWindow::onPowChallenge(const QString& nonce, int difficulty)
{
    m_challenges->handlePow(nonce, difficulty);
}

bool MainWindow::setProviderHumanConf(double confidence)
{
    // Only the remote provider takes a confidence; any other provider, or none, gives false.
    auto* remote = qobject_cast<RemoteDictionaryProvider*>(m_provider.data());
    if (!remote)
        return false;
    remote->setHumanConf(confidence);
    return true;
}

void MainWindow::setTakewordEnabled(bool enabled)
{
    m_takewordEnabled = enabled;
    // Capture and the tray's menu state are kept in step with the flag.
    m_capture->setCaptureEnabled(enabled);
    if (m_tray)
        m_tray->setTakewordState(enabled);
}

QSystemTrayIcon* MainWindow::trayIcon() const
{
    return m_tray ? m_tray->icon() : nullptr;
}

void MainWindow::onHotkeyF2()
{
    onToggleTakeword();
}

void MainWindow::onToggleTakeword()
{
    setTakewordEnabled(!m_takewordEnabled);
    // Switching off also closes the card and silences it.
    if (!m_takewordEnabled) {
        m_popup->hide();
        if (m_audio)
            m_audio->stop();
    }
    const bool on = m_takewordEnabled;
    // The state is captured by value, so each message reports the state of its own toggle even if
    // F2 is pressed again within 100 ms.
    QTimer::singleShot(100, this, [this, on] {
        showTrayMessage(QStringLiteral("取词开关"),
                        QStringLiteral("取词已") + (on ? QStringLiteral("开") : QStringLiteral("关")), 1500);
    });
}

void MainWindow::onLearningProgress(const QString& firstUseDate, int totalLookups)
{
    m_usageStats->updateFromServer(firstUseDate, totalLookups);
}

void MainWindow::lookupAndShow(const QString& word, const QPoint& pos, bool fromOcr, const QRect& wordRect,
                               std::function<void()> afterShow)
{
    // The card is placed at the cursor read when the result arrives, not at this position.
    Q_UNUSED(pos);
    Q_UNUSED(fromOcr);
    const QString trimmed = word.trimmed();
    // Words shorter than capture::kMinWordLength after trimming, and every word while no provider
    // is set, are dropped.
    if (!m_provider || trimmed.size() < capture::kMinWordLength)
        return;
    const QString lower = trimmed.toLower();
    const QString upper = trimmed.toUpper();
    const bool acronym = isAcronym(trimmed);
    QPointer<MainWindow> self(this);
    // The provider gets the word as given, while the case forms come from the trimmed text; the
    // QPointer makes a result that arrives after the window is gone do nothing.
    m_provider->lookup(word, [self, lower, acronym, upper, wordRect, afterShow](const InflectionInfo& info) {
        if (self)
            self->onResult(info, lower, acronym, upper, wordRect, afterShow);
    });
}

void MainWindow::onResult(const InflectionInfo& info, const QString& lower, bool acronym, const QString& upper,
                          const QRect& wordRect, const std::function<void()>& afterShow)
{
    // A result without a valid entry is logged and leaves the card as it is.
    if (!info.entry.isValid()) {
        TakewordLog::write(QStringLiteral("lookup:result-invalid"),
                           QStringLiteral("word='%1' (no valid entry returned)").arg(lower));
        return;
    }
    TakewordLog::write(QStringLiteral("lookup:shown"), QStringLiteral("word='%1' defValid ok").arg(lower));
    showResult(shownInflection(info, lower, acronym, upper), m_env.cursorPos(), wordRect, afterShow);
}

InflectionInfo MainWindow::shownInflection(const InflectionInfo& info, const QString& lower, bool acronym,
                                           const QString& upper)
{
    InflectionInfo shown = info;
    // A word judged an acronym is shown in upper case.
    if (acronym) {
        shown.entry.word = upper;
        shown.originalWord = upper;
    }
    // Without an original form from the server, the looked-up word in lower case is shown as such.
    if (shown.originalWord.isEmpty())
        shown.originalWord = lower;
    // Example: looking up "running" returns the entry "run"; the two differ even ignoring case, so
    // "run" becomes the base form and the result is marked inflected.
    if (!info.entry.word.isEmpty() && info.entry.word.compare(lower, Qt::CaseInsensitive) != 0) {
        shown.baseForm = info.entry.word;
        shown.inflected = true;
    }
    return shown;
}

void MainWindow::showResult(const InflectionInfo& info, const QPoint& cursor, const QRect& wordRect,
                            std::function<void()> afterShow)
{
    m_wordRect = wordRect;
    const QString& headword = info.entry.word;
    // The word rectangle is updated before this check, so a repeat of the card's word only widens
    // where the card may stay, without logging, counting or speaking again.
    if (m_popup->isVisible() && headword.compare(m_currentWord, Qt::CaseInsensitive) == 0)
        return;
    m_currentWord = headword;
    m_currentEntry = info.entry;
    // The stabilizer learns which word is on screen and when.
    m_capture->stabilizer().recordShown(headword, m_env.now());
    // Without a wordbook the star shows as off.
    const bool bookmarked = m_wordbook && m_wordbook->isBookmarked(headword);
    const WordEntry& e = info.entry;
    TakewordLog::write(QStringLiteral("popup:examTags"),
                       QStringLiteral("word=%1 zhk=%2 gk=%3 gkp=%4 sij=%5 lj=%6 yan=%7 ielts=%8 toefl=%9")
                           .arg(headword, flag(e.exZhongkao), flag(e.exGaokao), flag(e.exGaokaoPlus), flag(e.exSij),
                                flag(e.exLiuji), flag(e.exYanjiu), flag(e.exIelts), flag(e.exToefl)));
    m_popup->showWord(info, bookmarked, cursor);
    // Runs only after the card is shown, and not when the repeat check above returned early.
    if (afterShow)
        afterShow();
    m_usageStats->ensureFirstUse();
    m_usageStats->recordLookup();
    // The preference is read again on each show, so a change takes effect at the next card.
    if (m_audio && !m_popup->isMuted() && core::loadPreferences().autoPronounce)
        pronounceCurrentWord();
    // Starting restarts a running timer, so the first check comes 250 ms after the newest card.
    m_hideCheckTimer->start(250);
}

int MainWindow::speakIntervalMs()
{
    return core::speakIntervalMs();
}

void MainWindow::pronounceCurrentWord()
{
    // Nothing is spoken when no card word is held.
    if (m_audio && !m_currentWord.isEmpty())
        m_audio->play(m_currentWord, speakIntervalMs());
}

void MainWindow::applyPreferences()
{
    const core::Preferences preferences = core::loadPreferences();
    // The dwell delay applies only when capture has a mouse hook.
    if (MouseHook* trigger = m_capture->mouseHook())
        trigger->dwellMs = preferences.captureDelayMs;
    // The flags are changed only when they differ from the setting, so saving other preferences
    // leaves the card alone.
    const bool onTop = m_popup->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (onTop != preferences.alwaysOnTop) {
        // Changing a window's flags hides it; a card on screen stays there.
        const bool visible = m_popup->isVisible();
        m_popup->setWindowFlag(Qt::WindowStaysOnTopHint, preferences.alwaysOnTop);
        if (visible)
            m_popup->show();
    }
}

void MainWindow::onShowSettings()
{
    // The dialog is built once and kept; the accepted connection is therefore made only once.
    if (!m_settingsDialog) {
        m_settingsDialog = new SettingsDialog(this);
        connect(m_settingsDialog, &QDialog::accepted, this, &MainWindow::onSettingsSaved);
    }
    m_settingsDialog->show();
    m_settingsDialog->raise();
    m_settingsDialog->activateWindow();
}

void MainWindow::onSettingsSaved()
{
    applyPreferences();
    const core::Preferences preferences = core::loadPreferences();
    QStringList notices;
    // When the old settings file could not be read and was saved aside, the user is told where it
    // went.
    if (!m_settingsDialog->lastSave().backupPath.isEmpty())
        notices << QStringLiteral("原设置文件无法读取，已另存为 ") + m_settingsDialog->lastSave().backupPath;
    // Only a difference from the disk is acted on; a foreign entry is reported, never replaced.
    if (preferences.startWithSystem != app::autostartEntryIsOurs()) {
        // Example: with the setting on and no entry, the entry is written; with it off and a
        // foreign entry present, nothing differs and nothing is done; with it on and a foreign
        // entry present, the refusal text is reported.
        const QString failed
            = app::setStartWithSystem(preferences.startWithSystem, QCoreApplication::applicationFilePath());
        if (!failed.isEmpty())
            notices << failed;
    }
    for (const QString& notice : notices)
        qWarning().noquote() << "MainWindow:" << notice;
    // All notices go out as one 6 s tray message.
    if (!notices.isEmpty())
        showTrayMessage(QStringLiteral("设置"), notices.join(QLatin1Char('\n')), 6000);
}

void MainWindow::onShowWordbook()
{
    // The panel is built once with the wordbook held at that moment.
    if (!m_wordbookPanel)
        m_wordbookPanel = new WordbookPanel(m_wordbook, this);
    m_wordbookPanel->show();
    m_wordbookPanel->raise();
    m_wordbookPanel->activateWindow();
}

void MainWindow::onStarClicked(const QString& word)
{
    if (!m_wordbook)
        return;
    // The card's own word: its entry goes with the star.
    const bool shown = word.compare(m_currentWord, Qt::CaseInsensitive) == 0;
    // Any other word is starred with an empty entry.
    m_wordbook->toggleBookmark(word, shown ? m_currentEntry : WordEntry());
    // The star is set from the wordbook's state after the toggle.
    m_popup->setBookmarked(m_wordbook->isBookmarked(word));
}

void MainWindow::checkHide()
{
    // A card closed elsewhere stops the timer here.
    if (!m_popup->isVisible()) {
        m_hideCheckTimer->stop();
        return;
    }
    const QPoint cursor = m_env.cursorPos();
    const QRect geometry = m_popup->geometry();
    // QRect::contains includes the edges; right()/bottom() are the last pixels.
    const bool inPopup = geometry.contains(cursor);
    // Example: a card at (100,100) of 200x300 has last pixels at 299 and 399, so the margin
    // reaches from (70,70) to (329,429) and a cursor at (320,200) keeps the card.
    const bool nearPopup = geometry.adjusted(-30, -30, 30, 30).contains(cursor);
    // An empty rectangle, as a retried challenge word has, never keeps the card.
    const bool inWordRect = m_wordRect.isValid() && m_wordRect.contains(cursor);
    if (inPopup || nearPopup || inWordRect)
        return;
    TakewordLog::write(QStringLiteral("popup:hide"),
                       QStringLiteral("inPopup=%1 nearPopup=%2 inWordRect=%3 wordRect=(%4,%5 %6x%7) cursor=(%8,%9)")
                           .arg(flag(inPopup), flag(nearPopup), flag(inWordRect), QString::number(m_wordRect.x()),
                                QString::number(m_wordRect.y()), QString::number(m_wordRect.width()),
                                QString::number(m_wordRect.height()), QString::number(cursor.x()),
                                QString::number(cursor.y())));
    m_popup->hide();
    m_hideCheckTimer->stop();
    if (m_audio)
        m_audio->stop();
    // Clearing the word lets the same word show again at once and leaves nothing to pronounce or
    // star.
    m_currentWord.clear();
    m_currentEntry = WordEntry();
    m_wordRect = QRect();
}

QSize MainWindow::popupSize() const
{
    return m_popup->size();
}

bool MainWindow::popupVisible() const
{
    return m_popup->isVisible();
}

void MainWindow::movePopup(const QPoint& topLeft)
{
    m_popup->move(topLeft);
}

quint64 MainWindow::ownWindowId() const
{
    // winId() would create a native window, so an uncreated one gives 0 instead.
    return testAttribute(Qt::WA_WState_Created) ? quint64(winId()) : 0;
}

QList<quint64> MainWindow::ownWindowIds() const
{
    // Every window of the process on screen: the card, dialogs, menus, and
    // the balloon Qt draws itself where no notification service shows it.
    QList<quint64> ids;
    for (const QWindow* window : QGuiApplication::topLevelWindows()) {
        // Windows without a platform window are skipped, since asking them for an id would create
        // one.
        if (window->isVisible() && window->handle())
            ids << quint64(window->winId());
    }
    return ids;
}

bool MainWindow::ownNotificationShowing() const
{
    return m_tray && m_tray->messageMayBeShowing();
}

void MainWindow::showTrayMessage(const QString& title, const QString& text, int msecs)
{
    if (m_tray)
        m_tray->showMessage(title, text, msecs);
}

void MainWindow::addSessionAction(QAction* action)
{
    m_tray->insertAction(action);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // With a visible tray icon, closing only hides the panel, which the tray can show again;
    // without one the close goes ahead.
    if (trayIcon() && trayIcon()->isVisible()) {
        hide();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
