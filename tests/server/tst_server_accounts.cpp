// The account routes as an attacker meets them, over real TLS against a real
// lumo_server, on SQLite and on PostgreSQL (skipped only when LUMO_TEST_PG is
// unset): replies and mails that do not tell registered addresses apart, the
// login guard, the bounded password hashing and the security log.
#include "tests/server/bothengines.h"
#include "tests/server/lumoserverprocess.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

using Options = LumoServerProcess::Options;
using Reply = LumoServerProcess::Reply;

namespace {

const QString kPassword = QStringLiteral("secret123");
const QString kKnown = QStringLiteral("known@example.com");
const QString kUnknown = QStringLiteral("unknown@example.com");

QString questionOf(const Reply& r)
{
    return r.data().value(QStringLiteral("challenge")).toObject().value(QStringLiteral("question")).toString();
}

QString otherCode(const QString& code)
{
    return QString::number((code.toInt() + 1) % 1000000).rightJustified(6, QLatin1Char('0'));
}

} // namespace

class TestServerAccounts : public BothEnginesSuite {
    Q_OBJECT

private:
    Reply login(const QString& email, const QString& password, int answer = 0)
    {
        QJsonObject body {{QStringLiteral("email"), email},
                          {QStringLiteral("password"), password},
                          {QStringLiteral("client_version"), QStringLiteral("2.1.1")}};
        if (answer != 0)
            body.insert(QStringLiteral("math_answer"), answer);
        return server.post(QStringLiteral("/api/v1/auth/login"), body);
    }

    Reply emailPost(const QString& path, const QString& email)
    {
        return server.post(path, QJsonObject {{QStringLiteral("email"), email}});
    }

    // Wrong passwords until the address is locked, answering each question
    // right; the replies with their questions blanked out.
    QList<QByteArray> failUntilLocked(const QString& email)
    {
        QList<QByteArray> replies;
        int answer = 0;
        for (int i = 0; i < 12; ++i) {
            const Reply r = login(email, QStringLiteral("wrong0000"), answer);
            const QString question = questionOf(r);
            answer = question.isEmpty() ? 0 : answerOf(question);
            QByteArray body = r.body;
            if (!question.isEmpty())
                body.replace(question.toUtf8(), "?");
            replies << body;
            if (r.code() == 429)
                break;
        }
        return replies;
    }

    // Runs one attempt at the account routes for `email`; the replies in order.
    QList<QByteArray> probe(const QString& route, const QString& email)
    {
        QList<QByteArray> replies;
        if (route == QLatin1String("register-code") || route == QLatin1String("send-reset-code")) {
            const QString path = QStringLiteral("/api/v1/auth/") + route;
            replies << emailPost(path, email).body << emailPost(path, email).body;
        } else if (route == QLatin1String("register")) {
            replies << emailPost(QStringLiteral("/api/v1/auth/register-code"), email).body;
            const QString wrong = otherCode(server.lastMailCode(email));
            for (int i = 0; i < 6; ++i)
                replies << server
                               .post(QStringLiteral("/api/v1/auth/register"),
                                     QJsonObject {{QStringLiteral("email"), email},
                                                  {QStringLiteral("password"), kPassword},
                                                  {QStringLiteral("email_code"), wrong}})
                               .body;
        } else if (route == QLatin1String("recover")) {
            replies << emailPost(QStringLiteral("/api/v1/auth/send-reset-code"), email).body;
            replies << server
                           .post(QStringLiteral("/api/v1/auth/recover"),
                                 QJsonObject {{QStringLiteral("email"), email},
                                              {QStringLiteral("reset_code"), QStringLiteral("123456")},
                                              {QStringLiteral("new_password"), QStringLiteral("changed456")}})
                           .body;
        } else if (route == QLatin1String("login")) {
            replies = failUntilLocked(email);
        }
        return replies;
    }

private slots:
    // The same bytes and the same limits whether or not the address has an
    // account; mail differs only in what it says, never in the reply.
    void repliesAlikeForKnownAndUnknown()
    {
        QVERIFY(startWith({}));
        struct Probe {
            QString route;
            int knownMails;
            int unknownMails;
        };
        // The code requests for registration come last: the accounts' own
        // registration mails must be a minute old, or they meet the spacing
        // rule that an unknown address does not.
        const QList<Probe> probes = {{QStringLiteral("login"), 0, 0},
                                     {QStringLiteral("send-reset-code"), 1, 0},
                                     {QStringLiteral("recover"), 1, 0},
                                     {QStringLiteral("register-code"), 1, 1},
                                     {QStringLiteral("register"), 1, 1}};
        QElapsedTimer sinceRegistration;
        sinceRegistration.start();
        QHash<QString, QString> registrationCodes;
        for (const Probe& p : probes) {
            const QString known = QStringLiteral("known-%1@example.com").arg(p.route);
            QVERIFY2(!server.createUser(known, kPassword).isEmpty(), qPrintable(server.errorString()));
            registrationCodes.insert(known, server.lastMailCode(known));
        }
        for (const Probe& p : probes) {
            const QString known = QStringLiteral("known-%1@example.com").arg(p.route);
            const QString unknown = QStringLiteral("unknown-%1@example.com").arg(p.route);
            if (p.route.startsWith(QLatin1String("register")) && sinceRegistration.elapsed() < 62000)
                QTest::qWait(int(62000 - sinceRegistration.elapsed()));
            const int knownBefore = server.mailCount(known);
            const QList<QByteArray> knownReplies = probe(p.route, known);
            const QList<QByteArray> unknownReplies = probe(p.route, unknown);
            QVERIFY(!knownReplies.isEmpty());
            QVERIFY2(knownReplies == unknownReplies,
                     qPrintable(p.route + QLatin1Char('\n') + QString::fromUtf8(knownReplies.join('\n'))
                                + QLatin1Char('\n') + QString::fromUtf8(unknownReplies.join('\n'))));
            QCOMPARE(server.mailCount(known) - knownBefore, p.knownMails);
            QCOMPARE(server.mailCount(unknown), p.unknownMails);
            if (p.route == QLatin1String("register-code")) {
                // The registered address is told by mail, with no code in it.
                QCOMPARE(server.lastMailCode(known), registrationCodes.value(known));
                QCOMPARE(server.lastMailCode(unknown).size(), 6);
            }
            if (p.route == QLatin1String("login")) {
                const QJsonObject locked = QJsonDocument::fromJson(knownReplies.last()).object();
                QCOMPARE(locked.value(QStringLiteral("code")).toInt(), 429);
                QVERIFY(locked.value(QStringLiteral("message"))
                            .toString()
                            .startsWith(QStringLiteral("登录失败次数过多")));
                // Locked means locked: the right password waits too.
                QCOMPARE(login(known, kPassword).code(), 429);
            }
        }
    }

