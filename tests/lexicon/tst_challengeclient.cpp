/*
 * Tests ChallengeClient's proof-of-work search and the verify requests it sends to a TlsPeer that
 * holds the pinned server certificate. init gives each test a fresh peer that answers code 0 by
 * default, plus a RemoteDictClient pointed at it with token tok-1. The data-driven tests cover the
 * search results, request headers and bodies, sealing under an API secret, and exactly one
 * answerChecked verdict per answer. The last tests cover cases where no request may reach the
 * peer.
 */
#include "tlspeer.h"

#include "lexicon/challengeclient.h"
#include "lexicon/cryptomanager.h"
#include "lexicon/remotedictclient.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

// Needed so that verdict_data can declare a ScriptedReply column and QFETCH can read it back.
Q_DECLARE_METATYPE(ScriptedReply)

class TstChallengeClient : public QObject {
    Q_OBJECT
private:
    testcerts::Pair m_pinned;
    // Recreated in init and reset in cleanup, so no request log, queued reply or fallback carries
    // over between test functions.
    std::unique_ptr<TlsPeer> m_peer;
    std::unique_ptr<RemoteDictClient> m_client;

private slots:
    void initTestCase()
    {
        m_pinned = testcerts::pinnedServerPair();
        QVERIFY(m_pinned.isValid());
    }

    void init()
    {
        m_peer = std::make_unique<TlsPeer>(m_pinned.certificate, m_pinned.key);
        QVERIFY(m_peer->listen());
        m_peer->setFallback([](const RecordedRequest&) {
            return ScriptedReply {"{\"code\":0,\"message\":\"ok\"}", false, 200};
        });
        m_client = std::make_unique<RemoteDictClient>();
        m_client->setServerUrl(m_peer->url());
        m_client->setToken("tok-1");
    }

    void cleanup()
    {
        // Reverse of creation order: the client, which holds the peer's URL, goes before the peer.
        m_client.reset();
        m_peer.reset();
    }

    // Expected values computed independently of this code base.
    void search_data()
    {
        QTest::addColumn<QString>("nonce");
        QTest::addColumn<int>("difficulty");
        QTest::addColumn<QString>("solution");
        // Difficulty is clamped to at least 1: for "abc", 0 and -4 give the same solution as 1.
        QTest::newRow("difficulty 0 counts as 1") << "abc" << 0 << "26";
        QTest::newRow("negative counts as 1") << "abc" << -4 << "26";
        QTest::newRow("1") << "abc" << 1 << "26";
        QTest::newRow("2") << "abc" << 2 << "252";
        QTest::newRow("odd digit count") << "lumo-7f3a" << 3 << "4233";
        QTest::newRow("small counter") << "lumo-7f3a" << 1 << "4";
        // An empty nonce and a multi-byte UTF-8 nonce must both be searched like any other.
        QTest::newRow("empty nonce") << "" << 1 << "39";
        QTest::newRow("UTF-8 nonce") << "词" << 2 << "451";
        // Per the row name, 70 is clamped to 64 and no solution exists, so this row pins the value
        // the search returns when it gives up.
        QTest::newRow("70 counts as 64, unsolvable") << "abc" << 70 << "4999999";
    }
    void search()
    {
        QFETCH(QString, nonce);
        QFETCH(int, difficulty);
        QFETCH(QString, solution);
        QCOMPARE(solveProofOfWork(nonce, difficulty), solution);
    }

