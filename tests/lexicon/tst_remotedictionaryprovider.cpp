/*
 * Runs RemoteDictionaryProvider against a local TLS peer and checks which lookups go out on the
 * network, which are answered from a hit cache or a miss cache, and when each callback fires.
 * init() builds a fresh peer, client and provider for every test. The provider's clock is m_now,
 * which tests move by hand, so cache lifetimes and request spacing are checked without real
 * waiting. Callbacks write into a shared Answers record, so their count can still be checked after
 * the provider is destroyed. takewordTags() reads the path tags the provider wrote to the takeword
 * log and marks them sent, so each call sees only the tags written since the previous call.
 */
#include "tlspeer.h"

#include "core/takewordlog.h"
#include "lexicon/remotedictclient.h"
#include "lexicon/remotedictionaryprovider.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Holds every InflectionInfo a callback delivered; tests compare calls() with 0 or 1 to show that
// a callback was dropped or fired exactly once.
struct Answers {
    QList<InflectionInfo> infos;
    int calls() const { return int(infos.size()); }
};

// The lambda captures the shared_ptr by value, so the record outlives the provider and a late or
// missing call can still be counted after reset.
LookupCallback recordInto(const std::shared_ptr<Answers>& out)
{
    return [out](const InflectionInfo& info) { out->infos.append(info); };
}

// Answers each lookup with the word it asked for; words starting with "zz"
// are unknown to it.
ScriptedReply echoEntry(const RecordedRequest& request)
{
    // Reads the word from the JSON body the client sent. Words starting with "zz" get code 404
    // inside an HTTP 200 reply, so the miss comes from the reply's code and not from the
    // transport.
    const QString word = QJsonDocument::fromJson(request.body).object().value("word").toString();
    if (word.startsWith("zz"))
        return {"{\"code\":404,\"message\":\"not found\",\"data\":{}}", false, 200};
    QJsonObject data {{"word", word}, {"meaning", "释义 " + word}};
    return {QJsonDocument(QJsonObject {{"code", 0}, {"message", "ok"}, {"data", data}}).toJson(), false, 200};
}

// The words of all recorded requests, in the order the peer received them.
QStringList lookupWords(const TlsPeer& peer)
{
    QStringList words;
    for (const RecordedRequest& r : peer.requests())
        words << QJsonDocument::fromJson(r.body).object().value("word").toString();
    return words;
}

// Each log line is read as "[...] tag | rest": section("] ", 1) drops everything up to the first
// "] ", and section(" | ", 0, 0) keeps the text before the first " | ". For example, "[x]
// lookup:req | apple" gives "lookup:req".
QStringList takewordTags()
{
    QStringList tags;
    for (const QString& line : QString::fromUtf8(TakewordLog::unsentTail()).split('\n', Qt::SkipEmptyParts))
        tags << line.section("] ", 1).section(" | ", 0, 0);
    // Marking the log sent makes the next call start from new tags only; init() relies on this to
    // drop the tags of earlier tests.
    TakewordLog::markSent();
    return tags;
}

} // namespace

class TstRemoteDictionaryProvider : public QObject {
    Q_OBJECT
private:
    testcerts::Pair m_pinned;
    std::unique_ptr<TlsPeer> m_peer;
    std::unique_ptr<RemoteDictClient> m_client;
    std::unique_ptr<RemoteDictionaryProvider> m_provider;
    // Milliseconds returned to the provider as its clock; tests add to it to age cache entries or
    // to step past the request spacing.
    qint64 m_now = 0;

