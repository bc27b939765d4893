/*
 * Checks the pinning helpers and each pinning variant against a local TLS peer. initTestCase loads
 * the build's pinned server pair and makes a forged self-signed pair. fingerprints calls the
 * fingerprint and pin-comparison functions directly. variants installs one variant on a fresh
 * network manager and fetches from a TlsPeer that presents the chosen certificate. Each row
 * expects one of two outcomes: a finished request that the peer recorded, or that variant's exact
 * warning lines, a failed fetch and no recorded request. The lookup variant's hook counts its own
 * calls in an int that the test owns.
 */
#include "tlspeer.h"

#include "lexicon/certificatepinning.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QtTest>

#include <memory>

class TstCertificatePinning : public QObject {
    Q_OBJECT
private:
    testcerts::Pair m_pinned;
    testcerts::Pair m_forged;
    // Directory that testcerts::make writes the forged pair into; a QTemporaryDir deletes its
    // contents when destroyed, so it lives as long as the test object.
    QTemporaryDir m_dir;

    // Maps a data-row name to a variant; an unknown name gives a default-constructed one. The
    // updater gets a predicate that picks the storage pin for paths under /storage/. The lookup
    // hook adds one to *hookCalls on each call, so that int must stay alive while the manager can
    // still fire the hook.
    static lexicon::PinningVariant variantNamed(const QString& name, int* hookCalls)
    {
        lexicon::PinningVariant v;
        if (name == "generic")
            v = lexicon::PinningVariant::generic();
        else if (name == "login")
            v = lexicon::PinningVariant::login();
        else if (name == "registration")
            v = lexicon::PinningVariant::registration();
        else if (name == "updater")
            v = lexicon::PinningVariant::updater(
                [](const QUrl& url) { return url.path().startsWith("/storage/"); });
        else if (name == "lookup")
            v = lexicon::PinningVariant::lookup([hookCalls](QNetworkReply* reply) {
                // The hook must run while the reply is still open. A failing QVERIFY inside the
                // lambda records the failure and returns from the lambda only.
                QVERIFY(reply->isRunning());
                ++*hookCalls;
            });
        return v;
    }

    // GET through a pinned manager; true when the reply finished without error.
    static bool fetch(QNetworkAccessManager& manager, const QString& url)
    {
        // The unique_ptr deletes the reply on every return path, the timeout included, so it is
        // gone before the caller's manager is.
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
        // Runs the event loop for up to 15 seconds; a timeout is reported the same way as a failed
        // request.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 15000))
            return false;
        return reply->error() == QNetworkReply::NoError;
    }

private slots:
    void initTestCase()
    {
        m_pinned = testcerts::pinnedServerPair();
        QVERIFY(m_pinned.isValid());
        m_forged = testcerts::make(m_dir.path(), "forged");
        QVERIFY(m_forged.isValid());
    }

    void fingerprints()
    {
        // The built-in pin is 64 characters long and already in upper case.
        QCOMPARE(lexicon::builtInServerPin().size(), 64);
        QCOMPARE(lexicon::builtInServerPin(), lexicon::builtInServerPin().toUpper());
        QCOMPARE(lexicon::certificateFingerprint(m_pinned.certificate), lexicon::builtInServerPin());
        QVERIFY(lexicon::certificateMatchesPin(m_pinned.certificate, lexicon::builtInServerPin()));
        // Matching is exact: the same pin in lower case is refused.
        QVERIFY(!lexicon::certificateMatchesPin(m_pinned.certificate, lexicon::builtInServerPin().toLower()));
        QVERIFY(!lexicon::certificateMatchesPin(m_forged.certificate, lexicon::builtInServerPin()));
        // A null certificate doesn't match, an empty pin doesn't match, and a null certificate's
        // fingerprint is empty.
        QVERIFY(!lexicon::certificateMatchesPin(QSslCertificate(), lexicon::builtInServerPin()));
        QVERIFY(!lexicon::certificateMatchesPin(m_pinned.certificate, QByteArray()));
        QVERIFY(lexicon::certificateFingerprint(QSslCertificate()).isEmpty());
        // Both overloads get a null manager only to show that they return without crashing.
        lexicon::installCertificatePinning(nullptr);
        lexicon::installCertificatePinning(nullptr, lexicon::PinningVariant::login());
    }

