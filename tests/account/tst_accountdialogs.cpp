/*
 * Qt Test cases for the login and register dialogs that check what each refuses before any request
 * leaves. Each case fills the line edits, calls the submit slot or clicks a button, and then reads
 * the status label, the field style sheets and the button states. The server URL variable points
 * at a loopback port where nothing listens, so a request that passes validation ends in a network
 * error, which the busy-state tests wait for. One test points it at a silent local listener
 * instead and puts it back afterwards.
 */
#include "account/accountstyle.h"
#include "account/loginwindow.h"
#include "account/registerwindow.h"

#include "tests/support/widgetlookup.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Runs `body` once the reset dialog of `login` is open, then closes it.
void withResetDialog(LoginWindow& login, const std::function<void(QDialog*)>& body)
{
    // The zero-delay timer is queued before openResetPassword, so body runs from the event loop
    // once that call has opened the dialog. body is captured by copy because the lambda outlives
    // this frame's use of it.
    QTimer::singleShot(0, &login, [&login, body] {
        QDialog* dialog = login.resetDialog();
        // A failed QVERIFY here returns only from this lambda, skipping body and the close.
        QVERIFY(dialog);
        body(dialog);
        // Looked up again because body may already have closed the dialog; a failed check inside
        // body returns only from body, so the dialog is still rejected.
        if (login.resetDialog())
            login.resetDialog()->reject();
    });
    login.openResetPassword();
}

} // namespace

// The dialogs' own rules, before anything reaches the server. Requests that
// do pass go to a port where nothing listens.
class TstAccountDialogs : public QObject {
    Q_OBJECT
private slots:
    // closingResetWhileRequestIsOnTheWire switches to another port and restores this value, so
    // later tests still see it.
    void initTestCase() { qputenv("LUMO10K_SERVER_URL", "https://127.0.0.1:1"); }

