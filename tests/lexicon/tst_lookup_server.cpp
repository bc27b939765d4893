// The lookup side against a real lumo_server over TLS with its pinned
// certificate: client, provider, challenges, the proof of work and pinning.
#include "tests/server/lumoserverprocess.h"
#include "tlspeer.h"

#include "core/takewordlog.h"
#include "lexicon/challengeclient.h"
#include "lexicon/remotedictclient.h"
#include "lexicon/remotedictionaryprovider.h"

#include <QDate>
#include <QFile>
#include <QNetworkAccessManager>
#include <QtTest>

#include <memory>

namespace {

// Shared with the provider's callback through a shared_ptr, so a callback that arrives after
// lookup() has stopped waiting still writes into live memory; calls counts how often it ran.
struct Answer {
    int calls = 0;
    InflectionInfo info;
};

// Filled by the client's lookup callback; in these tests the status is empty on success and
// carries the reason otherwise.
struct ClientAnswer {
    int calls = 0;
    WordEntry entry;
    QString status;
};

// Overwrites the file; true only if it opened and every byte was written.
bool replaceFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

class TstLookupServer : public QObject {
    Q_OBJECT
private:
    // The reference server runs as a child process; each test starts it through startServer, and
    // cleanup stops it.
    LumoServerProcess m_server;
    QString m_token;
    // Fake clock in milliseconds, read by the provider; tests move it by hand to step past the
    // spacing and miss-cache lifetimes.
    qint64 m_now = 0;
    std::unique_ptr<RemoteDictClient> m_client;
    std::unique_ptr<RemoteDictionaryProvider> m_provider;

    // Starts the server, creates a user, then builds a client and a provider on the new token. The
    // client uses the v2 API and the options' API secret, and an empty secret leaves bodies
    // unsealed. On failure it prints the server's error (and its log, if the start failed) and
    // returns false.
    bool startServer(const LumoServerOptions& options)
    {
        if (!m_server.start(options)) {
            qWarning().noquote() << m_server.errorString() << m_server.log();
            return false;
        }
        m_token = m_server.createUser(QStringLiteral("reader@example.com"), QStringLiteral("secret123"));
        if (m_token.isEmpty()) {
            qWarning().noquote() << m_server.errorString();
            return false;
        }
        m_client = std::make_unique<RemoteDictClient>();
        m_client->setServerUrl(m_server.baseUrl() + QStringLiteral("/"));
        m_client->setUseV2(true);
        m_client->setToken(m_token);
        m_client->setApiSecret(options.apiSecret);
        // The provider reads time from m_now instead of the real clock, so tests control spacing
        // and cache expiry.
        m_provider = std::make_unique<RemoteDictionaryProvider>(m_client.get(), nullptr, [this] { return m_now; });
        return true;
    }

    // One provider lookup, waited for; the clock moves past the spacing first.
    InflectionInfo lookup(const QString& word)
    {
        // Each call adds kSpacingMs, so successive lookups are that far apart in provider time;
        // the miss-cache step below relies on this sum.
        m_now += RemoteDictionaryProvider::kSpacingMs;
        auto answer = std::make_shared<Answer>();
        m_provider->lookup(word, [answer](const InflectionInfo& info) {
            ++answer->calls;
            answer->info = info;
        });
        // Gives an empty InflectionInfo if no answer comes within 20 seconds, or if the callback
        // had already run more than once when the wait ended.
        if (!QTest::qWaitFor([&] { return answer->calls > 0; }, 20000) || answer->calls != 1)
            return InflectionInfo();
        return answer->info;
    }

    ClientAnswer clientLookup(const QString& word)
    {
        ClientAnswer answer;
        m_client->lookup(
            word,
            [&answer](const WordEntry& entry, const QString& status) {
                ++answer.calls;
                answer.entry = entry;
                answer.status = status;
            },
            1.0);
        // On timeout the status becomes "no answer", which no test expects, so a hang shows up as
        // a status mismatch.
        if (!QTest::qWaitFor([&] { return answer.calls > 0; }, 20000))
            answer.status = QStringLiteral("no answer");
        return answer;
    }

private slots:
    // Each test starts its fake clock from the same fixed millisecond value.
    void init() { m_now = 1700000000000; }

    // Provider, then client, then server: the provider was built on the client's pointer, so it
    // goes first.
    void cleanup()
    {
        m_provider.reset();
        m_client.reset();
        m_server.stop();
    }