    // Each variant first passes against the pinned server with no warnings and no hook call. It is
    // then refused by the forged certificate with its own warning text. Only the lookup row
    // expects its hook to run, once, on the refused reply.
    void variants_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("pinnedPeer");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<int>("hookCalls");
        const QStringList none;
        for (const char* name : {"generic", "lookup", "login", "registration", "updater"})
            QTest::addRow("%s, pinned server", name) << name << "/api/v1/auth/status" << true << none << 0;
        QTest::newRow("generic, forged")
            << "generic"
            << "/x" << false << QStringList {"SSL CERT PINNING FAILED (sslErrors) - possible MITM, abort"} << 0;
        QTest::newRow("lookup, forged")
            << "lookup"
            << "/x" << false << QStringList {"SSL CERT PINNING FAILED (sslErrors) - possible MITM, abort"} << 1;
        QTest::newRow("login, forged") << "login"
                                       << "/x" << false
                                       << QStringList {"SSL PIN MISMATCH (login) - possible MITM, abort"} << 0;
        QTest::newRow("registration, forged")
            << "registration"
            << "/x" << false << QStringList {"SSL PIN MISMATCH (register) - possible MITM, abort"} << 0;
        QTest::newRow("updater, forged") << "updater"
                                         << "/x" << false
                                         << QStringList {"AppUpdater SSL CERT PINNING FAILED (sslErrors)!",
                                                         "Expected: " + lexicon::builtInServerPin()}
                                         << 0;
        // The storage host has its own pin; the server's certificate is not it.
        QTest::newRow("updater, storage URL checked against the storage pin")
            << "updater"
            << "/storage/file" << true
            << QStringList {"AppUpdater SSL CERT PINNING FAILED (sslErrors)!",
                            "Expected: " + lexicon::builtInUpdateStoragePin()}
            << 0;
    }
    void variants()
    {
        QFETCH(QString, variant);
        QFETCH(QString, path);
        QFETCH(bool, pinnedPeer);
        QFETCH(QStringList, warnings);
        QFETCH(int, hookCalls);
        // If both built-in pins are equal, the server's certificate would pass the storage check
        // and the expected refusal couldn't happen, so this row is skipped.
        if (variant == "updater" && path.startsWith("/storage/")
            && lexicon::builtInUpdateStoragePin() == lexicon::builtInServerPin())
            QSKIP("this build pins the same certificate for both hosts");
        const testcerts::Pair& pair = pinnedPeer ? m_pinned : m_forged;
        TlsPeer peer(pair.certificate, pair.key);
        QVERIFY(peer.listen());
        // Any request that gets through receives a minimal success body, so the outcome turns only
        // on the certificate check.
        peer.setFallback([](const RecordedRequest&) { return ScriptedReply {"{\"code\":0}", false, 200}; });
        QNetworkAccessManager manager;
        int calls = 0;
        lexicon::installCertificatePinning(&manager, variantNamed(variant, &calls));
        // Each listed warning must appear with exactly this text, or the test fails when it ends.
        for (const QString& w : warnings)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(w));
        const bool ok = fetch(manager, peer.url() + path);
        QCOMPARE(ok, warnings.isEmpty());
        // A refused certificate must leave the peer with no recorded request; an accepted one must
        // leave exactly one.
        QCOMPARE(peer.requestCount(), warnings.isEmpty() ? 1 : 0);
        QCOMPARE(calls, hookCalls);
    }
};

QTEST_MAIN(TstCertificatePinning)
#include "tst_certificatepinning.moc"