    // Looks a word up and waits for its answer from the network.
    InflectionInfo fetch(const QString& word)
    {
        auto out = std::make_shared<Answers>();
        // Returns an empty InflectionInfo if no answer arrives within 15 s, or if the answer did
        // not cost exactly one new request, so a cached answer cannot pass as a network one.
        const int before = m_peer->requestCount();
        m_provider->lookup(word, recordInto(out));
        if (!QTest::qWaitFor([&] { return out->calls() == 1; }, 15000))
            return {};
        return m_peer->requestCount() == before + 1 ? out->infos.first() : InflectionInfo();
    }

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
        // Requests with no queued reply (see enqueue) are answered by echoEntry.
        m_peer->setFallback(echoEntry);
        m_client = std::make_unique<RemoteDictClient>();
        m_client->setServerUrl(m_peer->url());
        m_client->setUseV2(true);
        m_now = 1700000000000;
        // The clock lambda returns m_now, so time moves for the provider only when a test changes
        // m_now.
        m_provider = std::make_unique<RemoteDictionaryProvider>(m_client.get(), nullptr, [this] { return m_now; });
        // Clears the tags written while the objects were set up.
        takewordTags();
    }

    void cleanup()
    {
        // The provider was given the raw client pointer, so it is destroyed before the client, and
        // the client before the peer it talks to.
        m_provider.reset();
        m_client.reset();
        m_peer.reset();
    }

    // The hit lifetime boundary is 1800000 ms: an entry 1799999 ms old is still served from the
    // cache, and one exactly 1800000 ms old goes to the network again.
    void hitCacheLifetime_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("fromNetwork");
        QTest::newRow("just cached") << qint64(0) << false;
        QTest::newRow("1799999 ms") << qint64(1799999) << false;
        QTest::newRow("1800000 ms") << qint64(1800000) << true;
    }
    void hitCacheLifetime()
    {
        QFETCH(qint64, age);
        QFETCH(bool, fromNetwork);
        // The padded, mixed-case input is trimmed and lowercased into the base form and entry
        // word, while originalWord keeps the input exactly as given.
        const InflectionInfo first = fetch("  Apple ");
        QCOMPARE(first.entry.word, QStringLiteral("apple"));
        QCOMPARE(first.originalWord, QStringLiteral("  Apple "));
        QCOMPARE(first.baseForm, QStringLiteral("apple"));
        QVERIFY(!first.inflected);
        takewordTags();

        m_now += age;
        auto out = std::make_shared<Answers>();
        // "APPLE" folds to the same key, "apple", as the fetched word, so only its age decides
        // between cache and network.
        m_provider->lookup("APPLE", recordInto(out));
        QCOMPARE(out->calls(), 0); // never before lookup() returns
        QTRY_COMPARE_WITH_TIMEOUT(out->calls(), 1, 15000);
        QCOMPARE(out->infos.first().entry.word, QStringLiteral("apple"));
        QCOMPARE(out->infos.first().originalWord, QStringLiteral("APPLE"));
        QCOMPARE(out->infos.first().baseForm, QStringLiteral("apple"));
        QCOMPARE(m_peer->requestCount(), fromNetwork ? 2 : 1);
        // The first tag of a lookup is lookup:req (see shortWordOrNoClient), so value(1) is the
        // tag naming the path this lookup took.
        QCOMPARE(takewordTags().value(1),
                 fromNetwork ? QStringLiteral("lookup:net-async") : QStringLiteral("lookup:hit-cache"));
    }

    // The miss lifetime boundary is 300000 ms: a miss 299999 ms old is still answered from the
    // miss cache.
    void missCacheLifetime_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("fromNetwork");
        QTest::newRow("299999 ms") << qint64(299999) << false;
        QTest::newRow("300000 ms") << qint64(300000) << true;
    }
    void missCacheLifetime()
    {
        QFETCH(qint64, age);
        QFETCH(bool, fromNetwork);
        // echoEntry does not know "zzyzx", so this first fetch leaves a miss in the cache.
        QVERIFY(!fetch("zzyzx").entry.isValid());
        QCOMPARE(m_peer->requestCount(), 1);

        m_now += age;
        auto out = std::make_shared<Answers>();
        m_provider->lookup("Zzyzx", recordInto(out));
        // A cached miss is answered synchronously inside lookup(), unlike a cached hit, which is
        // delivered later.
        if (!fromNetwork) {
            QCOMPARE(out->calls(), 1); // at once
            QVERIFY(!out->infos.first().entry.isValid());
            QVERIFY(takewordTags().contains("lookup:neg-cache"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(out->calls(), 1, 15000);
        // In the cache case, waits 100 ms so that a stray request would show up in the count.
        QTest::qWait(fromNetwork ? 0 : 100);
        QCOMPARE(m_peer->requestCount(), fromNetwork ? 2 : 1);
    }

    void shortWordOrNoClient_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("withClient");
        QTest::newRow("one letter with blanks") << " a  " << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("no client") << "apple" << false;
    }
    void shortWordOrNoClient()
    {
        QFETCH(QString, word);
        QFETCH(bool, withClient);
        RemoteDictionaryProvider provider(withClient ? m_client.get() : nullptr, nullptr, [this] { return m_now; });
        QCOMPARE(provider.isReady(), withClient);
        auto out = std::make_shared<Answers>();
        provider.lookup(word, recordInto(out));
        QCOMPARE(out->calls(), 1);
        QVERIFY(!out->infos.first().entry.isValid());
        QVERIFY(out->infos.first().originalWord.isEmpty());
        QCOMPARE(takewordTags(), (QStringList {"lookup:req", "lookup:short-or-noclient"}));
        QTest::qWait(100);
        QCOMPARE(m_peer->requestCount(), 0);
    }

    // Lookups arrive at +20, +120 and +220 ms after the dispatch of "first". Inside the 250 ms
    // spacing, each new word replaces the waiting one, and only the last is sent when the timer
    // fires.
    void spacingKeepsTheLatestWord()
    {
        QVERIFY(fetch("first").entry.isValid());
        auto dropped1 = std::make_shared<Answers>();
        auto dropped2 = std::make_shared<Answers>();
        auto last = std::make_shared<Answers>();
        m_now += 20;
        m_provider->lookup("second", recordInto(dropped1));
        m_now += 100;
        m_provider->lookup("third", recordInto(dropped2));
        m_now += 100;
        m_provider->lookup("fourth", recordInto(last));
        // The provider's spacing timer is a single-shot QTimer child; it is armed for the time
        // left until 250 ms after the last dispatch: 250 - 220 = 30.
        auto* timer = m_provider->findChild<QTimer*>();
        QVERIFY(timer && timer->isActive() && timer->isSingleShot());
        QCOMPARE(timer->interval(), 250 - 220); // due 250 ms after the dispatch
        QTRY_COMPARE_WITH_TIMEOUT(last->calls(), 1, 15000);
        QCOMPARE(last->infos.first().entry.word, QStringLiteral("fourth"));
        QCOMPARE(last->infos.first().originalWord, QStringLiteral("fourth"));
        // Waits past any further spacing so that a late request for a dropped word would be
        // recorded.
        QTest::qWait(300);
        QCOMPARE(lookupWords(*m_peer), (QStringList {"first", "fourth"}));
        QCOMPARE(dropped1->calls(), 0);
        QCOMPARE(dropped2->calls(), 0);

        // The flush does not count as a dispatch: 250 ms after the first one
        // the next word goes straight out.
        m_now += 30;
        auto direct = std::make_shared<Answers>();
        m_provider->lookup("fifth", recordInto(direct));
        // Now 250 ms after "first" was dispatched, the flush did not restart the spacing, so no
        // timer is armed.
        QVERIFY(!timer->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(direct->calls(), 1, 15000);
    }

    void duplicateInFlightIsDropped()
    {
        // The peer holds its reply, so "apple" stays in flight while the duplicate arrives.
        m_peer->setHolding(true);
        auto first = std::make_shared<Answers>();
        auto duplicate = std::make_shared<Answers>();
        m_provider->lookup("apple", recordInto(first));
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->requestCount(), 1, 15000);
        // Steps past the 250 ms spacing, so only the in-flight duplicate can explain the drop.
        m_now += 300;
        // " Apple" folds to the in-flight key "apple"; it is dropped without a callback, not
        // queued behind the first request.
        m_provider->lookup(" Apple", recordInto(duplicate));
        QVERIFY(takewordTags().contains("lookup:dup-pending"));
        m_peer->release();
        QTRY_COMPARE_WITH_TIMEOUT(first->calls(), 1, 15000);
        QTest::qWait(200);
        QCOMPARE(duplicate->calls(), 0);
        QCOMPARE(m_peer->requestCount(), 1);
    }

    // While the client has a request in flight, a different word is answered at once with a miss,
    // and that miss is cached like any other.
    void busyClientGivesAMiss()
    {
        m_peer->setHolding(true);
        auto first = std::make_shared<Answers>();
        m_provider->lookup("apple", recordInto(first));
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->requestCount(), 1, 15000);
        m_now += 300;
        auto second = std::make_shared<Answers>();
        m_provider->lookup("pear", recordInto(second));
        QCOMPARE(second->calls(), 1);
        QVERIFY(!second->infos.first().entry.isValid());
        m_peer->release();
        QTRY_COMPARE_WITH_TIMEOUT(first->calls(), 1, 15000);
        // "pear" now waits out the miss lifetime.
        m_now += 300;
        auto third = std::make_shared<Answers>();
        m_provider->lookup("pear", recordInto(third));
        // The second "pear" comes 300 ms after the first, far inside the 300000 ms miss lifetime,
        // so it is answered at once with no new request.
        QCOMPARE(third->calls(), 1);
        QCOMPARE(m_peer->requestCount(), 1);
    }

    // The expected signals are joined in the order they are emitted; the second row expects two
    // signals from a single reply.
    void challengeRepliesAreNotCached_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("signal");
        QTest::newRow("math") << QByteArray("{\"code\":501,\"data\":{\"challenge\":{\"question\":\"2+2\"}}}")
                              << "math";
        QTest::newRow("slider, pow") << QByteArray(
            "{\"code\":502,\"data\":{\"pending_word\":\"apple\",\"challenge\":"
            "{\"type\":\"pow\",\"nonce\":\"n\",\"difficulty\":1}}}")
                                     << "pow,slider";
    }
    void challengeRepliesAreNotCached()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, signal);
        QStringList seen;
        connect(m_provider.get(), &DictionaryProvider::mathChallengeRequired, this, [&] { seen << "math"; });
        connect(m_provider.get(), &DictionaryProvider::powChallengeRequired, this, [&] { seen << "pow"; });
        connect(m_provider.get(), &DictionaryProvider::sliderChallengeRequired, this, [&] { seen << "slider"; });
        // This queued reply answers the next request instead of echoEntry.
        m_peer->enqueue({reply, false, 200});
        auto out = std::make_shared<Answers>();
        m_provider->lookup(" Apple", recordInto(out));
        QTRY_COMPARE_WITH_TIMEOUT(out->calls(), 1, 15000);
        QVERIFY(!out->infos.first().entry.isValid());
        QCOMPARE(seen.join(','), signal);
        // blockedWord() holds the trimmed, lowercased word; takeBlockedWord() returns it and
        // clears it, so a second call returns an empty string.
        QCOMPARE(m_provider->blockedWord(), QStringLiteral("apple"));
        QCOMPARE(m_provider->takeBlockedWord(), QStringLiteral("apple"));
        QCOMPARE(m_provider->takeBlockedWord(), QString());

        // Neither cache holds the word: the next lookup asks again.
        m_now += 300;
        // Past the spacing, the word goes out again and the peer falls back to echoEntry, which
        // gives a real entry.
        QCOMPARE(fetch("apple").entry.word, QStringLiteral("apple"));
        QCOMPARE(m_peer->requestCount(), 2);
    }

    // A 401 code in the body, an HTTP 500 status and truncated JSON must all end as plain misses,
    // with no blocked word.
    void failuresGoToTheMissCache_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("httpStatus");
        QTest::newRow("session ended") << QByteArray("{\"code\":401,\"message\":\"invalid token\"}") << 200;
        QTest::newRow("server error") << QByteArray("{\"code\":500}") << 500;
        QTest::newRow("unreadable") << QByteArray("{\"code\":0,") << 200;
    }
    void failuresGoToTheMissCache()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, httpStatus);
        m_peer->enqueue({reply, false, httpStatus});
        auto out = std::make_shared<Answers>();
        m_provider->lookup("apple", recordInto(out));
        QTRY_COMPARE_WITH_TIMEOUT(out->calls(), 1, 15000);
        QVERIFY(!out->infos.first().entry.isValid());
        QVERIFY(m_provider->blockedWord().isEmpty());
        // One millisecond short of the miss lifetime, the word is still answered from the miss
        // cache.
        m_now += 299999;
        auto again = std::make_shared<Answers>();
        m_provider->lookup("apple", recordInto(again));
        QCOMPARE(again->calls(), 1);
        QCOMPARE(m_peer->requestCount(), 1);
    }

    // The humanConf value at the time of sending travels in each request body as "human_conf"; it
    // starts at 1.0.
    void humanConfTravelsWithTheLookup()
    {
        QCOMPARE(m_provider->humanConf(), 1.0);
        QVERIFY(fetch("apple").entry.isValid());
        m_provider->setHumanConf(0.25);
        m_now += 300;
        QVERIFY(fetch("pear").entry.isValid());
        QCOMPARE(QJsonDocument::fromJson(m_peer->requests().at(0).body).object().value("human_conf").toDouble(),
                 1.0);
        QCOMPARE(QJsonDocument::fromJson(m_peer->requests().at(1).body).object().value("human_conf").toDouble(),
                 0.25);
    }

    // The three places a callback can still be pending when the provider is destroyed: a reply on
    // the wire, a queued cache hit, and a word waiting on the spacing timer.
    void nothingAnswersAfterTheProviderIsGone_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("reply on the wire") << "network";
        QTest::newRow("queued cache hit") << "cache";
        QTest::newRow("waiting for the spacing") << "pending";
    }
    void nothingAnswersAfterTheProviderIsGone()
    {
        QFETCH(QString, path);
        auto out = std::make_shared<Answers>();
        if (path == "network") {
            m_peer->setHolding(true);
            m_provider->lookup("apple", recordInto(out));
            QTRY_COMPARE_WITH_TIMEOUT(m_peer->requestCount(), 1, 15000);
            // The reply is still held by the peer when the provider goes away, and is released
            // only afterwards.
            m_provider.reset();
            m_peer->release();
        } else if (path == "cache") {
            QVERIFY(fetch("apple").entry.isValid());
            // A cache hit is delivered after lookup() returns, so destroying the provider at once
            // leaves it pending.
            m_provider->lookup("apple", recordInto(out));
            m_provider.reset();
        } else {
            QVERIFY(fetch("apple").entry.isValid());
            // Only 10 ms after the dispatch, "pear" waits on the spacing timer.
            m_now += 10;
            m_provider->lookup("pear", recordInto(out));
            m_provider.reset();
        }
        // 400 ms covers the 250 ms spacing and the delivery of the released reply.
        QTest::qWait(400);
        QCOMPARE(out->calls(), 0);
        // The client outlives the provider and must not be left busy by it.
        QVERIFY(!m_client->isBusy());
    }
};

QTEST_MAIN(TstRemoteDictionaryProvider)
#include "tst_remotedictionaryprovider.moc"