    void lookups_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::newRow("plain bodies") << QString();
        // The server refuses plain bodies, so the request must be sealed, and
        // it seals its reply in turn.
        QTest::newRow("sealed both ways") << QStringLiteral("envelope-secret");
    }
    void lookups()
    {
        QFETCH(QString, secret);
        LumoServerOptions options;
        options.apiSecret = secret;
        // A secret also makes the server refuse plain bodies; with no secret, bodies stay plain.
        options.envelopeRequired = !secret.isEmpty();
        QVERIFY(startServer(options));
        // Marks the log so far as sent, so unsentTail below holds only this lookup's lines.
        TakewordLog::markSent();

        // Spaces and capitals are stripped for the entry and baseForm, while originalWord keeps
        // the input as typed.
        const InflectionInfo inspect = lookup(QStringLiteral("  Inspect "));
        QCOMPARE(inspect.entry.word, QStringLiteral("inspect"));
        QVERIFY(!inspect.entry.definition.isEmpty());
        QCOMPARE(inspect.originalWord, QStringLiteral("  Inspect "));
        QCOMPARE(inspect.baseForm, QStringLiteral("inspect"));
        QVERIFY(QString::fromUtf8(TakewordLog::unsentTail())
                    .contains(QStringLiteral("lookup:reply | word=inspect code=0 msg='ok' hasData=1")));

        // The server answers an inflected form with its base entry.
        const InflectionInfo went = lookup(QStringLiteral("went"));
        QCOMPARE(went.entry.word, QStringLiteral("go"));
        // baseForm keeps the asked-for form even though the entry is another word's.
        QCOMPARE(went.baseForm, QStringLiteral("went"));

        // Version-1 path, straight through the client.
        m_client->setUseV2(false);
        // An empty status means the version-1 lookup succeeded.
        const ClientAnswer spectator = clientLookup(QStringLiteral("Spectator"));
        QCOMPARE(spectator.status, QString());
        QCOMPARE(spectator.entry.word, QStringLiteral("spectator"));
        m_client->setUseV2(true);

        // Unknown word: the server's message, then the miss cache.
        const ClientAnswer missing = clientLookup(QStringLiteral("zzqxv"));
        QVERIFY(!missing.entry.isValid());
        // The client passes the server's own message through as the status.
        QCOMPARE(missing.status, QStringLiteral("词库中没有这个单词"));
        QVERIFY(!lookup(QStringLiteral("zzqxv")).entry.isValid());
        TakewordLog::markSent();
        // m_now rises by 299999 - kSpacingMs here and by kSpacingMs inside lookup. That puts
        // 299999 ms between the two provider misses, one millisecond short of 300000. The word is
        // still answered from the miss cache, as the lookup:neg-cache log line shows.
        m_now += 299999 - RemoteDictionaryProvider::kSpacingMs;
        QVERIFY(!lookup(QStringLiteral("zzqxv")).entry.isValid());
        QVERIFY(QString::fromUtf8(TakewordLog::unsentTail()).contains(QStringLiteral("lookup:neg-cache")));

        QSignalSpy progress(m_client.get(), &RemoteDictClient::learningProgressReceived);
        m_client->requestLearningProgress();
        QTRY_COMPARE_WITH_TIMEOUT(progress.size(), 1, 20000);
        // Progress is reported for today's date, with a count of 3 expected after this test's
        // lookups.
        QCOMPARE(progress.first().at(0).toString(), QDate::currentDate().toString(Qt::ISODate));
        QCOMPARE(progress.first().at(1).toInt(), 3);
    }

