/*
 * Drives RemoteDictClient against a local TLS peer that records every request and answers with
 * scripted replies. The tests check the lookup request it builds, how each reply body becomes a
 * WordEntry plus a status string, the challenge signals, the one-lookup-at-a-time rule, transport
 * and HTTP failures, certificate pinning and the learning-progress request. init() gives each test
 * a fresh peer serving the pinned certificate, and cleanup() destroys it. The forged and CA-signed
 * certificates are built once in initTestCase(). Replies arrive asynchronously, so tests wait with
 * QTRY_COMPARE on counters in a shared Outcome that the reply callback fills.
 */
#include "tlspeer.h"

#include "core/takewordlog.h"
#include "lexicon/certificatepinning.h"
#include "lexicon/cryptomanager.h"
#include "lexicon/remotedictclient.h"
#include "protocol/envelope.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QtTest>

#include <memory>

namespace {

// Collects what one lookup callback delivered. calls counts invocations so a test can demand
// exactly one, and a repeated call would overwrite entry and status.
struct Outcome {
    int calls = 0;
    WordEntry entry;
    QString status;
};

// Captures the shared_ptr by value, so the Outcome lives as long as any copy of the callback
// exists, whether the test or the client holds it.
RemoteDictClient::ReplyCallback recordInto(const std::shared_ptr<Outcome>& out)
{
    return [out](const WordEntry& entry, const QString& status) {
        ++out->calls;
        out->entry = entry;
        out->status = status;
    };
}

// Turns a literal into a QByteArray. The QByteArray(const char*) constructor copies up to the
// terminating NUL.
QByteArray json(const char* text)
{
    return QByteArray(text);
}

// Reads an envelope the way any AES-256-GCM implementation would: the key is
// SHA-256 of the secret, the layout that of the sealed data files.
QByteArray openWithCryptoManager(const QString& secret, const QByteArray& body)
{
    // The base64 text of the 32-byte digest is what this CryptoManager is constructed from.
    // decrypt() then returns the plaintext the client sealed.
    const QByteArray key = QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
    return CryptoManager(key.toBase64()).decrypt(body);
}

QStringList takewordLines()
{
    // SkipEmptyParts drops the empty piece that follows a trailing newline, so last() is the most
    // recent real line.
    const QStringList lines = QString::fromUtf8(TakewordLog::unsentTail()).split('\n', Qt::SkipEmptyParts);
    // Marking the tail sent means each call sees only lines written since the previous call.
    // init() uses this to discard lines left by earlier tests.
    TakewordLog::markSent();
    return lines;
}

} // namespace

class TstRemoteDictClient : public QObject {
    Q_OBJECT
private:
    // Must match lexicon::builtInServerPin(), which initTestCase() verifies before anything else
    // runs.
    testcerts::Pair m_pinned;
    // Self-signed with a different key. It fails ordinary chain verification as well as the pin.
    testcerts::Pair m_forged;
    testcerts::Pair m_ca;
    // Issued by m_ca. Once m_ca is trusted it passes chain verification, so only the pin check can
    // reject it.
    testcerts::Pair m_caSigned;
    // Holds the files testcerts::make writes for the generated pairs.
    QTemporaryDir m_certDir;
    // Recreated for every test so scripted replies, holding state and recorded requests never
    // carry over.
    std::unique_ptr<TlsPeer> m_peer;

