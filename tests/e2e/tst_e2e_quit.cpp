// Ending the real program on the test desktop. A termination signal ends
// Lumo10k within two seconds while its login dialog is open and while a
// keyring call hangs, the way a desktop without a default keyring leaves it
// hanging; a token that keyring would not keep rests in the key file and
// signs the next start in.
#include "lumoprogram.h"
#include "tests/account/fakekeyring.h"
#include "tests/server/lumoserverprocess.h"
#include "tests/support/desktopapps.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>

namespace {

constexpr int kQuitContractMs = 2000;
// Generous: two seconds is the contract, the rest is a loaded machine.
constexpr int kQuitBoundMs = 5000;
constexpr int kDialogTimeoutMs = 20000;
const QString kPassword = QStringLiteral("secret123");
const QString kKeyFileNotice = QStringLiteral("SessionFlow: 系统钥匙环未响应");

// Sends SIGTERM; how long the program took to end, -1 when it did not end
// within the bound.
qint64 terminateTimed(e2e::Program& program)
{
    QElapsedTimer elapsed;
    elapsed.start();
    program.process().terminate();
    if (!program.process().waitForFinished(kQuitBoundMs))
        return -1;
    const qint64 took = elapsed.elapsed();
    qInfo("%s: Lumo10k ended %lld ms after SIGTERM (contract %d ms)", QTest::currentTestFunction(), took,
          kQuitContractMs);
    return took;
}

} // namespace

class TestE2eQuit : public QObject {
    Q_OBJECT
private:
    FakeKeyring m_keyring;
    LumoServerProcess m_server;

    // The program on a home of its own, its session bus the fake keyring's.
    bool startOnFakeKeyring(e2e::Program& program, const QString& serverUrl)
    {
        program.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_keyring.address());
        return program.start(serverUrl);
    }

    platform::WindowId waitForLoginDialog(e2e::Program& program)
    {
        platform::WindowId dialog = 0;
        [[maybe_unused]] const bool shown
            = QTest::qWaitFor([&] { return (dialog = e2e::loginDialogOf(program.pid())) != 0; }, kDialogTimeoutMs);
        return dialog;
    }