    void verifyRequest_data()
    {
        QTest::addColumn<QString>("pendingWord");
        QTest::addColumn<QString>("secret");
        // An empty secret means the body goes out plain; a non-empty one means it must be sealed
        // and flagged.
        QTest::newRow("no pending word") << QString() << QString();
        QTest::newRow("pending word, sealed") << "apple"
                                              << "shared";
    }
    void verifyRequest()
    {
        QFETCH(QString, pendingWord);
        QFETCH(QString, secret);
        m_client->setApiSecret(secret);
        ChallengeClient challenge(m_client.get());
        challenge.submitPowSolution("4233", pendingWord);
        // Runs the event loop for up to 15 seconds until the peer has recorded the POST.
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->requestCount(), 1, 15000);
        const RecordedRequest& r = m_peer->requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/api/v1/challenge/verify"));
        QCOMPARE(r.header("Authorization"), QByteArray("tok-1"));
        QCOMPARE(r.header("User-Agent"), QByteArray("Lumo10k/1.0"));
        QByteArray body = r.body;
        if (!secret.isEmpty()) {
            QCOMPARE(r.header("X-Encrypted"), QByteArray("1"));
            // Rebuilds the key as SHA-256 of the secret's UTF-8 bytes and opens the body with
            // CryptoManager, so a sealed request must use the same container as the data files.
            const QByteArray key = QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
            body = CryptoManager(key.toBase64()).decrypt(body);
        }
        QJsonObject expected {{"type", "pow"}, {"solution", "4233"}};
        if (!pendingWord.isEmpty())
            expected.insert("pending_word", pendingWord);
        // Compared byte for byte with the indented form, so the client must send exactly this
        // formatting; QJsonObject keeps keys sorted, so the field order is fixed.
        QCOMPARE(body, QJsonDocument(expected).toJson(QJsonDocument::Indented));
        // With no pending word the field is left out entirely rather than sent empty.
        QCOMPARE(QJsonDocument::fromJson(body).object().contains("pending_word"), !pendingWord.isEmpty());
    }

    // The arithmetic result and the slider's position go to the same
    // endpoint, each in its own field.
    void answerRequests_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("field");
        // A negative arithmetic answer goes into "answer"; the slider row sends 152 in "slider_x".
        QTest::newRow("math") << "math" << -3 << "answer";
        QTest::newRow("slider") << "slider" << 152 << "slider_x";
    }
    void answerRequests()
    {
        QFETCH(QString, type);
        QFETCH(int, value);
        QFETCH(QString, field);
        ChallengeClient challenge(m_client.get());
        if (type == "math")
            challenge.submitMathAnswer(value, "pear");
        else
            challenge.submitSliderPosition(value, "pear");
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->requestCount(), 1, 15000);
        const RecordedRequest& r = m_peer->requests().first();
        QCOMPARE(r.path, QByteArray("/api/v1/challenge/verify"));
        // Compared as objects, so whitespace and key order don't matter here, but the value must
        // be a JSON number equal to the int.
        QCOMPARE(QJsonDocument::fromJson(r.body).object(),
                 (QJsonObject {{"type", type}, {field, value}, {"pending_word", "pear"}}));
    }

    // Every answer ends in one verdict: the server's word, or why there is none.
    void verdict_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("message");
        // Only the number 0 as code means accepted. The string "0" is refused, though its message
        // is still passed on. A body that isn't JSON yields the fixed text "unreadable reply". An
        // HTTP error only needs some non-empty message, marked by "*".
        QTest::newRow("accepted") << ScriptedReply {"{\"code\":0,\"message\":\"verified\"}", false, 200} << true
                                  << "verified";
        QTest::newRow("wrong answer") << ScriptedReply {"{\"code\":400,\"message\":\"wrong answer\"}", false, 200}
                                      << false << "wrong answer";
        QTest::newRow("code as text") << ScriptedReply {"{\"code\":\"0\",\"message\":\"ok\"}", false, 200} << false
                                      << "ok";
        QTest::newRow("not JSON") << ScriptedReply {"<html>busy</html>", false, 200} << false << "unreadable reply";
        QTest::newRow("HTTP error") << ScriptedReply {"", false, 503} << false << "*";
    }
    void verdict()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(bool, accepted);
        QFETCH(QString, message);
        // Captured by value, so the fallback keeps its own copy of the row's reply.
        m_peer->setFallback([reply](const RecordedRequest&) { return reply; });
        ChallengeClient challenge(m_client.get());
        QSignalSpy verdicts(&challenge, &ChallengeClient::answerChecked);
        challenge.submitMathAnswer(7, "pear");
        QTRY_COMPARE_WITH_TIMEOUT(verdicts.size(), 1, 15000);
        const QList<QVariant> v = verdicts.first();
        // The verdict's arguments are the challenge type, the pending word, the accepted flag and
        // the message, in that order.
        QCOMPARE(v.at(0).toString(), QStringLiteral("math"));
        QCOMPARE(v.at(1).toString(), QStringLiteral("pear"));
        QCOMPARE(v.at(2).toBool(), accepted);
        if (message == "*")
            QVERIFY(!v.at(3).toString().isEmpty());
        else
            QCOMPARE(v.at(3).toString(), message);
        // Waits 200 ms more so that any second answerChecked for the same answer would be counted.
        QTest::qWait(200);
        QCOMPARE(verdicts.size(), 1);
    }

    void withoutClientTheAnswerIsRefused()
    {
        // With a null client the refusal is emitted before submitSliderPosition returns: no event
        // loop runs before the count is checked.
        ChallengeClient challenge(nullptr);
        QSignalSpy verdicts(&challenge, &ChallengeClient::answerChecked);
        challenge.submitSliderPosition(100, "pear");
        QCOMPARE(verdicts.size(), 1);
        QCOMPARE(verdicts.first().at(2).toBool(), false);
        QCOMPARE(m_peer->requestCount(), 0);
    }

    void searchRunsOffTheGuiThreadAndSubmits()
    {
        ChallengeClient challenge(m_client.get());
        challenge.solveAndSubmit("lumo-7f3a", 3, "pear");
        // Checked right after the call, with no event loop run, so the search and send can't
        // finish synchronously; the request must arrive later, within 30 seconds.
        QCOMPARE(m_peer->requestCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->requestCount(), 1, 30000);
        const QJsonObject body = QJsonDocument::fromJson(m_peer->requests().first().body).object();
        QCOMPARE(body.value("solution").toString(), QStringLiteral("4233"));
        QCOMPARE(body.value("pending_word").toString(), QStringLiteral("pear"));
    }

    void nothingIsSent_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("no client") << "null";
        QTest::newRow("client gone") << "gone";
        QTest::newRow("challenge client gone before the search ends") << "owner";
    }
    void nothingIsSent()
    {
        QFETCH(QString, why);
        if (why == "null") {
            ChallengeClient challenge(nullptr);
            challenge.submitPowSolution("1");
            // Both entry points must be refused with a null client.
            challenge.solveAndSubmit("abc", 1);
        } else if (why == "gone") {
            ChallengeClient challenge(m_client.get());
            // The client is destroyed while the challenge still refers to it; client() must then
            // return null, and a submit must send nothing.
            m_client.reset();
            QVERIFY(!challenge.client());
            challenge.submitPowSolution("1");
        } else {
            auto challenge = std::make_unique<ChallengeClient>(m_client.get());
            challenge->solveAndSubmit("abc", 2);
            // Destroying the challenge while its search may still run in the pool must keep the
            // result from being sent.
            challenge.reset();
        }
        // Waits for every pool task, including any search still running, then gives queued signals
        // 300 ms to arrive before checking that the peer got nothing.
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(300);
        QCOMPARE(m_peer->requestCount(), 0);
    }
};

QTEST_MAIN(TstChallengeClient)
#include "tst_challengeclient.moc"
