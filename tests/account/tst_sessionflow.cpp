/*
 * Drives SessionFlow with a RemoteDictClient whose server is unreachable or never answers.
 * FakeHost records what the flow asks of the main window, and ModalDriver answers each modal
 * window the flow opens. initTestCase points HOME and XDG_CONFIG_HOME at a private directory and
 * the D-Bus session bus at a path that does not exist, and init removes any stored token before
 * each test. A ModalDriver must exist before the flow opens a dialog, because it only finds modal
 * widgets through its 20 ms poll.
 */
#include "account/loginwindow.h"
#include "account/sessionflow.h"
#include "account/tokenstore.h"
#include "lexicon/remotedictclient.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTcpServer>
#include <QtTest>

namespace {

// Records each host request instead of acting on it, so tests can count hides, read the takeword
// switches in the order they came, and inspect the actions the flow added.
class FakeHost : public SessionHost {
public:
    QWidget window;
    int hides = 0;
    QList<bool> takeword;
    QStringList trayMessages;
    QList<QAction*> actions;

    QWidget* sessionWindow() override { return &window; }
    void hideMainWindow() override { ++hides; }
    void setTakewordEnabled(bool enabled) override { takeword << enabled; }
    void showTrayMessage(const QString& title, const QString& text, int) override
    {
        trayMessages << title + "|" + text;
    }
    void addSessionAction(QAction* action) override { actions << action; }
};

// Answers the modal windows the flow opens: message boxes are accepted and
// recorded, login dialogs are handed to `onLogin` (default: closed).
class ModalDriver : public QObject {
public:
    QStringList seen;
    // By default a login is closed at once, which in these tests makes the flow emit
    // loginCancelled.
    std::function<void(LoginWindow*)> onLogin = [](LoginWindow* login) { login->reject(); };

    ModalDriver()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(20);
    }

private:
    // Each modal is handled only once. m_handled is a QPointer, so a dialog still open on the next
    // tick is skipped, and a destroyed one leaves null rather than a dangling pointer. A modal of
    // any other type is marked handled but left open.
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_handled)
            return;
        m_handled = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << QStringLiteral("warning:") + box->windowTitle();
            box->accept();
        } else if (auto* login = qobject_cast<LoginWindow*>(modal)) {
            seen << QStringLiteral("login");
            onLogin(login);
        }
    }
    QTimer m_timer;
    QPointer<QWidget> m_handled;
};

const QString kEndedTitle = QStringLiteral("账号已在其他设备登录");

} // namespace

// The account session without a reachable server: the start-up gate, the
// login flow's guard, ended sessions and logout.
class TstSessionFlow : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
        // A socket path that does not exist, so any request over the session bus cannot connect.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    }

    void init() { removeStoredToken(); }

    void noStoredTokenOpensLoginAfterHalfASecondWithoutRequest()
    {
        // Listens but never accepts: a pending connection at the end would show that the flow
        // tried to reach the server.
        QTcpServer server; // the address the flow would ask
        QVERIFY(server.listen(QHostAddress::LocalHost));
        qputenv("LUMO10K_SERVER_URL", QByteArray("https://127.0.0.1:") + QByteArray::number(server.serverPort()));
        RemoteDictClient client;
        FakeHost host;
        SessionFlow flow(&client, &host);
        QSignalSpy cancelled(&flow, &SessionFlow::loginCancelled);
        ModalDriver driver;
        QElapsedTimer elapsed;
        elapsed.start();
        flow.start();
        // Right after start no dialog is open yet; the elapsed check below shows the login comes
        // at least 500 ms later.
        QVERIFY(driver.seen.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(cancelled.count(), 1, 10000);
        QVERIFY(elapsed.elapsed() >= 500);
        QCOMPARE(driver.seen, QStringList {"login"}); // no warning
        QVERIFY(!server.hasPendingConnections());
        QCOMPARE(host.actions.size(), 1);
        QCOMPARE(host.actions.first()->text(), QStringLiteral("注销 / 切换账号"));
        QVERIFY(!flow.loginFlowActive());
    }

    void garbageStoredTokenReadsEmpty()
    {
        QSettings(QStringLiteral("Lumo"), QStringLiteral("Dictionary")).setValue("auth/token", "{not base64!}");
        QVERIFY(storedToken().isEmpty());
        QSettings(QStringLiteral("Lumo"), QStringLiteral("Dictionary")).setValue("auth/token", "AAAA");
        QVERIFY(storedToken().isEmpty());
    }

    void unreachableStatusCheckEndsTheSession()
    {
        qputenv("LUMO10K_SERVER_URL", "https://127.0.0.1:1");
        storeToken(QStringLiteral("t0ken"));
        RemoteDictClient client;
        FakeHost host;
        SessionFlow flow(&client, &host);
        QSignalSpy cancelled(&flow, &SessionFlow::loginCancelled);
        ModalDriver driver;
        flow.start();
        QTRY_COMPARE_WITH_TIMEOUT(cancelled.count(), 1, 15000);
        // An unreachable status check counts as an ended session: the warning comes first, then
        // the login.
        QCOMPARE(driver.seen, (QStringList {QStringLiteral("warning:") + kEndedTitle, "login"}));
        QVERIFY(storedToken().isEmpty());
        QVERIFY(!QSettings(QStringLiteral("Lumo"), QStringLiteral("Dictionary")).contains("auth/token"));
        QVERIFY(client.token().isEmpty());
        QVERIFY(host.takeword.contains(false));
    }

    void repeatedAuthExpiredOpensOneDialog()
    {
        RemoteDictClient client;
        client.setToken(QStringLiteral("live"));
        FakeHost host;
        SessionFlow flow(&client, &host);
        flow.start(); // no stored token: the delayed login is not what this test drives
        ModalDriver driver;
        driver.onLogin = [&client](LoginWindow* login) {
            // More ended-session signals while the dialog is open change nothing.
            emit client.authExpired();
            emit client.authExpired();
            login->reject();
        };
        emit client.authExpired();
        QTRY_VERIFY_WITH_TIMEOUT(driver.seen.count(QStringLiteral("login")) >= 1, 5000);
        // The start-up login is delayed by about half a second, as the first test shows. A second
        // login may therefore be seen, but the warning must still appear only once.
        QTest::qWait(700); // lets the start-up login run too
        QCOMPARE(driver.seen.count(QStringLiteral("warning:") + kEndedTitle), 1);
        QVERIFY(client.token().isEmpty());
        QVERIFY(host.hides >= 1);
    }

    void logoutOfflineEndsLocallyWithoutWarning()
    {
        qputenv("LUMO10K_SERVER_URL", "https://127.0.0.1:1");
        storeToken(QStringLiteral("t0ken"));
        RemoteDictClient client;
        client.setToken(QStringLiteral("t0ken"));
        FakeHost host;
        SessionFlow flow(&client, &host);
        ModalDriver driver;
        // logout runs without flow.start. The results are compared right after it returns, so the
        // login dialog was run, and answered by the driver's timer, inside the logout call. The
        // unreachable server does not turn this into an ended-session warning.
        flow.logout();
        QCOMPARE(driver.seen, QStringList {"login"});
        QVERIFY(client.token().isEmpty());
        QVERIFY(storedToken().isEmpty());
        QVERIFY(host.hides >= 1);
    }
};

QTEST_MAIN(TstSessionFlow)
#include "tst_sessionflow.moc"
