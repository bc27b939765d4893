// A challenge never silences the program. Lumo10k runs as a new user runs it
// against a real lumo_server; the pointer comes onto a word of a GTK text view
// in a zig-zag, which the server answers with a challenge instead of the
// word. On the server's own defaults that is a proof of work, solved without
// a window; set to an arithmetic question or a slider puzzle, the dialog is
// answered through the X server. Either way the blocked word's card appears,
// and a later word is shown at once.
#include "lumoprogram.h"
#include "tests/server/lumoserverprocess.h"
#include "tests/support/desktopapps.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

constexpr int kTimeoutMs = 30000;
constexpr QPoint kAway {1150, 120};
const QByteArray kText = "The happy spectator went home early\n";

// The value of `name=...` (up to a blank, or quoted) in a take-word detail.
QString field(const QString& line, const QString& name)
{
    const QRegularExpression re(name + QStringLiteral("=(?:'([^']*)'|(\\S+))"));
    const QRegularExpressionMatch m = re.match(line);
    return m.hasMatch() ? m.captured(1) + m.captured(2) : QString();
}

// A visible window of the process with exactly this size.
QRect windowOfSize(int pid, const QSize& size)
{
    for (const QRect& r : e2e::visibleWindowsOf(pid))
        if (r.size() == size)
            return r;
    return QRect();
}

bool xdotool(const QStringList& args)
{
    return e2e::tool(QStringLiteral("xdotool"), args);
}

} // namespace

class TestE2eChallenge : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!desktoptest::sessionAvailable())
            QSKIP("needs the desktop test session (scripts/services/xserver.sh)");
        QVERIFY(m_home.isValid());
        // The text window shares the program's home, as on a user's desktop.
        m_home.useHomeInThisProcess();
        QVERIFY(e2e::movePointer(kAway));
        const QString file = m_home.path("home") + QStringLiteral("/text.txt");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kText);
        f.close();
        QVERIFY(
            m_yad.start(QStringLiteral("yad"),
                        {QStringLiteral("--text-info"), QStringLiteral("--no-buttons"),
                         QStringLiteral("--filename=") + file, QStringLiteral("--title=Reading practice window"),
                         QStringLiteral("--geometry=640x300+40+460"), QStringLiteral("--fontname=Sans 22")}));
        const platform::WindowId window = m_yad.waitForForeground();
        QVERIFY(window);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QRect r = e2e::windowRect(window);
                for (int y = r.top() + 8; y < r.top() + 90 && m_words.size() < 3; y += 6)
                    m_words = e2e::wordsAlongRow(r.left() + 4, r.right() - 4, y);
                return m_words.count(QStringLiteral("spectator")) && m_words.count(QStringLiteral("happy"));
            },
            15000));
    }

    void zigzagThenCard_data()
    {
        QTest::addColumn<QString>("kind"); // empty: the server's default
        QTest::newRow("proof of work, server defaults") << "";
        QTest::newRow("arithmetic question") << "math";
        QTest::newRow("slider puzzle") << "slider";
    }
    void zigzagThenCard()
    {
        QFETCH(QString, kind);
        LumoServerProcess server;
        e2e::Program program(m_home);
        const QString failed = meetChallenge(server, program, kind);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const auto log = [&] { return program.seen().join('\n').toLocal8Bit(); };

        if (kind.isEmpty()) {
            // The server's default task: four zero digits, no window for it.
            QVERIFY2(
                program.waitForLine(QStringLiteral("challenge:pow | word='spectator' difficulty=4"), kTimeoutMs),
                log().constData());
        } else if (kind == QLatin1String("math")) {
            QVERIFY2(
                program.waitForLine(QStringLiteral("challenge:math | word='spectator' question=*"), kTimeoutMs),
                log().constData());
            const int answer = answerOf(
                field(program.seen().filter(QStringLiteral("challenge:math")).last(), QStringLiteral("question")));
            QVERIFY(answer > 0);
            QByteArray out;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return e2e::tool(QStringLiteral("xdotool"),
                                     {QStringLiteral("search"), QStringLiteral("--all"),
                                      QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                      QString::number(program.pid()), QStringLiteral("--name"),
                                      QStringLiteral("spectator")},
                                     &out);
                },
                10000));
            const QString dialog = QString::fromLatin1(out.split('\n').first().trimmed());
            QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialog}));
            QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                             QString::number(answer)}));
            QVERIFY(e2e::pressKey(QStringLiteral("Return")));
        } else {
            QVERIFY2(
                program.waitForLine(QStringLiteral("challenge:slider | word='spectator' target=*"), kTimeoutMs),
                log().constData());
            const int target
                = field(program.seen().filter(QStringLiteral("challenge:slider")).last(), QStringLiteral("target"))
                      .toInt();
            QVERIFY(target >= 34 && target <= 266);
            QRect captcha;
            QVERIFY(QTest::qWaitFor(
                [&] { return !(captcha = windowOfSize(program.pid(), QSize(300, 140))).isNull(); }, 10000));
            // The handle starts at x 20 on the row y 78 of the puzzle.
            const int row = captcha.top() + 78;
            QVERIFY(e2e::movePointer(QPoint(captcha.left() + 20, row)));
            QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
            for (int x = 20; x < target; x = qMin(target, x + 25))
                QVERIFY(e2e::movePointer(QPoint(captcha.left() + qMin(target, x + 25), row)));
            QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        }

        const QString type = kind.isEmpty() ? QStringLiteral("pow") : kind;
        QVERIFY2(program.waitForLine(QStringLiteral("challenge:verified | type=%1 word='spectator'").arg(type),
                                     kTimeoutMs),
                 log().constData());
        QVERIFY2(program.waitForLine(e2e::shownLine(QStringLiteral("spectator")), kTimeoutMs), log().constData());
        QVERIFY2(QTest::qWaitFor([&] { return !program.cardNear(e2e::pointer()).isNull(); }, 10000),
                 qPrintable(program.windowList()));
        QVERIFY(!program.sawTag(QStringLiteral("challenge:refused")));
        QVERIFY(!program.sawTag(QStringLiteral("challenge:invalid")));
        if (kind.isEmpty())
            QVERIFY(!program.sawTag(QStringLiteral("challenge:math"))
                    && !program.sawTag(QStringLiteral("challenge:slider")));
        QVERIFY(windowOfSize(program.pid(), QSize(300, 140)).isNull());

        // The way is open: a later word, come to in a plain move, shows at once.
        QVERIFY(e2e::movePointer(kAway));
        QVERIFY2(program.waitForLine(QStringLiteral("popup:hide | *"), kTimeoutMs), log().constData());
        program.clearSeen();
        QVERIFY(e2e::movePointer(m_words.at(QStringLiteral("happy")).center()));
        QVERIFY2(program.waitForLine(e2e::shownLine(QStringLiteral("happy")), kTimeoutMs), log().constData());
        QVERIFY2(!program.sawTag(QStringLiteral("lookup:result-invalid")), log().constData());
        QVERIFY(e2e::movePointer(kAway));
        QVERIFY(program.stop());
    }

    // A question on screen holds no nested event loop: the desktop's
    // termination signal still ends the program by itself, at once.
    void sigtermWithTheQuestionOpen_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("line");
        QTest::newRow("arithmetic question") << "math"
                                             << "challenge:math | word='spectator' *";
        QTest::newRow("slider puzzle") << "slider"
                                       << "challenge:slider | word='spectator' *";
    }
    void sigtermWithTheQuestionOpen()
    {
        QFETCH(QString, kind);
        QFETCH(QString, line);
        LumoServerProcess server;
        e2e::Program program(m_home);
        const QString failed = meetChallenge(server, program, kind);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY2(program.waitForLine(line, kTimeoutMs), qPrintable(program.seen().join('\n')));
        QVERIFY(QTest::qWaitFor([&] { return e2e::visibleWindowsOf(program.pid()).size() >= 2; }, 10000));
        const int pid = program.pid();
        program.process().terminate();
        QVERIFY(program.process().waitForFinished(5000));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QVERIFY(e2e::visibleWindowsOf(pid).isEmpty());
        QVERIFY(e2e::movePointer(kAway));
    }

    void cleanupTestCase() { m_yad.stop(); }

