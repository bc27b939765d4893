/*
 * Drives the registration dialog, the login window, its reset-password dialog and SessionFlow
 * against one LumoServerProcess started in initTestCase. HOME and XDG_CONFIG_HOME point into a
 * temporary directory, so stored tokens and settings land there, and init clears the stored token
 * before every test. Modal dialogs block in their own event loops, so answers are queued
 * beforehand: onNextModal or a polling timer finds the active modal and accepts, rejects or fills
 * it.
 */
#include "account/loginwindow.h"
#include "account/registerwindow.h"
#include "account/sessionflow.h"
#include "account/tokenstore.h"
#include "lexicon/remotedictclient.h"
#include "tests/server/lumoserverprocess.h"

#include "tests/support/widgetlookup.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Answers the next modal window of type T with `answer`, once.
template<typename T> void onNextModal(std::function<void(T*)> answer)
{
    // The timer has no parent and polls every 20 ms; a modal of another type is skipped and
    // polling continues.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        T* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!modal)
            return;
        // Stopped before answer runs, so a timeout delivered while answer is still running cannot
        // answer a second time.
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start(20);
}

// Returns -1 when no "a op b" is found; "-" subtracts, "+" adds and any other matched operator
// multiplies, e.g. "7 × 6" gives 42 and "12-5" gives 7.
int solve(const QString& question)
{
    static const QRegularExpression sum(QStringLiteral("(\\d+)\\s*([+×*x-])\\s*(\\d+)"));
    const auto m = sum.match(question);
    if (!m.hasMatch())
        return -1;
    const int a = m.captured(1).toInt();
    const int b = m.captured(3).toInt();
    const QString op = m.captured(2);
    return op == QLatin1String("+") ? a + b : op == QLatin1String("-") ? a - b : a * b;
}

// SessionHost stub that records the takeword switches and tray messages for assertions; hiding the
// window and adding actions do nothing.
class Host : public SessionHost {
public:
    QWidget window;
    QList<bool> takeword;
    QStringList trayMessages;
    QWidget* sessionWindow() override { return &window; }
    void hideMainWindow() override { }
    void setTakewordEnabled(bool enabled) override { takeword << enabled; }
    void showTrayMessage(const QString& title, const QString& text, int) override
    {
        // Title and text are joined with "|" so a single list comparison checks both; the third
        // argument is ignored.
        trayMessages << title + "|" + text;
    }
    void addSessionAction(QAction*) override { }
};

} // namespace

// The account dialogs and the session flow against a real lumo_server over
// pinned TLS.
class TstAccountServer : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_home;
    LumoServerProcess m_server;

    // Calls onLogin directly instead of clicking; the reply comes back asynchronously, so callers
    // wait with QTRY macros.
    void loginWith(LoginWindow& login, const QString& email, const QString& password)
    {
        child<QLineEdit>(&login, "emailEdit")->setText(email);
        child<QLineEdit>(&login, "passwordEdit")->setText(password);
        login.onLogin();
    }
    QString statusOf(QWidget* dialog) { return child<QLabel>(dialog, "statusLabel")->text(); }

