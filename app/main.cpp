// Entry point of Lumo10k: builds the long-lived objects in a fixed order,
// runs the event loop from the tray, and tears down in reverse.
#include "account/diaguploader.h"
#include "account/presence.h"
#include "account/sessionflow.h"
#include "app/appversion.h"
#include "app/mainwindow.h"
#include "app/startup.h"
#include "app/systemtray.h"
#include "core/apppaths.h"
#include "core/bootlog.h"
#include "core/preferences.h"
#include "core/takewordlog.h"
#include "core/thememanager.h"
#include "lexicon/cryptomanager.h"
#include "lexicon/remotedictclient.h"
#include "lexicon/remotedictionaryprovider.h"
#include "lexicon/serverconfig.h"
#include "lexicon/wordbookmanager.h"
#include "platform/quitsignals.h"
#include "ui/card/popupwindow.h"
#include "ui/fontsubstitutes.h"
#include "ui/speech/audioengine.h"
#include "ui/speech/ttsengine.h"
#include "update/appupdater.h"

#include <QApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace {

void loadLocalWordData(WordbookManager& wordbook, const CryptoManager& crypto)
{
    const QString dataDir = core::appDataDir();
    int count = 0;
    // JSON is read only into an empty wordbook; when it gives no words the encrypted file is tried
    // next, and if that fails too the program runs on the server alone.
    if (wordbook.isEmpty())
        count = wordbook.loadWordData(dataDir + QStringLiteral("/word_data.json"));
    if (count <= 0)
        count = wordbook.loadEncryptedWordData(dataDir + QStringLiteral("/word_data_encrypted.dat"), crypto);
    if (count <= 0) {
        qDebug() << "Lumo10k: Running in cloud-only mode";
        count = 1;
    }
    qDebug() << "Loaded" << count << "words";
}

// The user's stars, kept from earlier runs.
void loadBookmarks(WordbookManager& wordbook)
{
    // Connected before loading, so a failure during the load below is already logged.
    QObject::connect(&wordbook, &WordbookManager::loadFailed,
                     [](const QString& error) { qWarning().noquote() << "WordbookManager:" << error; });
    wordbook.setBookmarksFile(WordbookManager::defaultBookmarksFile());
    wordbook.loadBookmarks();
}

// Global pointer and screen access need X11; a Wayland-only session gets a
// clear word instead of a capture that silently never fires.
void warnWithoutX11()
{
    // Only the pure Wayland platform is warned about; an XWayland session running the xcb platform
    // passes.
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        return;
    const QString text
        = QStringLiteral("取词需要 X11 会话（X11 或 XWayland）。当前是 Wayland 会话，无法读取指针下的单词。\n"
                         "请在登录时选择 X11 会话，或安装 XWayland 后重新启动。");
    BootLog::write(QStringLiteral("boot: wayland session without X11, capture unavailable"));
    qWarning().noquote() << text;
    QMessageBox::warning(nullptr, QCoreApplication::applicationName(), text);
}

} // namespace