    // Defaults to the v2 path and an empty secret, so requests go unsealed unless a test passes a
    // secret.
    std::unique_ptr<RemoteDictClient> makeClient(const QString& secret = QString())
    {
        auto client = std::make_unique<RemoteDictClient>();
        client->setServerUrl(m_peer->url());
        client->setUseV2(true);
        client->setApiSecret(secret);
        return client;
    }

private slots:
    void initTestCase()
    {
        m_pinned = testcerts::pinnedServerPair();
        QVERIFY2(m_pinned.isValid(), "the server certificate the build pinned is missing");
        // Fails early if the pinned pair and the built-in pin disagree. Otherwise every pinned
        // test would fail for an unrelated reason.
        QCOMPARE(lexicon::certificateFingerprint(m_pinned.certificate), lexicon::builtInServerPin());
        QVERIFY(m_certDir.isValid());
        m_forged = testcerts::make(m_certDir.path(), "forged");
        m_ca = testcerts::make(m_certDir.path(), "ca", nullptr, true);
        // Passing &m_ca makes m_ca the issuer of the "public" certificate.
        m_caSigned = testcerts::make(m_certDir.path(), "public", &m_ca);
        QVERIFY(m_forged.isValid() && m_ca.isValid() && m_caSigned.isValid());
    }

    void init()
    {
        m_peer = std::make_unique<TlsPeer>(m_pinned.certificate, m_pinned.key);
        QVERIFY(m_peer->listen());
        // Drains the log so log assertions in the test see only its own lines.
        takewordLines();
    }

    void cleanup() { m_peer.reset(); }