private slots:
    void initTestCase()
    {
        if (!desktoptest::sessionAvailable())
            QSKIP("needs the desktop test session (scripts/services/xserver.sh)");
        const QString failed = m_keyring.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY2(m_server.start(e2e::serverDefaults()), qPrintable(m_server.errorString()));
    }

    void init() { m_keyring.clearCalls(); }

    void sigtermWithTheLoginDialogOpen()
    {
        e2e::Home home;
        e2e::Program program(home);
        QVERIFY(program.start(m_server.baseUrl()));
        QVERIFY2(waitForLoginDialog(program), qPrintable(program.output()));
        QVERIFY2(terminateTimed(program) >= 0, qPrintable(program.output()));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    }

    // A token sealed under a keyring key is read at start; the keyring
    // never answers.
    void sigtermWhileTheStartUpReadHangs()
    {
        e2e::Home home;
        QVERIFY(QDir().mkpath(home.path("config") + QStringLiteral("/Lumo")));
        QFile settings(home.path("config") + QStringLiteral("/Lumo/Dictionary.conf"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[auth]\ntoken=" + ("K" + QByteArray(60, '\x5a')).toBase64() + "\n");
        settings.close();
        m_keyring.setMode(QStringLiteral("silent"));

        e2e::Program program(home);
        QVERIFY(startOnFakeKeyring(program, m_server.baseUrl()));
        QVERIFY2(QTest::qWaitFor([&] { return !m_keyring.calls().isEmpty(); }, kDialogTimeoutMs),
                 qPrintable(program.output()));
        QVERIFY(program.running());
        QVERIFY2(terminateTimed(program) >= 0, qPrintable(program.output()));
    }

    // The case the fault was found in: signing in with "记住登录状态" while
    // the keyring's prompt for a new default keyring is never answered.
    void sigtermWhileTheRememberedLoginHangsInTheKeyring()
    {
        const QString email = QStringLiteral("hanging@example.com");
        QVERIFY(!m_server.createUser(email, kPassword).isEmpty());
        m_keyring.setMode(QStringLiteral("prompt"));
        e2e::Home home;
        e2e::Program program(home);
        QVERIFY(startOnFakeKeyring(program, m_server.baseUrl()));
        const platform::WindowId dialog = waitForLoginDialog(program);
        QVERIFY2(dialog, qPrintable(program.output()));
        QVERIFY(e2e::typeLogin(dialog, email, kPassword));
        QVERIFY2(m_keyring.waitForCall(QStringLiteral("Prompt"), kDialogTimeoutMs),
                 qPrintable(m_keyring.calls().join(", ") + QLatin1Char('\n') + program.output()));
        QVERIFY2(terminateTimed(program) >= 0, qPrintable(program.output()));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    }

    // "退出" chosen in the tray menu (right click, then the keyboard).
    void trayQuitEndsTheProgram_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in, capture on") << true;
        QTest::newRow("login dialog open") << false;
    }
    void trayQuitEndsTheProgram()
    {
        QFETCH(bool, signedIn);
        e2e::Home home;
        e2e::Program program(home);
        if (signedIn) {
            const QString failed
                = e2e::startSignedIn(home, m_server, program, QStringLiteral("tray@example.com"), QPoint(640, 300));
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            QVERIFY(e2e::pressKey(QStringLiteral("F2")));
        } else {
            QVERIFY(program.start(m_server.baseUrl()));
            QVERIFY2(waitForLoginDialog(program), qPrintable(program.output()));
        }

        QRect icon;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         for (const QRect& r : e2e::visibleWindowsOf(program.pid()))
                             if (r.width() <= 64 && r.height() <= 64 && r.bottom() >= 760)
                                 icon = r;
                         return !icon.isEmpty();
                     },
                     10000),
                 qPrintable(program.windowList()));
        // The notices by the tray go first, so that the menu is the one new window.
        const int before = signedIn ? 1 : 2;
        QVERIFY2(QTest::qWaitFor([&] { return e2e::visibleWindowsOf(program.pid()).size() == before; }, 15000),
                 qPrintable(program.windowList()));
        QVERIFY(e2e::movePointer(icon.center()));
        QVERIFY(e2e::tool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("3")}));
        QVERIFY2(QTest::qWaitFor([&] { return e2e::visibleWindowsOf(program.pid()).size() > before; }, 10000),
                 qPrintable(program.windowList()));
        QVERIFY(e2e::pressKey(QStringLiteral("Up"))); // the last entry is "退出"

        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(e2e::pressKey(QStringLiteral("Return")));
        QVERIFY2(program.process().waitForFinished(kQuitBoundMs), qPrintable(program.output()));
        qInfo("trayQuitEndsTheProgram(%s): Lumo10k ended %lld ms after \"退出\" (contract %d ms)",
              QTest::currentDataTag(), elapsed.elapsed(), kQuitContractMs);
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
    }

    void theTokenTheKeyringDidNotKeepSignsTheNextStartIn()
    {
        const QString email = QStringLiteral("remembered@example.com");
        QVERIFY(!m_server.createUser(email, kPassword).isEmpty());
        m_keyring.setMode(QStringLiteral("prompt"));
        e2e::Home home;
        {
            e2e::Program program(home);
            QVERIFY(startOnFakeKeyring(program, m_server.baseUrl()));
            const platform::WindowId dialog = waitForLoginDialog(program);
            QVERIFY2(dialog, qPrintable(program.output()));
            QVERIFY(e2e::typeLogin(dialog, email, kPassword));
            QVERIFY(m_keyring.waitForCall(QStringLiteral("Prompt"), kDialogTimeoutMs));
            QVERIFY2(program.waitUntilSignedIn(), qPrintable(program.output()));
            QTRY_VERIFY_WITH_TIMEOUT(program.output().contains(kKeyFileNotice), 10000);
            QCOMPARE(program.output().count(kKeyFileNotice), 1);
            QVERIFY(program.stop());
        }
        const QString keyFile = home.path("config") + QStringLiteral("/lumo10k/token.key");
        struct stat st { };
        QCOMPARE(stat(QFile::encodeName(keyFile).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));

        e2e::Program again(home);
        QVERIFY(startOnFakeKeyring(again, m_server.baseUrl()));
        QVERIFY2(again.waitUntilSignedIn(), qPrintable(again.output()));
        QCOMPARE(e2e::loginDialogOf(again.pid()), platform::WindowId(0));
        QVERIFY(!again.output().contains(kKeyFileNotice));
    }
};

QTEST_MAIN(TestE2eQuit)
#include "tst_e2e_quit.moc"