private slots:
    // LUMO10K_SERVER_URL can only be set after start, because baseUrl comes from the running
    // server.
    void initTestCase()
    {
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        qputenv("LUMO10K_SERVER_URL", m_server.baseUrl().toUtf8());
    }

    void init() { removeStoredToken(); }

    void registrationWithTheMailedCodeSignsIn()
    {
        const QString email = QStringLiteral("New.Learner@Example.com");
        RegisterWindow dialog;
        child<QLineEdit>(&dialog, "emailEdit")->setText(email);
        auto* send = child<QPushButton>(&dialog, "sendCodeButton");
        send->click();
        // The long timeout covers the network round trip before the status label changes.
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(&dialog), QStringLiteral("验证码已发送到邮箱，30 分钟内有效"), 15000);
        QCOMPARE(dialog.countdownSeconds(), 60);
        QCOMPARE(send->text(), QStringLiteral("重新发送(60s)"));
        QVERIFY(!send->isEnabled());

        const QString code = m_server.lastMailCode(QStringLiteral("new.learner@example.com"));
        QCOMPARE(code.size(), 6);
        child<QLineEdit>(&dialog, "codeEdit")->setText(code);
        child<QLineEdit>(&dialog, "passwordEdit")->setText("study2024");
        child<QLineEdit>(&dialog, "repeatEdit")->setText("study2024");
        QSignalSpy success(&dialog, &RegisterWindow::registerSuccess);
        dialog.onRegister();
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(&dialog), QStringLiteral("注册成功！正在进入..."), 15000);
        QTRY_COMPARE(success.count(), 1);
        QVERIFY(!dialog.token().isEmpty());
        // Code 0 from the status endpoint means the server accepts the returned token.
        QCOMPARE(m_server.get("/api/v1/auth/status", dialog.token()).code(), 0);

        // The resend countdown, one tick at a time.
        for (int i = 59; i >= 1; --i) {
            // Sending set the countdown to 60, so 59 ticks bring the label down to 1s. The 60th
            // tick re-enables the button and restores its original text.
            dialog.onCountdownTick();
            QCOMPARE(send->text(), QStringLiteral("重新发送(%1s)").arg(i));
        }
        dialog.onCountdownTick();
        QVERIFY(send->isEnabled());
        QCOMPARE(send->text(), QStringLiteral("发送验证码"));
    }

    // A second server without an outbox makes sending fail. The URL variable is switched to it
    // before the dialog is built and pointed back at the shared server afterwards. The button must
    // be enabled again after the failure.
    void mappedSendCodeMessage()
    {
        LumoServerProcess noMail;
        LumoServerOptions options;
        options.outbox = false;
        QVERIFY2(noMail.start(options), qPrintable(noMail.errorString()));
        qputenv("LUMO10K_SERVER_URL", noMail.baseUrl().toUtf8());
        RegisterWindow dialog;
        child<QLineEdit>(&dialog, "emailEdit")->setText("someone@example.com");
        child<QPushButton>(&dialog, "sendCodeButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(&dialog), QStringLiteral("邮件服务未配置，请联系管理员"), 15000);
        QVERIFY(child<QPushButton>(&dialog, "sendCodeButton")->isEnabled());
        qputenv("LUMO10K_SERVER_URL", m_server.baseUrl().toUtf8());
    }

    void wrongPasswordShowsTheServerMessage()
    {
        QVERIFY(!m_server.createUser("wrong@example.com", "right1234").isEmpty());
        LoginWindow login;
        loginWith(login, "wrong@example.com", "not-it-1");
        // The login button becoming enabled again is the sign that the request has finished.
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(&login, "loginButton")->isEnabled(), 15000);
        QCOMPARE(statusOf(&login), QStringLiteral("邮箱或密码错误"));
        QVERIFY(login.token().isEmpty());
    }

    void rememberDecidesWhatIsStored_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::newRow("remembered") << true;
        QTest::newRow("not remembered") << false;
    }
    void rememberDecidesWhatIsStored()
    {
        QFETCH(bool, remember);
        // Each row uses its own address because all rows share one server.
        const QString email = QStringLiteral("remember%1@example.com").arg(int(remember));
        QVERIFY(!m_server.createUser(email, "right1234").isEmpty());
        LoginWindow login;
        child<QCheckBox>(&login, "rememberBox")->setChecked(remember);
        QSignalSpy success(&login, &LoginWindow::loginSuccess);
        // The address is padded with blanks and upper-cased, yet login must succeed, so it is
        // trimmed and matched regardless of case somewhere along the path.
        loginWith(login, QStringLiteral("  ") + email.toUpper() + QStringLiteral(" "), "right1234");
        QTRY_COMPARE_WITH_TIMEOUT(success.count(), 1, 15000);
        QCOMPARE(login.result(), int(QDialog::Accepted));
        // storedToken gives the token back only when remembered. The raw settings value must still
        // not contain the token verbatim.
        QCOMPARE(storedToken(), remember ? login.token() : QString());
        const QString raw
            = QSettings(QStringLiteral("Lumo"), QStringLiteral("Dictionary")).value("auth/token").toString();
        QVERIFY(!raw.contains(login.token())); // never in the clear
    }

    void arithmeticCheck_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("answered") << true;
        QTest::newRow("cancelled") << false;
    }
    void arithmeticCheck()
    {
        QFETCH(bool, answer);
        const QString email = QStringLiteral("checked%1@example.com").arg(int(answer));
        QVERIFY(!m_server.createUser(email, "right1234").isEmpty());
        for (int i = 0; i < 3; ++i) // failures make the server ask
            m_server.post("/api/v1/auth/login", QJsonObject {{"email", email}, {"password", "wrong-one"}});

        LoginWindow login;
        QSignalSpy success(&login, &LoginWindow::loginSuccess);
        QString question;
        // The answer is queued before loginWith, because the check dialog blocks inside the login
        // call.
        onNextModal<QInputDialog>([&](QInputDialog* input) {
            QCOMPARE(input->windowTitle(), QStringLiteral("账户验证"));
            question = input->labelText();
            if (!answer)
                return input->reject();
            // If solve cannot parse the question it returns -1, the login fails and the wait below
            // times out.
            input->setIntValue(solve(question));
            input->accept();
        });
        loginWith(login, email, "right1234");
        if (answer) {
            QTRY_COMPARE_WITH_TIMEOUT(success.count(), 1, 15000);
            QVERIFY(question.endsWith(QStringLiteral("\n请输入计算结果：")));
            QCOMPARE(m_server.get("/api/v1/auth/status", login.token()).code(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(statusOf(&login), QStringLiteral("已取消登录"), 15000);
            QCOMPARE(success.count(), 0);
        }
    }

    void passwordResetByMailedCode()
    {
        const QString email = QStringLiteral("forgot@example.com");
        QVERIFY(!m_server.createUser(email, "old12345").isEmpty());
        LoginWindow login;
        // Queued with a zero delay so it runs inside the modal loop of openResetPassword; its QTRY
        // waits spin that loop further.
        QTimer::singleShot(0, &login, [&] {
            QDialog* dialog = login.resetDialog();
            QVERIFY(dialog);
            child<QLineEdit>(dialog, "resetEmailEdit")->setText(email);
            child<QPushButton>(dialog, "sendCodeButton")->click();
            QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(dialog, "resetStatusLabel")->text(),
                                      QStringLiteral("验证码已发送到您的邮箱，30 分钟内有效。"), 15000);
            QCOMPARE(child<QPushButton>(dialog, "sendCodeButton")->text(), QStringLiteral("重新发送(60s)"));
            child<QLineEdit>(dialog, "resetCodeEdit")->setText(m_server.lastMailCode(email));
            child<QLineEdit>(dialog, "newPasswordEdit")->setText("new12345");
            child<QLineEdit>(dialog, "confirmEdit")->setText("new12345");
            // Armed before the click, because the success box opens modally from inside the click.
            onNextModal<QMessageBox>([](QMessageBox* box) { box->accept(); });
            child<QPushButton>(dialog, "resetButton")->click();
        });
        login.openResetPassword(); // returns when the success box closed the dialog
        QVERIFY(!login.resetDialog());
        // Both logins are checked: the new password works and the old one no longer does.
        QVERIFY(!m_server.login(email, "new12345").isEmpty());
        QVERIFY(m_server.login(email, "old12345").isEmpty());
    }

    void startUpCheck_data()
    {
        QTest::addColumn<bool>("valid");
        QTest::newRow("valid stored token") << true;
        QTest::newRow("token the server rejects") << false;
    }
    void startUpCheck()
    {
        QFETCH(bool, valid);
        // The invalid row stores a token the server never issued.
        const QString stored
            = valid ? m_server.createUser("gate@example.com", "right1234") : QStringLiteral("0123456789abcdef");
        QVERIFY(!stored.isEmpty());
        storeToken(stored);
        RemoteDictClient client;
        Host host;
        SessionFlow flow(&client, &host);
        QSignalSpy started(&flow, &SessionFlow::sessionStarted);
        QSignalSpy cancelled(&flow, &SessionFlow::loginCancelled);
        QStringList seen;
        // Deleted explicitly at the end because its lambda holds seen and handled by reference;
        // leaving it to the test object would let it fire after those locals are gone.
        auto* driver = new QTimer(this);
        // Remembers the modal already answered so it is not answered again while it closes; the
        // QPointer nulls itself once the widget is deleted.
        QPointer<QWidget> handled;
        connect(driver, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == handled)
                return;
            handled = modal;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen << box->windowTitle();
                box->accept();
            } else if (auto* login = qobject_cast<LoginWindow*>(modal)) {
                seen << QStringLiteral("login");
                login->reject();
            }
        });
        driver->start(20);
        // With a rejected token the flow must show the other-device box and then the login window.
        // The driver answers both, and rejecting the login window ends in loginCancelled with no
        // token stored or set on the client.
        flow.start();
        if (valid) {
            QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 15000);
            QCOMPARE(client.token(), stored);
            // Takeword is switched off exactly once at session start, and one tray message
            // explains how to turn it on.
            QCOMPARE(host.takeword, QList<bool> {false});
            QCOMPARE(host.trayMessages,
                     QStringList {QStringLiteral("LumoGlyphen词典启动|取词默认关闭，请按 F2 开启取词")});
            QVERIFY(seen.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(cancelled.count(), 1, 15000);
            QCOMPARE(seen, (QStringList {QStringLiteral("账号已在其他设备登录"), QStringLiteral("login")}));
            QVERIFY(storedToken().isEmpty());
            QVERIFY(client.token().isEmpty());
        }
        driver->stop();
        delete driver;
    }
};

// QTEST_MAIN rather than the GUI-less variant, since the tests create widgets and modal dialogs.
QTEST_MAIN(TstAccountServer)
#include "tst_accountserver.moc"
