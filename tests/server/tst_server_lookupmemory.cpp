// Lookups answered from memory (cached session and entry, counts written
// in batches) against a real lumo_server, on SQLite and PostgreSQL: an
// ended session is refused at once, and no lookup goes uncounted, not
// even across a stop.
#include "tests/server/bothengines.h"
#include "tests/server/lumoserverprocess.h"

#include <QtTest>

using Options = LumoServerProcess::Options;

namespace {

const QString kPassword = QStringLiteral("secret123");
const QString kLookup = QStringLiteral("/v2/lookup");
const QString kProgress = QStringLiteral("/api/v1/learning/progress");

QJsonObject lookupBody(const QString& word)
{
    return QJsonObject {{QStringLiteral("word"), word}, {QStringLiteral("human_conf"), 1.0}};
}

} // namespace

class TestServerLookupMemory : public BothEnginesSuite {
    Q_OBJECT

private slots:
    // The session and the entry are in memory after the first lookups; the
    // next lookup after the session ends is still refused.
    void endedSessionRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("logout") << QStringLiteral("logout");
        QTest::newRow("kick from another session") << QStringLiteral("kick");
        QTest::newRow("password reset") << QStringLiteral("reset");
    }

    void endedSessionRefusedAtOnce()
    {
        QFETCH(QString, how);
        QVERIFY(startWith({}));
        const QString email = QStringLiteral("reader@example.com");
        QVERIFY2(!server.createUser(email, kPassword).isEmpty(), qPrintable(server.errorString()));
        const QString token = server.login(email, kPassword, QStringLiteral("mobile"));
        QVERIFY2(!token.isEmpty(), qPrintable(server.errorString()));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(server.post(kLookup, lookupBody(QStringLiteral("went")), token).code(), 0);

        if (how == QLatin1String("logout")) {
            QCOMPARE(server.post(QStringLiteral("/api/v1/auth/logout"), QJsonObject(), token).code(), 0);
        } else if (how == QLatin1String("kick")) {
            const QString desk = server.login(email, kPassword);
            QVERIFY(!desk.isEmpty());
            const auto r
                = server.post(QStringLiteral("/api/v1/auth/kick"),
                              QJsonObject {{QStringLiteral("target_type"), QStringLiteral("mobile")}}, desk);
            QCOMPARE(r.data().value(QStringLiteral("ended")).toInt(), 1);
        } else {
            QCOMPARE(server
                         .post(QStringLiteral("/api/v1/auth/send-reset-code"),
                               QJsonObject {{QStringLiteral("email"), email}})
                         .code(),
                     0);
            QCOMPARE(server
                         .post(QStringLiteral("/api/v1/auth/recover"),
                               QJsonObject {{QStringLiteral("email"), email},
                                            {QStringLiteral("reset_code"), server.lastMailCode(email)},
                                            {QStringLiteral("new_password"), QStringLiteral("changed456")}})
                         .code(),
                     0);
        }
        const auto r = server.post(kLookup, lookupBody(QStringLiteral("went")), token);
        QCOMPARE(r.code(), 401);
        QCOMPARE(r.message(), QStringLiteral("invalid token"));
    }

    // Repeated lookups, most of them answered from memory, each count once
    // in the progress, and what was counted survives a stop straight after.
    void everyLookupCounted()
    {
        QVERIFY(startWith({}));
        const QString token = server.createUser(QStringLiteral("reader@example.com"), kPassword);
        QVERIFY2(!token.isEmpty(), qPrintable(server.errorString()));
        const QStringList words {QStringLiteral("went"), QStringLiteral("studies"), QStringLiteral("found")};
        constexpr int kRounds = 12;
        for (int i = 0; i < kRounds; ++i)
            for (const QString& w : words)
                QCOMPARE(server.post(kLookup, lookupBody(w), token).code(), 0);
        auto r = server.get(kProgress, token);
        QCOMPARE(r.data().value(QStringLiteral("total_lookups")).toInt(), kRounds * words.size());
        QCOMPARE(r.data().value(QStringLiteral("learned_count")).toInt(), words.size());

        // Counted but not yet written when the stop comes.
        QCOMPARE(server.post(kLookup, lookupBody(QStringLiteral("went")), token).code(), 0);
        QVERIFY(server.restart(server.options()));
        r = server.get(kProgress, token);
        QCOMPARE(r.data().value(QStringLiteral("total_lookups")).toInt(), kRounds * words.size() + 1);
    }
};

QTEST_MAIN(TestServerLookupMemory)
#include "tst_server_lookupmemory.moc"