    void sessionEnded_data()
    {
        QTest::addColumn<bool>("loggedOut");
        QTest::newRow("unknown token") << false;
        QTest::newRow("logged out") << true;
    }
    void sessionEnded()
    {
        QFETCH(bool, loggedOut);
        QVERIFY(startServer(LumoServerOptions()));
        // Logging out on the server, or using a token it never issued, must both end the session
        // the same way.
        if (loggedOut)
            QCOMPARE(m_server.post(QStringLiteral("/api/v1/auth/logout"), QJsonObject(), m_token).code(), 0);
        else
            m_client->setToken(QString(64, QLatin1Char('a')));
        QSignalSpy expired(m_client.get(), &RemoteDictClient::authExpired);
        QSignalSpy progress(m_client.get(), &RemoteDictClient::learningProgressReceived);
        const ClientAnswer answer = clientLookup(QStringLiteral("inspect"));
        // The client reports kAuthExpired as the status and emits authExpired once.
        QCOMPARE(answer.status, RemoteDictClient::kAuthExpired);
        QCOMPARE(expired.size(), 1);
        // Through the provider the word then waits out the miss lifetime.
        QVERIFY(!lookup(QStringLiteral("inspect")).entry.isValid());
        // The provider's first lookup reaches the server and is refused again, so authExpired
        // fires a second time.
        QCOMPARE(expired.size(), 2);
        QVERIFY(!lookup(QStringLiteral("inspect")).entry.isValid());
        // The second provider lookup sends nothing new, so the count stays at 2.
        QCOMPARE(expired.size(), 2);
        m_client->requestLearningProgress();
        QTest::qWait(500);
        // After expiry no progress signal arrives; 500 ms gives a late one time to show.
        QCOMPARE(progress.size(), 0);
    }

