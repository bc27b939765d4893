#include "account/loginwindow.h"
#include "account/sessionflow.h"
#include "account/tokenstore.h"
#include "lexicon/remotedictclient.h"
#include "platform/dataprotect.h"
#include "tests/account/fakekeyring.h"
#include "tests/server/lumoserverprocess.h"
#include "tests/support/widgetlookup.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <sys/stat.h>

namespace {

class Host : public SessionHost {
public:
    QWidget window;
    QStringList trayMessages;
    QWidget* sessionWindow() override { return &window; }
    void hideMainWindow() override { }
    void setTakewordEnabled(bool) override { }
    void showTrayMessage(const QString& title, const QString& text, int) override
    {
        trayMessages << title + "|" + text;
    }
    void addSessionAction(QAction*) override { }
};

// Signs in through each login dialog the flow opens, with the next account
// of `accounts`; the "记住登录状态" box stays checked as it comes.
class LoginDriver : public QObject {
public:
    QStringList accounts;
    int dialogs = 0;

    LoginDriver()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* login = qobject_cast<LoginWindow*>(QApplication::activeModalWidget());
            if (!login || login == m_handled)
                return;
            m_handled = login;
            ++dialogs;
            if (accounts.isEmpty())
                return login->reject();
            child<QLineEdit>(login, "emailEdit")->setText(accounts.takeFirst());
            child<QLineEdit>(login, "passwordEdit")->setText(QStringLiteral("right1234"));
            child<QPushButton>(login, "loginButton")->click();
        });
        m_timer.start(20);
    }

private:
    QTimer m_timer;
    QPointer<QWidget> m_handled;
};

// Generous: the keyring's deadline is the contract, the rest is a loaded machine.
constexpr int kStoreBoundMs = platform::kKeyringDeadlineMs + 3000;

} // namespace

// The token store against a desktop keyring that does not keep the key: it
// prompts and is never answered, never replies at all, or refuses. The
// store must come back within the keyring's deadline with the token in the
// key file, and the user is told once where it rests.
class TstKeyringFallback : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_home;
    FakeKeyring m_keyring;
    LumoServerProcess m_server;

    QString keyFile() const { return m_home.filePath("config/lumo10k/token.key"); }

private slots:
    void initTestCase()
    {
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
        const QString failed = m_keyring.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_keyring.address().toUtf8());
    }

    void init()
    {
        removeStoredToken();
        QFile::remove(keyFile());
        m_keyring.clearCalls();
    }

    void storeComesBackWithTheTokenInTheKeyFile_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("asked"); // a call the keyring got; empty: any
        QTest::addColumn<bool>("timedOut");
        QTest::newRow("prompt never answered") << "prompt"
                                               << "Prompt" << true;
        QTest::newRow("no reply at all") << "silent"
                                         << "" << true;
        QTest::newRow("prompt dismissed") << "refuse"
                                          << "Prompt" << false;
    }
    void storeComesBackWithTheTokenInTheKeyFile()
    {
        QFETCH(QString, mode);
        QFETCH(QString, asked);
        QFETCH(bool, timedOut);
        m_keyring.setMode(mode);
        const QString token = QStringLiteral("session-") + mode;

        QElapsedTimer elapsed;
        elapsed.start();
        const QFuture<account::TokenStoreOutcome> store = account::storeTokenInBackground(token);
        if (timedOut)
            QVERIFY(!store.isFinished()); // the caller did not wait for the keyring
        QTRY_VERIFY_WITH_TIMEOUT(store.isFinished(), kStoreBoundMs);
        qInfo("%s: the store came back after %lld ms (keyring deadline %d ms)", qPrintable(mode), elapsed.elapsed(),
              platform::kKeyringDeadlineMs);
        const QStringList calls = m_keyring.calls();
        QVERIFY2(asked.isEmpty() ? !calls.isEmpty() : calls.contains(asked), qPrintable(calls.join(", ")));

        const account::TokenStoreOutcome outcome = store.result();
        QVERIFY(outcome.stored);
        QVERIFY(outcome.keyringFailed);
        QCOMPARE(outcome.keyringTimedOut, timedOut);
        QCOMPARE(outcome.keyFile, keyFile());
        struct stat st { };
        QCOMPARE(stat(QFile::encodeName(keyFile()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QCOMPARE(QFileInfo(keyFile()).size(), qint64(32));

        const QFuture<QString> read = account::readStoredTokenInBackground();
        QTRY_VERIFY_WITH_TIMEOUT(read.isFinished(), kStoreBoundMs);
        QCOMPARE(read.result(), token);
        QVERIFY(account::keyFileNotice(outcome).contains(keyFile()));
    }

    // A token sealed under a keyring key cannot open while the keyring is
    // silent; the read gives up at the deadline and the login follows.
    void keyringSealedTokenReadsEmptyAtTheDeadline()
    {
        m_keyring.setMode("silent");
        QSettings(QStringLiteral("Lumo"), QStringLiteral("Dictionary"))
            .setValue("auth/token", QString::fromLatin1(("K" + QByteArray(60, '\x5a')).toBase64()));
        const QFuture<QString> read = account::readStoredTokenInBackground();
        QVERIFY(!read.isFinished());
        QTRY_VERIFY_WITH_TIMEOUT(read.isFinished(), kStoreBoundMs);
        QCOMPARE(read.result(), QString());
        QVERIFY(!m_keyring.calls().isEmpty());
    }

    void loginTellsOnceWhereTheTokenRests()
    {
        m_keyring.setMode("prompt");
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        qputenv("LUMO10K_SERVER_URL", m_server.baseUrl().toUtf8());
        const QString first = QStringLiteral("first@example.com");
        const QString second = QStringLiteral("second@example.com");
        QVERIFY(!m_server.createUser(first, "right1234").isEmpty());
        QVERIFY(!m_server.createUser(second, "right1234").isEmpty());

        RemoteDictClient client;
        Host host;
        SessionFlow flow(&client, &host);
        QSignalSpy started(&flow, &SessionFlow::sessionStarted);
        LoginDriver driver;
        driver.accounts = {first, second};
        flow.start();
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 15000 + kStoreBoundMs);
        QVERIFY(m_keyring.calls().contains("Prompt"));
        QCOMPARE(storedToken(), client.token());

        flow.logout(); // the next login, with the keyring still hanging
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 15000 + kStoreBoundMs);
        QCOMPARE(driver.dialogs, 2);
        QCOMPARE(storedToken(), client.token());
        QVERIFY(!client.token().isEmpty());

        const auto notices = [&] {
            return host.trayMessages.filter(QStringLiteral("登录状态已改为加密保存在本机文件 ") + keyFile());
        };
        QTRY_COMPARE_WITH_TIMEOUT(notices().size(), 1, 10000);
        QVERIFY(notices().first().contains(QStringLiteral("系统钥匙环未响应")));
        QTest::qWait(4000); // the second fallback's notice would have come by now
        QCOMPARE(notices().size(), 1);
        m_server.stop();
    }
};

QTEST_MAIN(TstKeyringFallback)
#include "tst_keyringfallback.moc"
