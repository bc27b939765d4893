// Entry point of Lumo10k: builds the long-lived objects in a fixed order,
// runs the event loop from the tray, and tears down in reverse.
#include "app/core/apppaths.h"
#include "app/core/bootlog.h"
#include "app/core/thememanager.h"
#include "app/startup.h"
#include "lexicon/cryptomanager.h"
#include "lexicon/remotedictclient.h"
#include "lexicon/remotedictionaryprovider.h"
#include "lexicon/wordbookmanager.h"
#include "platform/quitsignals.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QSocketNotifier>

#include <memory>

namespace {

// Ctrl+C or a terminating signal quits through the event loop, so that the
// shutdown order below runs and nothing is left behind.
void quitOnTerminationSignals(QApplication& app)
{
    const int fd = platform::quitSignalReadFd();
    if (fd < 0)
        return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [fd] {
        platform::drainQuitSignal(fd);
        QCoreApplication::quit();
    });
}

void loadLocalWordData(WordbookManager& wordbook, const CryptoManager& crypto)
{
    const QString dataDir = appDataDir();
    int count = 0;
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

} // namespace

int main(int argc, char* argv[])
{
    BootLog::write(QStringLiteral("boot: main() entered, appDataDir=") + appDataDir());

    QApplication app(argc, argv);
    BootLog::write(QStringLiteral("boot: QApplication constructed"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumo Dictionary"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.1.1"));
    QCoreApplication::setOrganizationName(QStringLiteral("Lumo"));
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationSignals(app);

    QCoreApplication::setApplicationName(QStringLiteral("LumoGlyphen·Verbix"));

    cleanupStaleFiles({appDataDir(), QCoreApplication::applicationDirPath()});

    auto wordbook = std::make_unique<WordbookManager>();
    auto wordDataCrypto = std::make_unique<CryptoManager>(wordDataKey());
    loadLocalWordData(*wordbook, *wordDataCrypto);

    auto lookupClient = std::make_unique<RemoteDictClient>();
    configureLookupClient(lookupClient.get(), QCoreApplication::applicationVersion(), apiSecretFromEnvironment());
    auto provider = std::make_unique<RemoteDictionaryProvider>(lookupClient.get());
    qDebug() << "main: LUMO10K provider - remote only (server is the single source)";
    auto* networkNotice = new NetworkNotice(&app);
    QObject::connect(lookupClient.get(), &RemoteDictClient::networkError, networkNotice,
                     &NetworkNotice::onNetworkError);

    app.setWindowIcon(QIcon(QStringLiteral(":/icons/lumo10k.ico")));
    ThemeManager::instance()->setTheme(QStringLiteral("light"));

    const int result = app.exec();
    qDebug() << "Lumo Dictionary exiting...";

    provider.reset();
    lookupClient.reset();
    wordDataCrypto.reset();
    wordbook.reset();
    return result;
}