    void challenges_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("status");
        // Math rows give status kMathChallenge and slider rows kSliderChallenge. The events column
        // is the provider's signal order, with pow first wherever it appears.
        QTest::newRow("math (501)") << "math" << QStringList {"math"} << RemoteDictClient::kMathChallenge;
        QTest::newRow("math with pow (501)")
            << "math-pow" << QStringList {"pow", "math"} << RemoteDictClient::kMathChallenge;
        QTest::newRow("slider (502)") << "slider" << QStringList {"slider"} << RemoteDictClient::kSliderChallenge;
        QTest::newRow("pow (502): pow before slider")
            << "pow" << QStringList {"pow", "slider"} << RemoteDictClient::kSliderChallenge;
        QTest::newRow("slider with pow (502)")
            << "slider-pow" << QStringList {"pow", "slider"} << RemoteDictClient::kSliderChallenge;
    }
    void challenges()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, events);
        QFETCH(QString, status);
        LumoServerOptions options;
        // With challenge set to "always", every lookup meets a challenge of the given kind until
        // an answer is accepted.
        options.challenge = QStringLiteral("always");
        options.challengeKind = kind;
        options.powDifficulty = 3;
        QVERIFY(startServer(options));
        QStringList seen;
        QString question, pendingWord, nonce;
        int difficulty = 0, tolerance = 0, targetX = -1;
        connect(m_provider.get(), &DictionaryProvider::mathChallengeRequired, this, [&](const QString& q) {
            seen << "math";
            question = q;
        });
        connect(m_provider.get(), &DictionaryProvider::powChallengeRequired, this, [&](const QString& n, int d) {
            seen << "pow";
            nonce = n;
            difficulty = d;
        });
        connect(m_provider.get(), &DictionaryProvider::sliderChallengeRequired, this,
                [&](int x, int t, const QString& w) {
                    seen << "slider";
                    targetX = x;
                    tolerance = t;
                    pendingWord = w;
                });
        const InflectionInfo blocked = lookup(QStringLiteral(" Inspect"));
        QVERIFY(!blocked.entry.isValid());
        QCOMPARE(seen, events);
        // The provider keeps the normalized blocked word: "inspect" from " Inspect".
        QCOMPARE(m_provider->blockedWord(), QStringLiteral("inspect"));
        if (events.contains("math"))
            QVERIFY(!question.isEmpty());
        if (events.contains("pow")) {
            QVERIFY(!nonce.isEmpty());
            QCOMPARE(difficulty, 3);
        }
        if (events.contains("slider")) {
            QCOMPARE(pendingWord, QStringLiteral("inspect"));
            // The tolerance is checked for every slider signal. targetX is checked only for the
            // slider kinds, where it must lie in 20 to 279.
            QCOMPARE(tolerance, 12);
            if (kind.startsWith("slider"))
                QVERIFY(targetX >= 20 && targetX < 280);
        }
        // Until the server has seen an answer, every lookup meets the challenge.
        const ClientAnswer direct = clientLookup(QStringLiteral("spectator"));
        // A direct client lookup of another word gets the same challenge status.
        QCOMPARE(direct.status, status);
    }

    void proofOfWorkOpensTheWay_data()
    {
        QTest::addColumn<bool>("withPendingWord");
        QTest::addColumn<QString>("secret");
        QTest::newRow("with pending word") << true << QString();
        QTest::newRow("without pending word, sealed") << false << QStringLiteral("envelope-secret");
    }
    void proofOfWorkOpensTheWay()
    {
        QFETCH(bool, withPendingWord);
        QFETCH(QString, secret);
        LumoServerOptions options;
        options.challenge = QStringLiteral("always");
        options.challengeKind = QStringLiteral("pow");
        options.powDifficulty = 3;
        options.apiSecret = secret;
        options.envelopeRequired = !secret.isEmpty();
        QVERIFY(startServer(options));
        QString nonce;
        int difficulty = 0;
        connect(m_provider.get(), &DictionaryProvider::powChallengeRequired, this, [&](const QString& n, int d) {
            nonce = n;
            difficulty = d;
        });
        QVERIFY(!lookup(QStringLiteral("inspect")).entry.isValid());
        QVERIFY(!nonce.isEmpty());

        // The client's own network manager, found as a child, so the test can tell when the verify
        // request has finished.
        auto* network = m_client->findChild<QNetworkAccessManager*>();
        QVERIFY(network);
        QSignalSpy finished(network, &QNetworkAccessManager::finished);
        ChallengeClient challenge(m_client.get());
        // takeBlockedWord hands over the pending word. The sealed row sends an empty one instead,
        // which shows that the solution alone unblocks lookups.
        challenge.solveAndSubmit(nonce, difficulty, withPendingWord ? m_provider->takeBlockedWord() : QString());
        // Waits for exactly one finished reply, the verify POST, before trying the word again.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);

        // The same word now passes, because the server accepted the solution.
        const InflectionInfo passed = lookup(QStringLiteral("inspect"));
        QCOMPARE(passed.entry.word, QStringLiteral("inspect"));
    }

    void forgedServerCertificateGetsNothing()
    {
        QVERIFY(startServer(LumoServerOptions()));
        QTemporaryDir dir;
        const testcerts::Pair forged = testcerts::make(dir.path(), "forged");
        QVERIFY(forged.isValid());
        const QString data = m_server.dataDir();
        QFile pinnedCert(data + "/cert.pem"), pinnedKey(data + "/key.pem");
        QVERIFY(pinnedCert.open(QIODevice::ReadOnly) && pinnedKey.open(QIODevice::ReadOnly));
        // The pinned pair is read into memory first so that it can be written back after the
        // forged pair has been tried.
        const QByteArray certPem = pinnedCert.readAll(), keyPem = pinnedKey.readAll();
        QVERIFY(replaceFile(data + "/cert.pem", forged.certificate.toPem()));
        QVERIFY(replaceFile(data + "/key.pem", forged.key.toPem()));
        // Restarts so the server loads the forged pair; the base URL is read again afterwards.
        QVERIFY2(m_server.restart(m_server.options()), qPrintable(m_server.errorString()));
        m_client->setServerUrl(m_server.baseUrl());

        QSignalSpy netErr(m_client.get(), &RemoteDictClient::networkError);
        // The pinning layer's refusal must log exactly this warning.
        QTest::ignoreMessage(QtWarningMsg, "SSL CERT PINNING FAILED (sslErrors) - possible MITM, abort");
        const ClientAnswer refused = clientLookup(QStringLiteral("inspect"));
        QVERIFY(!refused.entry.isValid());
        QVERIFY(!refused.status.isEmpty());
        // More than one networkError is allowed; only the first one's text is checked.
        QVERIFY(netErr.size() >= 1);
        QCOMPARE(netErr.first().first().toString(),
                 QStringLiteral("SSL certificate fingerprint mismatch - possible MITM attack!"));

        // Back on the pinned certificate: the refused lookup never counted.
        QVERIFY(replaceFile(data + "/cert.pem", certPem));
        QVERIFY(replaceFile(data + "/key.pem", keyPem));
        // Restarts on the restored pinned pair, again re-reading the base URL.
        QVERIFY2(m_server.restart(m_server.options()), qPrintable(m_server.errorString()));
        m_client->setServerUrl(m_server.baseUrl());
        QSignalSpy progress(m_client.get(), &RemoteDictClient::learningProgressReceived);
        m_client->requestLearningProgress();
        QTRY_COMPARE_WITH_TIMEOUT(progress.size(), 1, 20000);
        // A count of 0 shows that the refused lookup added nothing on the server's side.
        QCOMPARE(progress.first().at(1).toInt(), 0);
    }
};

QTEST_MAIN(TstLookupServer)
#include "tst_lookup_server.moc"