private:
    // A new user's program against a server on its own defaults (with the
    // kind of challenge, when given), capture switched on, and a zig-zag onto
    // "spectator" that the server answered with a challenge. Empty, or what
    // went wrong.
    QString meetChallenge(LumoServerProcess& server, e2e::Program& program, const QString& kind)
    {
        LumoServerOptions options = e2e::serverDefaults();
        if (!kind.isEmpty())
            options.extraArgs << QStringLiteral("--challenge-kind") << kind;
        const QString failed
            = e2e::startSignedIn(m_home, server, program, QStringLiteral("new.user@example.com"), kAway, options);
        if (!failed.isEmpty())
            return failed;
        // Capture starts switched off after the start-up check.
        if (!e2e::pressKey(QStringLiteral("F2")))
            return QStringLiteral("F2 was not pressed");
        program.clearSeen();
        if (!e2e::zigzagTo(m_words.at(QStringLiteral("spectator")).center()))
            return QStringLiteral("the pointer did not move");
        const QString code = kind == QLatin1String("math") ? QStringLiteral("501") : QStringLiteral("502");
        if (!program.waitForLine(
                QStringLiteral("lookup:reply | word=spectator code=%1 msg='请先完成人机验证'*")
                    .arg(code),
                kTimeoutMs))
            return QStringLiteral("no challenge for the zig-zag; log:\n") + program.seen().join('\n');
        return QString();
    }

    // One home for every run of the program: this process's settings stay
    // with the first home they were read from, and the session token must
    // land where the program looks for it.
    e2e::Home m_home;
    desktoptest::App m_yad;
    std::map<QString, QRect> m_words;
};

QTEST_GUILESS_MAIN(TestE2eChallenge)
#include "tst_e2e_challenge.moc"