    // A taken address cannot be registered again, not even with the code
    // its own registration used.
    void registeredOnce()
    {
        QVERIFY(startWith({}));
        QVERIFY(!server.createUser(kKnown, kPassword).isEmpty());
        const auto r = server.post(QStringLiteral("/api/v1/auth/register"),
                                   QJsonObject {{QStringLiteral("email"), kKnown},
                                                {QStringLiteral("password"), QStringLiteral("another789")},
                                                {QStringLiteral("email_code"), server.lastMailCode(kKnown)}});
        QCOMPARE(r.code(), 400);
        QCOMPARE(r.message(), QStringLiteral("验证码错误或已过期"));
        QVERIFY(!server.login(kKnown, kPassword).isEmpty());
        QVERIFY(server.login(kKnown, QStringLiteral("another789")).isEmpty());
    }

    // Parallel logins carrying one right answer: one of them gets to try the
    // password, the others are asked again.
    void oneAnswerOneAttempt()
    {
        QVERIFY(startWith({}));
        QVERIFY(!server.createUser(kKnown, kPassword).isEmpty());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(login(kKnown, QStringLiteral("wrong0000")).code(), 1001);
        const Reply asked = login(kKnown, kPassword);
        QCOMPARE(asked.code(), 403);
        const int answer = answerOf(questionOf(asked));
        QVERIFY(answer > 0);

        constexpr int kParallel = 8;
        std::vector<Reply> replies(kParallel);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < kParallel; ++i)
            threads.emplace_back(
                QThread::create([&, i] { replies[i] = login(kKnown, QStringLiteral("wrong0000"), answer); }));
        for (auto& t : threads)
            t->start();
        for (auto& t : threads)
            QVERIFY(t->wait(60000));
        int tried = 0, askedAgain = 0;
        for (const Reply& r : replies) {
            tried += r.code() == 1001;
            askedAgain += r.code() == 403;
        }
        QCOMPARE(tried, 1);
        QCOMPARE(askedAgain, kParallel - 1);
    }

    // Many addresses tried from one remote address lock that remote address,
    // even for an account with no failures of its own.
    void remoteAddressLocked()
    {
        QVERIFY(startWith({}));
        QVERIFY(!server.createUser(kKnown, kPassword).isEmpty());
        for (int address = 0; address < 10; ++address)
            for (int i = 0; i < 3; ++i)
                QCOMPARE(
                    login(QStringLiteral("probe%1@example.com").arg(address), QStringLiteral("wrong0000")).code(),
                    1001);
        const Reply r = login(kKnown, kPassword);
        QCOMPARE(r.code(), 429);
        QVERIFY(r.message().startsWith(QStringLiteral("登录失败次数过多")));
    }

    // With hashing slow and a flood of logins, the surplus is turned away at
    // once with "busy" instead of queueing behind the hashing.
    void busyUnderLoginFlood()
    {
        Options o;
        o.pbkdf2Iterations = 600000;
        QVERIFY(startWith(o));
        constexpr int kFlood = 16;
        std::vector<Reply> replies(kFlood);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < kFlood; ++i)
            threads.emplace_back(QThread::create([&, i] {
                replies[i] = login(QStringLiteral("flood%1@example.com").arg(i), QStringLiteral("wrong0000"));
            }));
        for (auto& t : threads)
            t->start();
        for (auto& t : threads)
            QVERIFY(t->wait(120000));
        int busy = 0, checked = 0;
        for (const Reply& r : replies) {
            if (r.code() == 429) {
                QCOMPARE(r.message(), QStringLiteral("服务器繁忙，请稍后再试"));
                QVERIFY(r.data().isEmpty());
                ++busy;
            } else {
                QCOMPARE(r.code(), 1001);
                ++checked;
            }
        }
        QVERIFY2(busy > 0, "no login was turned away");
        QVERIFY(checked >= 2);
        // Once the flood is over, logins are served again.
        QCOMPARE(login(QStringLiteral("after@example.com"), QStringLiteral("wrong0000")).code(), 1001);
    }

    // A solved proof of work raises the lookup rate for its pass; past the
    // raised rate the account meets a challenge again.
    void powPassStillRateLimited()
    {
        Options o;
        o.challenge = QStringLiteral("always");
        o.challengeKind = QStringLiteral("pow");
        o.challengeRate = 2;
        QVERIFY(startWith(o));
        const QString token = server.createUser(kKnown, kPassword);
        const QJsonObject went {{QStringLiteral("word"), QStringLiteral("went")},
                                {QStringLiteral("human_conf"), 1.0}};
        Reply r = server.post(QStringLiteral("/v2/lookup"), went, token);
        QCOMPARE(r.code(), 502);
        const QJsonObject task = r.data().value(QStringLiteral("challenge")).toObject();
        const QString solution = solvePow(task.value(QStringLiteral("nonce")).toString(),
                                          task.value(QStringLiteral("difficulty")).toInt());
        QCOMPARE(server
                     .post(QStringLiteral("/api/v1/challenge/verify"),
                           QJsonObject {{QStringLiteral("type"), QStringLiteral("pow")},
                                        {QStringLiteral("solution"), solution}},
                           token)
                     .code(),
                 0);
        int served = 0;
        for (; served < 50; ++served) {
            r = server.post(QStringLiteral("/v2/lookup"), went, token);
            if (r.code() != 0)
                break;
        }
        QCOMPARE(r.code(), 502);
        QVERIFY2(served >= 4, qPrintable(QString::number(served))); // raised above the plain rate of 2
        QVERIFY2(served < 50, "the pass lifted the limit");
    }

    // Failed logins, locks, limits and challenge outcomes each leave a line,
    // and no line holds an address, a password, a code or a token.
    void securityLog()
    {
        Options o;
        o.challenge = QStringLiteral("always");
        o.challengeKind = QStringLiteral("math");
        QVERIFY(startWith(o));
        const QString token = server.createUser(kKnown, kPassword);
        const QString code = server.lastMailCode(kKnown);
        failUntilLocked(kKnown);
        failUntilLocked(kUnknown);
        QCOMPARE(emailPost(QStringLiteral("/api/v1/auth/register-code"), kUnknown).code(), 0);
        QCOMPARE(emailPost(QStringLiteral("/api/v1/auth/register-code"), kUnknown).code(), 429);
        Reply r = server.post(QStringLiteral("/v2/lookup"),
                              QJsonObject {{QStringLiteral("word"), QStringLiteral("went")}}, token);
        QCOMPARE(r.code(), 501);
        QCOMPARE(server
                     .post(QStringLiteral("/api/v1/challenge/verify"),
                           QJsonObject {{QStringLiteral("type"), QStringLiteral("math")},
                                        {QStringLiteral("answer"), answerOf(questionOf(r)) + 1}},
                           token)
                     .code(),
                 400);
        server.stop();

        const QStringList lines = server.log().split(QLatin1Char('\n')).filter(QStringLiteral("Security:"));
        const QString all = lines.join(QLatin1Char('\n'));
        for (const QString& event :
             {QStringLiteral("login failed"), QStringLiteral("account locked"),
              QStringLiteral("login question asked"), QStringLiteral("login question passed"),
              QStringLiteral("login refused while locked"), QStringLiteral("code request over the limit"),
              QStringLiteral("challenge math failed")})
            QVERIFY2(all.contains(QStringLiteral("Security: ") + event), qPrintable(event));
        for (const QString& line : lines) {
            QVERIFY2(line.contains(QStringLiteral("ip=127.0.0.1")), qPrintable(line));
            for (const QString& secret : {kKnown, kUnknown, QStringLiteral("example.com"), kPassword,
                                          QStringLiteral("wrong0000"), code, token})
                QVERIFY2(!line.contains(secret), qPrintable(line));
        }
        // A short keyed tag names the account, the same in every line about it.
        static const QRegularExpression tag(QStringLiteral("account=([0-9a-f]{12})\\b"));
        QSet<QString> tags;
        for (const QString& line : lines.filter(QStringLiteral("login failed")))
            tags.insert(tag.match(line).captured(1));
        QCOMPARE(tags.size(), 2);
        QVERIFY(!tags.contains(QString()));
    }
};

QTEST_MAIN(TestServerAccounts)
#include "tst_server_accounts.moc"