int main(int argc, char* argv[])
{
    BootLog::write(QStringLiteral("boot: main() entered, appDataDir=") + core::appDataDir());
    // Must come before the QApplication below, which picks its platform plugin when it is
    // constructed.
    preferX11Session();

    QApplication app(argc, argv);
    BootLog::write(QStringLiteral("boot: QApplication constructed"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumo Dictionary"));
    QCoreApplication::setApplicationVersion(app::applicationVersionText());
    QCoreApplication::setOrganizationName(QStringLiteral("Lumo"));
    // The program lives in the tray, so closing the panel or a dialog must not end the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    // Ctrl+C, a terminating signal and the tray's quit end the program within
    // the quit deadline in every state, a modal dialog or a hung call included.
    app::installQuitHandling(app);
    // Both run on every quit that goes through the event loop, whatever asked for it.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, &app::startQuitDeadline);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, &app::markCleanQuit);
    BootLog::write(QStringLiteral("boot: version ") + QCoreApplication::applicationVersion());
    // When the crash guard refuses the start, the program ends with code 0 before any data or
    // window is built.
    if (!app::passCrashGuard())
        return 0;
    if (app::exitsAfterCrashGuard())
        return 1;

    // From here on this name is what applicationName returns, for example as the title of the
    // Wayland warning box.
    QCoreApplication::setApplicationName(QStringLiteral("LumoGlyphen·Verbix"));

    cleanupStaleFiles({core::appDataDir(), QCoreApplication::applicationDirPath()});

    // These objects are owned by main and released explicitly at the end in a chosen order.
    auto wordbook = std::make_unique<WordbookManager>();
    auto wordDataCrypto = std::make_unique<CryptoManager>(wordDataKey());
    loadLocalWordData(*wordbook, *wordDataCrypto);
    loadBookmarks(*wordbook);

    BootLog::write(QStringLiteral("boot: before AudioEngine/TtsEngine init"));
    auto audio = std::make_unique<AudioEngine>();
    const QString audioDir = core::findDataPath(QStringLiteral("audio"));
    // Without an audio folder among the data paths, the one under the application data directory
    // is used.
    audio->setAudioDir(audioDir.isEmpty() ? core::appDataDir() + QStringLiteral("/audio") : audioDir);
    auto tts = std::make_unique<TtsEngine>();
    // The audio engine gets a raw pointer, so the speech engine must still exist whenever audio is
    // used.
    audio->setTtsEngine(tts.get());

    ui::installFontSubstitutes();
    warnWithoutX11();

    auto window = std::make_unique<MainWindow>();
    // The client and the objects below that take the window as parent are deleted when the window
    // is reset.
    auto* client = new RemoteDictClient(window.get());
    configureLookupClient(client, QCoreApplication::applicationVersion(), apiSecretFromEnvironment());
    auto* provider = new RemoteDictionaryProvider(client, window.get());
    qDebug() << "main: LUMO10K provider - remote only (server is the single source)";
    QObject::connect(client, &RemoteDictClient::learningProgressReceived, window.get(),
                     [hub = window.get()](const QString& firstUseDate, int totalLookups, int) {
                         hub->onLearningProgress(firstUseDate, totalLookups);
                     });
    auto* networkNotice = new NetworkNotice(&app);
    networkNotice->setTray(window->trayIcon());
    QObject::connect(client, &RemoteDictClient::networkError, networkNotice, &NetworkNotice::onNetworkError);

    const auto clientToken
        = [client = QPointer<RemoteDictClient>(client)] { return client ? client->token() : QString(); };
    auto* diagUploader = new account::DiagUploader(window.get());
    diagUploader->start(lexicon::serverUrl(), apiSecretFromEnvironment(), clientToken);
    auto* presenceNotice
        = new account::PresenceNotice(window.get(), lexicon::serverUrl(), clientToken, window.get());
    QObject::connect(diagUploader, &account::DiagUploader::onlineTipReceived, presenceNotice,
                     &account::PresenceNotice::onOnlineTipReceived);

    auto* updater = new AppUpdater(window.get());
    updater->init(lexicon::serverUrl(), apiSecretFromEnvironment(), window->trayIcon(), clientToken);
    // The card's upgrade hint appears when an update is staged and goes away when the program is
    // current or the update was applied.
    QObject::connect(updater, &AppUpdater::updateStaged, window->popup(), &PopupWindow::showUpgradeHint);
    QObject::connect(updater, &AppUpdater::upToDate, window->popup(), &PopupWindow::hideUpgradeHint);
    QObject::connect(updater, &AppUpdater::updateApplied, window->popup(), &PopupWindow::hideUpgradeHint);
    QObject::connect(window->popup(), &PopupWindow::upgradeHintClicked, updater, &AppUpdater::onUpgradeHintClicked);

    QObject::connect(window->tray(), &SystemTray::quitRequested, &app, &app::requestQuit);

    window->setWordbook(wordbook.get());
    window->setAudioEngine(audio.get());
    QObject::connect(
        wordbook.get(), &WordbookManager::saveFailed, window.get(), [hub = window.get()](const QString& error) {
            hub->showTrayMessage(QStringLiteral("生词本"), QStringLiteral("生词本未能保存：") + error, 4000);
        });
    window->setProvider(provider);

    app.setWindowIcon(QIcon(QStringLiteral(":/icons/lumo10k.ico")));
    window->setWindowIcon(QIcon(QStringLiteral(":/icons/lumo10k.ico")));
    // The panel stays hidden; the tray is the way in.
    window->hide();
    // The theme the user saved last, "light" when none.
    ThemeManager::instance()->setTheme(core::loadPreferences().theme);

    // When a pending update takes over, the window and its children are torn down and the program
    // ends before any session starts.
    if (app::applyPendingUpdate(window->trayIcon())) {
        window.reset();
        return 0;
    }

    // The window is both the session's host and its parent.
    auto* session = new SessionFlow(client, window.get(), window.get());
    QObject::connect(session, &SessionFlow::loginCancelled, &app, [] {
        BootLog::write(QStringLiteral("boot: login cancelled, quitting"));
        app::startQuitDeadline();
    });
    session->start();

    const int result = app.exec();
    qDebug() << "Lumo Dictionary exiting...";
    // The teardown below waits for pool tasks; one that hangs must not hold the quit.
    const bool settled = app::settleBackgroundWork();
    // The take-word lines still queued reach the file, within a bound.
    TakewordLog::flush(TakewordLog::kQuitFlushMs);
    // The take-word lines were flushed above so they reach the file even when the process is ended
    // at once here, skipping the releases below.
    if (!settled)
        platform::endProcessNow(result);

    // The window goes first, since it holds the wordbook and the audio engine passed to it above.
    window.reset();
    tts.reset();
    audio.reset();
    wordDataCrypto.reset();
    wordbook.reset();
    return result;
}