    // Every address row pairs a malformed address with a valid password, and a non-ASCII local
    // part is refused like a malformed one. The last row has a valid address, so only the password
    // length fails.
    void loginValidation_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("emailError");
        QTest::addColumn<bool>("passwordError");
        const QString badEmail = QStringLiteral("邮箱格式不正确");
        const QString shortPassword = QStringLiteral("密码至少6位");
        QTest::newRow("empty e-mail") << ""
                                      << "secret1" << badEmail << true << false;
        QTest::newRow("blank in e-mail") << "a b@x.io"
                                         << "secret1" << badEmail << true << false;
        QTest::newRow("two at signs") << "a@b@x.io"
                                      << "secret1" << badEmail << true << false;
        QTest::newRow("leading at") << "@x.io"
                                    << "secret1" << badEmail << true << false;
        QTest::newRow("no dot in domain") << "a@xio"
                                          << "secret1" << badEmail << true << false;
        QTest::newRow("trailing dot") << "a@xio."
                                      << "secret1" << badEmail << true << false;
        QTest::newRow("leading dot") << "a@.io"
                                     << "secret1" << badEmail << true << false;
        QTest::newRow("address the server refuses")
            << QString::fromUtf8("学习者@x.io") << "secret1" << badEmail << true << false;
        QTest::newRow("5-char password") << "a@x.io"
                                         << "12345" << shortPassword << false << true;
    }
    // Field styles are compared exactly with AccountStyle::fieldError, so a field carrying any
    // other style counts as unmarked.
    void loginValidation()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, status);
        QFETCH(bool, emailError);
        QFETCH(bool, passwordError);
        LoginWindow login;
        child<QLineEdit>(&login, "emailEdit")->setText(email);
        child<QLineEdit>(&login, "passwordEdit")->setText(password);
        login.onLogin();
        QCOMPARE(child<QLabel>(&login, "statusLabel")->text(), status);
        QCOMPARE(child<QLabel>(&login, "statusLabel")->styleSheet(), AccountStyle::statusError);
        QCOMPARE(child<QLineEdit>(&login, "emailEdit")->styleSheet() == AccountStyle::fieldError, emailError);
        QCOMPARE(child<QLineEdit>(&login, "passwordEdit")->styleSheet() == AccountStyle::fieldError, passwordError);
        QVERIFY(child<QPushButton>(&login, "loginButton")->isEnabled()); // nothing was sent
    }

    // Blanks around the address and capitals in it do not stop it. " 12345 " is five digits and
    // two blanks, seven characters, so it meets the six-character minimum only because blanks
    // count. The busy text and the disabled button appear before any reply.
    void acceptedLoginGoesBusyThenReportsTheNetwork()
    {
        LoginWindow login;
        child<QLineEdit>(&login, "emailEdit")->setText("  Learner@Example.COM ");
        child<QLineEdit>(&login, "passwordEdit")->setText(" 12345 "); // six with blanks: sent as typed
        login.onLogin();
        QCOMPARE(child<QLabel>(&login, "statusLabel")->text(), QStringLiteral("正在处理..."));
        QVERIFY(!child<QPushButton>(&login, "loginButton")->isEnabled());
        QCOMPARE(child<QLineEdit>(&login, "emailEdit")->styleSheet(), AccountStyle::field);
        // Allows up to 15 seconds for the refused connection to surface as a network error; after
        // it the button is usable again and no token is stored.
        QTRY_VERIFY_WITH_TIMEOUT(
            child<QLabel>(&login, "statusLabel")->text().startsWith(QStringLiteral("网络错误: ")), 15000);
        QVERIFY(child<QPushButton>(&login, "loginButton")->isEnabled());
        QVERIFY(login.token().isEmpty());
    }

    void rememberIsCheckedByDefault()
    {
        LoginWindow login;
        QVERIFY(login.rememberLogin());
        QCOMPARE(login.windowTitle(), QStringLiteral("LumoGlyphen·Verbix - 登录"));
        QCOMPARE(login.size(), QSize(400, 420));
    }

    // Blank-only fields count as missing and are reported first. A mismatch comes before the
    // length rule, since "abc" against "abcd" reports the mismatch. The last row passes every
    // check and shows the busy text.
    void resetValidation_data()
    {
        QTest::addColumn<QStringList>("fields"); // e-mail, code, new, confirm
        QTest::addColumn<QString>("status");
        QTest::newRow("missing code") << QStringList {"a@x.io", "", "abcd1234", "abcd1234"}
                                      << QStringLiteral("请填写全部字段");
        QTest::newRow("missing e-mail")
            << QStringList {" ", "123456", "abcd1234", "abcd1234"} << QStringLiteral("请填写全部字段");
        QTest::newRow("mismatch though short")
            << QStringList {"a@x.io", "123456", "abc", "abcd"} << QStringLiteral("两次输入的密码不一致");
        QTest::newRow("seven characters")
            << QStringList {"a@x.io", "123456", "abcd123", "abcd123"} << QStringLiteral("密码至少 8 位");
        QTest::newRow("address the server refuses")
            << QStringList {"a;b@x.io", "123456", "abcd1234", "abcd1234"} << QStringLiteral("邮箱格式不正确");
        QTest::newRow("no digit") << QStringList {"a@x.io", "123456", "abcdefgh", "abcdefgh"}
                                  << QStringLiteral("需≥8位、含字母与数字、不含空格");
        QTest::newRow("accepted, no server")
            << QStringList {"a@x.io", "123456", "abcd1234", "abcd1234"} << QStringLiteral("正在重置密码...");
    }
    void resetValidation()
    {
        QFETCH(QStringList, fields);
        QFETCH(QString, status);
        LoginWindow login;
        withResetDialog(login, [&](QDialog* dialog) {
            child<QLineEdit>(dialog, "resetEmailEdit")->setText(fields[0]);
            child<QLineEdit>(dialog, "resetCodeEdit")->setText(fields[1]);
            child<QLineEdit>(dialog, "newPasswordEdit")->setText(fields[2]);
            child<QLineEdit>(dialog, "confirmEdit")->setText(fields[3]);
            child<QPushButton>(dialog, "resetButton")->click();
            QCOMPARE(child<QLabel>(dialog, "resetStatusLabel")->text(), status);
        });
        QVERIFY(!login.resetDialog());
    }

    // Both refusals leave the send button enabled, showing that no request started.
    void resetSendCodeNeedsAnAddress()
    {
        LoginWindow login;
        withResetDialog(login, [&](QDialog* dialog) {
            child<QLineEdit>(dialog, "resetEmailEdit")->setText("   ");
            child<QPushButton>(dialog, "sendCodeButton")->click();
            QCOMPARE(child<QLabel>(dialog, "resetStatusLabel")->text(), QStringLiteral("请先输入注册邮箱"));
            QVERIFY(child<QPushButton>(dialog, "sendCodeButton")->isEnabled());
            // An address the server would refuse is refused here, in Chinese.
            child<QLineEdit>(dialog, "resetEmailEdit")->setText("a b@x.io");
            child<QPushButton>(dialog, "sendCodeButton")->click();
            QCOMPARE(child<QLabel>(dialog, "resetStatusLabel")->text(), QStringLiteral("邮箱格式不正确"));
            QVERIFY(child<QPushButton>(dialog, "sendCodeButton")->isEnabled());
        });
    }

    void closingResetWhileRequestIsOnTheWire()
    {
        // A peer that accepts and never answers keeps the request in flight.
        QTcpServer silent;
        // Any free loopback port; an https peer that accepts and never replies keeps the
        // handshake, and so the reply, pending.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        qputenv("LUMO10K_SERVER_URL", QByteArray("https://127.0.0.1:") + QByteArray::number(silent.serverPort()));
        {
            // Scoped so login is destroyed before the URL is put back.
            LoginWindow login;
            withResetDialog(login, [&](QDialog* dialog) {
                child<QLineEdit>(dialog, "resetEmailEdit")->setText("a@x.io");
                child<QPushButton>(dialog, "sendCodeButton")->click();
                QCOMPARE(child<QLabel>(dialog, "resetStatusLabel")->text(), QStringLiteral("正在发送验证码..."));
            });
            QVERIFY(!login.resetDialog());
            // Drop the connection: the late reply arrives and must change nothing.
            QTRY_VERIFY(silent.hasPendingConnections());
            QTcpSocket* peer = silent.nextPendingConnection();
            // The reply must be findable among login's children for the test to watch its finished
            // signal.
            QNetworkReply* pending = login.findChild<QNetworkReply*>();
            QVERIFY(pending);
            QSignalSpy finished(pending, &QNetworkReply::finished);
            // Aborting the accepted socket makes the pending reply finish with an error after its
            // dialog is gone.
            peer->abort();
            QTRY_COMPARE(finished.count(), 1);
            QCOMPARE(login.countdownSeconds(), 0);
            QVERIFY(child<QLabel>(&login, "statusLabel")->text().isEmpty());
        }
        qputenv("LUMO10K_SERVER_URL", "https://127.0.0.1:1");
    }

    // errorField names the single edit that should carry the error style, and each row makes
    // exactly one field fail. A blank code gets the hint to send a code first and five digits get
    // the six-digit message. Six letters pass the code check, so that row fails on its
    // seven-character password. An address with quote, colon and brace characters gets the same
    // format message as one without "@".
    void registerValidation_data()
    {
        QTest::addColumn<QStringList>("fields"); // e-mail, code, password, repeat
        QTest::addColumn<QString>("errorField");
        QTest::addColumn<QString>("status");
        const QString format
            = QStringLiteral("邮箱格式不正确（如 ") + RegisterWindow::exampleEmail() + QStringLiteral("）");
        QTest::newRow("bad e-mail") << QStringList {"nobody", "123456", "abcd1234", "abcd1234"} << "emailEdit"
                                    << format;
        QTest::newRow("address the server refuses")
            << QStringList {"\"a\":1}@x.io", "123456", "abcd1234", "abcd1234"} << "emailEdit" << format;
        QTest::newRow("no code") << QStringList {"a@x.io", " ", "abcd1234", "abcd1234"} << "codeEdit"
                                 << QStringLiteral("请先点「发送验证码」，再填邮箱收到的 6 位验证码");
        QTest::newRow("short code") << QStringList {"a@x.io", "12345", "abcd1234", "abcd1234"} << "codeEdit"
                                    << QStringLiteral("验证码为 6 位数字");
        QTest::newRow("letters as code pass, short password")
            << QStringList {"a@x.io", "abcdef", "abc1234", "abc1234"} << "passwordEdit"
            << QStringLiteral("密码至少8位");
        QTest::newRow("no digit") << QStringList {"a@x.io", "123456", "abcdefgh", "abcdefgh"} << "passwordEdit"
                                  << QStringLiteral("需≥8位、含字母与数字、不含空格");
        QTest::newRow("blank inside") << QStringList {"a@x.io", "123456", "abcd 1234", "abcd 1234"}
                                      << "passwordEdit" << QStringLiteral("需≥8位、含字母与数字、不含空格");
        QTest::newRow("repeat differs") << QStringList {"a@x.io", "123456", "abcd1234", "abcd1235"} << "repeatEdit"
                                        << QStringLiteral("两次输入不一致");
    }
    // Exactly the edit named by errorField carries fieldError, and the enabled register button
    // shows nothing was sent.
    void registerValidation()
    {
        QFETCH(QStringList, fields);
        QFETCH(QString, errorField);
        QFETCH(QString, status);
        RegisterWindow dialog;
        const char* names[] = {"emailEdit", "codeEdit", "passwordEdit", "repeatEdit"};
        for (int i = 0; i < 4; ++i)
            child<QLineEdit>(&dialog, names[i])->setText(fields[i]);
        dialog.onRegister();
        QCOMPARE(child<QLabel>(&dialog, "statusLabel")->text(), status);
        for (const char* name : names) {
            const bool isError = child<QLineEdit>(&dialog, name)->styleSheet() == AccountStyle::fieldError;
            QCOMPARE(isError, errorField == QLatin1String(name));
        }
        QVERIFY(child<QPushButton>(&dialog, "registerButton")->isEnabled());
    }

    // setText emits textChanged, so the label updates at once: four characters is weak, six with
    // letters and digits is medium, eight is strong, and clearing empties the label.
    void strengthFollowsTyping()
    {
        RegisterWindow dialog;
        auto* password = child<QLineEdit>(&dialog, "passwordEdit");
        auto* strength = child<QLabel>(&dialog, "strengthLabel");
        password->setText("ab12");
        QCOMPARE(strength->text(), QStringLiteral("密码强度：弱（需≥8位且含字母与数字）"));
        password->setText("ab1234");
        QCOMPARE(strength->text(), QStringLiteral("密码强度：中"));
        password->setText("ab123456");
        QCOMPARE(strength->text(), QStringLiteral("密码强度：强（含字母+数字）"));
        password->clear();
        QVERIFY(strength->text().isEmpty());
    }

    // "a@b" has no dot in its domain; the message quotes exampleEmail and the button stays
    // enabled.
    void sendCodeWithBadAddressKeepsTheButton()
    {
        RegisterWindow dialog;
        child<QLineEdit>(&dialog, "emailEdit")->setText("a@b");
        child<QPushButton>(&dialog, "sendCodeButton")->click();
        QCOMPARE(child<QLabel>(&dialog, "statusLabel")->text(),
                 QStringLiteral("请先填写正确的邮箱（如 ") + RegisterWindow::exampleEmail() + QStringLiteral("）"));
        QVERIFY(child<QPushButton>(&dialog, "sendCodeButton")->isEnabled());
    }

    // The sending text and disabled state appear at once on click; once the request to port 1
    // fails, the original text returns with the button enabled.
    void sendCodeFailureReleasesTheButton()
    {
        RegisterWindow dialog;
        child<QLineEdit>(&dialog, "emailEdit")->setText("a@x.io");
        auto* send = child<QPushButton>(&dialog, "sendCodeButton");
        send->click();
        QCOMPARE(send->text(), QStringLiteral("发送中..."));
        QVERIFY(!send->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), 15000);
        QCOMPARE(send->text(), QStringLiteral("发送验证码"));
        QVERIFY(child<QLabel>(&dialog, "statusLabel")->text().startsWith(QStringLiteral("网络错误: ")));
    }

    // The back link is found by its text among all push buttons, and clicking it must emit
    // rejected exactly once.
    void backLinkRejects()
    {
        RegisterWindow dialog;
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        const auto buttons = dialog.findChildren<QPushButton*>();
        for (QPushButton* button : buttons) {
            if (button->text() == QStringLiteral("← 返回登录"))
                button->click();
        }
        QCOMPARE(rejected.count(), 1);
    }
};

// The moc output is included because the Q_OBJECT test class is defined in this file.
QTEST_MAIN(TstAccountDialogs)
#include "tst_accountdialogs.moc"