    void lookupRequest_data()
    {
        QTest::addColumn<bool>("useV2");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("path");
        // useV2 picks the path: /v2/lookup here, /api/v1/lookup in the next row. An empty secret
        // means no sealing and an empty token means no Authorization header.
        QTest::newRow("v2, plain, no token") << true << QString() << QString() << QByteArray("/v2/lookup");
        // A non-ASCII secret checks that the key is hashed from the UTF-8 bytes. A token
        // containing a space checks that it is sent verbatim.
        QTest::newRow("v1, sealed, token")
            << false << QString("s3cret-é") << QString("tok 123") << QByteArray("/api/v1/lookup");
    }
    void lookupRequest()
    {
        QFETCH(bool, useV2);
        QFETCH(QString, secret);
        QFETCH(QString, token);
        QFETCH(QByteArray, path);
        m_peer->enqueue(
            {json("{\"code\":0,\"message\":\"ok\",\"data\":{\"word\":\"apple\",\"meaning\":\"n. 苹果\"}}"), false,
             200});
        RemoteDictClient client;
        // Trailing slashes are stripped on set, as the getter comparison on the next line shows.
        client.setServerUrl(m_peer->url() + "///");
        QCOMPARE(client.serverUrl(), m_peer->url());
        client.setUseV2(useV2);
        client.setApiSecret(secret);
        client.setToken(token);
        auto out = std::make_shared<Outcome>();
        // The request body must carry "apple", so the word is trimmed and lowercased before
        // sending, and 0.75 travels as human_conf.
        client.lookup(QStringLiteral("  Apple \t"), recordInto(out), 0.75);
        // Busy right after lookup() returns, because the reply is handled later on the event loop.
        QVERIFY(client.isBusy());
        QTRY_COMPARE_WITH_TIMEOUT(out->calls, 1, 15000);
        QCOMPARE(out->status, QString());
        QCOMPARE(out->entry.word, QStringLiteral("apple"));
        QCOMPARE(out->entry.definition, QStringLiteral("n. 苹果"));
        QVERIFY(!client.isBusy());

        QCOMPARE(m_peer->requestCount(), 1);
        const RecordedRequest& r = m_peer->requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, path);
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));
        QCOMPARE(r.header("User-Agent"), QByteArray("Lumo10k/1.0"));
        // Authorization appears only with a non-empty token and holds the raw token with no scheme
        // prefix.
        QCOMPARE(r.hasHeader("Authorization"), !token.isEmpty());
        if (!token.isEmpty())
            QCOMPARE(r.header("Authorization"), token.toUtf8());
        QCOMPARE(r.hasHeader("X-Encrypted"), !secret.isEmpty());

        QByteArray body = r.body;
        if (!secret.isEmpty()) {
            QCOMPARE(r.header("X-Encrypted"), QByteArray("1"));
            body = openWithCryptoManager(secret, r.body);
            // Sealing adds exactly 28 bytes to the plaintext, whatever its length.
            QCOMPARE(r.body.size(), body.size() + 28);
        }
        QJsonObject expected;
        expected.insert("word", "apple");
        expected.insert("human_conf", 0.75);
        // Compared byte for byte against indented JSON, so field names, number formatting and
        // layout all matter.
        QCOMPARE(body, QJsonDocument(expected).toJson(QJsonDocument::Indented));

        const QStringList log = takewordLines();
        QVERIFY(!log.isEmpty());
        // The last log line records the reply's word, code, message and whether data was present.
        QVERIFY(log.last().endsWith("lookup:reply | word=apple code=0 msg='ok' hasData=1"));
    }

    // flagged is the encrypted marker on the scripted reply, and clientSecret is the secret the
    // client holds. No row expects networkError, because every reply is HTTP 200.
    void replyStatus_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("flagged");
        QTest::addColumn<QString>("clientSecret");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("authExpired");
        QTest::addColumn<bool>("networkError");

        const QString secret = QStringLiteral("shared");
        const QByteArray entry = "{\"code\":0,\"message\":\"ok\",\"data\":{\"word\":\"apple\"}}";
        const QString unknown = QStringLiteral("Unknown error");
        QTest::newRow("entry") << entry << false << QString() << QString() << "apple" << false << false;
        // Code 0 with unusable data yields an empty status and an invalid entry: nothing found,
        // but no error.
        QTest::newRow("code 0, empty data")
            << json("{\"code\":0,\"data\":{}}") << false << QString() << QString() << QString() << false << false;
        QTest::newRow("code 0, data not an object") << json("{\"code\":0,\"data\":\"apple\"}") << false << QString()
                                                    << QString() << QString() << false << false;
        QTest::newRow("code 0, word of the wrong type")
            << json("{\"code\":0,\"data\":{\"word\":5,\"frequency\":\"x\",\"ex_sij\":true}}") << false << QString()
            << QString() << QString() << false << false;
        // Bodies that are not a JSON object, empty or cut short all fall back to the "Unknown
        // error" status.
        QTest::newRow("not JSON") << json("<html>busy</html>") << false << QString() << unknown << QString()
                                  << false << false;
        QTest::newRow("empty body") << QByteArray() << false << QString() << unknown << QString() << false << false;
        QTest::newRow("array") << json("[{\"code\":0}]") << false << QString() << unknown << QString() << false
                               << false;
        QTest::newRow("truncated") << entry.left(entry.size() - 7) << false << QString() << unknown << QString()
                                   << false << false;
        // A code sent as the string "0" is not treated as success. The message text still becomes
        // the status.
        QTest::newRow("code as text") << json("{\"code\":\"0\",\"message\":\"odd\",\"data\":{\"word\":\"apple\"}}")
                                      << false << QString() << "odd" << QString() << false << false;
        // A message that is not a string falls back to "Unknown error".
        QTest::newRow("message not text")
            << json("{\"code\":7,\"message\":[1]}") << false << QString() << unknown << QString() << false << false;
        QTest::newRow("other code") << json("{\"code\":404,\"message\":\"未收录\"}") << false << QString()
                                    << QString("未收录") << QString() << false << false;
        // Both 401 and a message beginning "Invalid Token" map to kAuthExpired and emit
        // authExpired once.
        QTest::newRow("401") << json("{\"code\":401,\"message\":\"expired\"}") << false << QString()
                             << RemoteDictClient::kAuthExpired << QString() << true << false;
        QTest::newRow("Invalid Token, other code")
            << json("{\"code\":403,\"message\":\"Invalid Token: gone\"}") << false << QString()
            << RemoteDictClient::kAuthExpired << QString() << true << false;
        // With code 0 the entry is returned and the message is ignored, even when it mentions a
        // token.
        QTest::newRow("code 0 wins over the message")
            << json("{\"code\":0,\"message\":\"invalid token\",\"data\":{\"word\":\"apple\"}}") << false
            << QString() << QString() << "apple" << false << false;
        // Decryption needs both the flag and the matching secret. A flagged reply that is plain
        // JSON is still parsed.
        QTest::newRow("sealed reply") << protocol::sealEnvelope(secret, entry) << true << secret << QString()
                                      << "apple" << false << false;
        QTest::newRow("flagged but plain") << entry << true << secret << QString() << "apple" << false << false;
        // 27 bytes is shorter than the 28-byte sealing overhead, so nothing can be opened and
        // parsing fails.
        QTest::newRow("27-byte flagged reply")
            << QByteArray(27, 'x') << true << secret << unknown << QString() << false << false;
        QTest::newRow("sealed under another secret")
            << protocol::sealEnvelope("other", entry) << true << secret << unknown << QString() << false << false;
        QTest::newRow("sealed, client without secret")
            << protocol::sealEnvelope(secret, entry) << true << QString() << unknown << QString() << false << false;
        // Ciphertext without the flag is parsed as-is, which is not JSON.
        QTest::newRow("sealed, not flagged")
            << protocol::sealEnvelope(secret, entry) << false << secret << unknown << QString() << false << false;
        QByteArray huge = "{\"code\":0,\"data\":{\"word\":\"apple\",\"meaning\":\"";
        // The meaning alone is kMaxReplyBytes long, so the whole body exceeds the limit and is
        // rejected.
        huge += QByteArray(int(RemoteDictClient::kMaxReplyBytes), 'a') + "\"}}";
        QTest::newRow("huge") << huge << false << QString() << unknown << QString() << false << false;
    }
    void replyStatus()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, flagged);
        QFETCH(QString, clientSecret);
        QFETCH(QString, status);
        QFETCH(QString, word);
        QFETCH(bool, authExpired);
        QFETCH(bool, networkError);
        m_peer->enqueue({body, flagged, 200});
        auto client = makeClient(clientSecret);
        QSignalSpy expired(client.get(), &RemoteDictClient::authExpired);
        QSignalSpy netErr(client.get(), &RemoteDictClient::networkError);
        auto out = std::make_shared<Outcome>();
        client->lookup("apple", recordInto(out), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(out->calls, 1, 15000);
        QCOMPARE(out->status, status);
        QCOMPARE(out->entry.word, word);
        QCOMPARE(out->entry.isValid(), !word.isEmpty());
        QCOMPARE(expired.size(), authExpired ? 1 : 0);
        QCOMPARE(netErr.size(), networkError ? 1 : 0);
        // After any outcome the client must be idle. The follow-up lookup below proves it accepts
        // new work.
        QVERIFY(!client->isBusy());
        // The client is free for the next word.
        m_peer->enqueue({json("{\"code\":0,\"data\":{\"word\":\"pear\"}}"), false, 200});
        auto next = std::make_shared<Outcome>();
        client->lookup("pear", recordInto(next), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(next->calls, 1, 15000);
        QCOMPARE(next->entry.word, QStringLiteral("pear"));
        // The first callback was not invoked again by the second reply.
        QCOMPARE(out->calls, 1);
    }

    void challenges_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("status");
        // A 501 reports the question through mathChallengeRequired and ends with kMathChallenge.
        QTest::newRow("501 without pow")
            << json("{\"code\":501,\"message\":\"验证\",\"data\":{\"challenge\":{\"question\":\"3 + 4 = ?\"}}}")
            << QStringList {"math:3 + 4 = ?"} << RemoteDictClient::kMathChallenge;
        // A pow object is signalled before the math question. With no difficulty given, 3 is
        // passed.
        QTest::newRow("501 with pow, default difficulty")
            << json("{\"code\":501,\"data\":{\"pow\":{\"nonce\":\"n1\"},\"challenge\":{\"question\":\"1+1\"}}}")
            << QStringList {"pow:n1:3", "math:1+1"} << RemoteDictClient::kMathChallenge;
        // A pow object without a nonce emits no pow signal, and a missing question yields an empty
        // string.
        QTest::newRow("501 with empty pow, no question")
            << json("{\"code\":501,\"data\":{\"pow\":{}}}") << QStringList {"math:"}
            << RemoteDictClient::kMathChallenge;
        // A 502 emits sliderChallengeRequired with target_x, tolerance and pending_word.
        QTest::newRow("502 slider") << json("{\"code\":502,\"data\":{\"pending_word\":\"apple\",\"challenge\":"
                                            "{\"type\":\"slider\",\"target_x\":140,\"tolerance\":8}}}")
                                    << QStringList {"slider:140:8:apple"} << RemoteDictClient::kSliderChallenge;
        // A challenge of type pow is signalled first. The slider then falls back to 0 and 12.
        QTest::newRow("502 pow: pow before slider")
            << json("{\"code\":502,\"data\":{\"pending_word\":\"apple\",\"challenge\":"
                    "{\"type\":\"pow\",\"nonce\":\"n2\",\"difficulty\":5}}}")
            << QStringList {"pow:n2:5", "slider:0:12:apple"} << RemoteDictClient::kSliderChallenge;
        // With no data at all the slider still fires, with x 0, tolerance 12 and an empty word.
        QTest::newRow("502 with nothing")
            << json("{\"code\":502}") << QStringList {"slider:0:12:"} << RemoteDictClient::kSliderChallenge;
    }
    void challenges()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, events);
        QFETCH(QString, status);
        m_peer->enqueue({body, false, 200});
        auto client = makeClient();
        QStringList seen;
        connect(client.get(), &RemoteDictClient::mathChallengeRequired, this,
                [&](const QString& q) { seen << "math:" + q; });
        connect(client.get(), &RemoteDictClient::powChallengeRequired, this,
                [&](const QString& n, int d) { seen << QString("pow:%1:%2").arg(n).arg(d); });
        connect(client.get(), &RemoteDictClient::sliderChallengeRequired, this,
                [&](int x, int t, const QString& w) { seen << QString("slider:%1:%2:%3").arg(x).arg(t).arg(w); });
        auto out = std::make_shared<Outcome>();
        client->lookup(
            "apple",
            [&, out](const WordEntry& e, const QString& s) {
                seen << "callback";
                recordInto(out)(e, s);
            },
            1.0);
        QTRY_COMPARE_WITH_TIMEOUT(out->calls, 1, 15000);
        QCOMPARE(out->status, status);
        QVERIFY(!out->entry.isValid());
        QCOMPARE(seen, events + QStringList {"callback"});
    }

    void oneLookupAtATime()
    {
        // The peer records the request but keeps its reply until release().
        m_peer->setHolding(true);
        m_peer->enqueue({json("{\"code\":0,\"data\":{\"word\":\"apple\"}}"), false, 200});
        auto client = makeClient();
        auto first = std::make_shared<Outcome>();
        client->lookup("apple", recordInto(first), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->requestCount(), 1, 15000);

        auto second = std::make_shared<Outcome>();
        client->lookup("pear", recordInto(second), 1.0);
        // A lookup made while another is in flight is refused synchronously and sends nothing, as
        // the request count of 1 below confirms.
        QCOMPARE(second->calls, 1); // before lookup() returned
        QCOMPARE(second->status, QStringLiteral("Another request is in progress"));
        QVERIFY(client->isBusy());

        m_peer->release();
        QTRY_COMPARE_WITH_TIMEOUT(first->calls, 1, 15000);
        QCOMPARE(first->entry.word, QStringLiteral("apple"));
        QCOMPARE(m_peer->requestCount(), 1);

        auto empty = std::make_shared<Outcome>();
        // A word that is only whitespace is refused synchronously with "Empty word", without a
        // request or a busy state.
        client->lookup(" \t ", recordInto(empty), 1.0);
        QCOMPARE(empty->calls, 1);
        QCOMPARE(empty->status, QStringLiteral("Empty word"));
        QVERIFY(!client->isBusy());
    }

    void transportError()
    {
        auto client = makeClient();
        const QString url = m_peer->url();
        // Destroying the peer leaves the port closed, so the connection itself fails.
        m_peer.reset(); // nothing listens there any more
        client->setServerUrl(url);
        QSignalSpy netErr(client.get(), &RemoteDictClient::networkError);
        auto out = std::make_shared<Outcome>();
        client->lookup("apple", recordInto(out), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(out->calls, 1, 15000);
        QVERIFY(!out->status.isEmpty());
        QCOMPARE(netErr.size(), 1);
        // The networkError signal carries the same text the callback reports as its status.
        QCOMPARE(netErr.first().first().toString(), out->status);
        QVERIFY(takewordLines().last().contains("lookup:net-err | err=" + out->status));
        QVERIFY(!client->isBusy());
    }

    void httpErrorStatus()
    {
        // HTTP 500 counts as a network error, although its body is well-formed JSON.
        m_peer->enqueue({json("{\"code\":500,\"message\":\"boom\"}"), false, 500});
        auto client = makeClient();
        QSignalSpy netErr(client.get(), &RemoteDictClient::networkError);
        auto out = std::make_shared<Outcome>();
        client->lookup("apple", recordInto(out), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(out->calls, 1, 15000);
        QCOMPARE(netErr.size(), 1);
        QCOMPARE(out->status, netErr.first().first().toString());
    }

    void pinning_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("warning");
        // The forged certificate fails inside the sslErrors handling. The CA-signed one passes
        // verification and is rejected once the connection is encrypted. Each path logs its own
        // warning, which ignoreMessage expects.
        QTest::newRow("self-signed, other key") << "forged"
                                                << "SSL CERT PINNING FAILED (sslErrors) - possible MITM, abort";
        QTest::newRow("chain verifies, not pinned") << "public"
                                                    << "SSL CERT PINNING FAILED (encrypted) - possible MITM, abort";
    }
    void pinning()
    {
        QFETCH(QString, kind);
        QFETCH(QString, warning);
        const testcerts::Pair& pair = kind == "forged" ? m_forged : m_caSigned;
        // The default configuration is process-wide, so it is saved here and restored below.
        const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
        if (kind == "public") {
            QSslConfiguration trusting = saved;
            trusting.addCaCertificate(m_ca.certificate);
            // Trusting m_ca makes the "public" chain valid, leaving the pin as the only reason to
            // refuse it.
            QSslConfiguration::setDefaultConfiguration(trusting);
        }
        TlsPeer forger(pair.certificate, pair.key);
        QVERIFY(forger.listen());
        // If a request did get through, this fallback would return a valid entry, which the
        // assertions below would catch.
        forger.setFallback([](const RecordedRequest&) {
            return ScriptedReply {"{\"code\":0,\"data\":{\"word\":\"apple\"}}", false, 200};
        });
        RemoteDictClient client;
        client.setServerUrl(forger.url());
        client.setApiSecret("shared");
        // A secret and a token are set so that bytesReceived == 0 shows none of them reached the
        // peer.
        client.setToken("secret-token");
        QSignalSpy netErr(&client, &RemoteDictClient::networkError);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        auto out = std::make_shared<Outcome>();
        client.lookup("apple", recordInto(out), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(out->calls, 1, 15000);
        // Restored before the assertions, so a failing check cannot leave the trusting
        // configuration in place for later tests.
        QSslConfiguration::setDefaultConfiguration(saved);

        QVERIFY(!out->entry.isValid());
        QVERIFY(!out->status.isEmpty());
        // Two errors are emitted: the fingerprint mismatch first, then the transport failure whose
        // text is also the callback status.
        QCOMPARE(netErr.size(), 2);
        QCOMPARE(netErr.at(0).first().toString(),
                 QStringLiteral("SSL certificate fingerprint mismatch - possible MITM attack!"));
        QCOMPARE(netErr.at(1).first().toString(), out->status);
        QCOMPARE(forger.requestCount(), 0);
        QCOMPARE(forger.bytesReceived(), 0);
        QVERIFY(!client.isBusy());
    }

    void learningProgress_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("sealed");
        QTest::addColumn<bool>("emitted");
        const QByteArray ok = "{\"code\":0,\"data\":{\"first_use_date\":\"2024-03-01\",\"total_lookups\":42,"
                              "\"learned_count\":7}}";
        QTest::newRow("progress") << "tok" << ok << false << true;
        QTest::newRow("sealed progress") << "tok" << ok << true << true;
        // Without a token, requestLearningProgress() sends nothing.
        QTest::newRow("no token, no request") << QString() << ok << false << false;
        QTest::newRow("other code") << "tok" << json("{\"code\":401,\"message\":\"invalid token\"}") << false
                                    << false;
        QTest::newRow("not JSON") << "tok" << json("oops") << false << false;
    }
    void learningProgress()
    {
        QFETCH(QString, token);
        QFETCH(QByteArray, body);
        QFETCH(bool, sealed);
        QFETCH(bool, emitted);
        auto client = makeClient("shared");
        client->setToken(token);
        // The sealed row needs both the sealed body and the flag, matching the lookup rule.
        m_peer->enqueue({sealed ? protocol::sealEnvelope("shared", body) : body, sealed, 200});
        QSignalSpy progress(client.get(), &RemoteDictClient::learningProgressReceived);
        QSignalSpy expired(client.get(), &RemoteDictClient::authExpired);
        client->requestLearningProgress();
        if (token.isEmpty()) {
            // Let a request, had one been sent, arrive.
            QTest::qWait(300);
            QCOMPARE(m_peer->requestCount(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->requestCount(), 1, 15000);
        const RecordedRequest& r = m_peer->requests().first();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path, QByteArray("/api/v1/learning/progress"));
        QCOMPARE(r.header("Authorization"), token.toUtf8());
        // The progress request is a GET and is not sealed, even though the client holds a secret.
        QVERIFY(!r.hasHeader("X-Encrypted"));
        if (emitted) {
            QTRY_COMPARE_WITH_TIMEOUT(progress.size(), 1, 15000);
            // The signal arguments are, in order, first_use_date, total_lookups and learned_count.
            QCOMPARE(progress.first().at(0).toString(), QStringLiteral("2024-03-01"));
            QCOMPARE(progress.first().at(1).toInt(), 42);
            QCOMPARE(progress.first().at(2).toInt(), 7);
        } else {
            QTest::qWait(300);
            QCOMPARE(progress.size(), 0);
        }
        QCOMPARE(expired.size(), 0);
    }

    void lateReplyAfterClientGone()
    {
        m_peer->setHolding(true);
        m_peer->enqueue({json("{\"code\":0,\"data\":{\"word\":\"apple\"}}"), false, 200});
        auto client = makeClient();
        auto out = std::make_shared<Outcome>();
        client->lookup("apple", recordInto(out), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->requestCount(), 1, 15000);
        // Destroying the client while its request is held must stop the callback from ever
        // running. The Outcome stays valid through the test's own pointer.
        client.reset();
        m_peer->release();
        // Gives the released reply time to arrive before asserting that no callback happened.
        QTest::qWait(200);
        QCOMPARE(out->calls, 0);
    }
};

QTEST_MAIN(TstRemoteDictClient)
#include "tst_remotedictclient.moc"
