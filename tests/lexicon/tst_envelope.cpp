/*
 * Tests sealEnvelope and openEnvelope. It covers round trips at several sizes, a fresh nonce for
 * each seal, and agreement with CryptoManager under SHA-256 of the secret. A body that can't be
 * opened comes back unchanged. An empty secret or an empty body seals to nothing.
 */
#include "lexicon/cryptomanager.h"
#include "lexicon/envelope.h"

#include <QCryptographicHash>
#include <QtTest>

class TstEnvelope : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("json") << "shared" << QByteArray("{\n    \"word\": \"apple\"\n}\n");
        QTest::newRow("non-ASCII secret, one byte") << "密钥-ß" << QByteArray("x");
        // One mebibyte of a single byte value still gets exactly the 28-byte overhead.
        QTest::newRow("large") << "s" << QByteArray(1 << 20, '\x7f');
    }
    void roundTrip()
    {
        QFETCH(QString, secret);
        QFETCH(QByteArray, plain);
        const QByteArray sealed = sealEnvelope(secret, plain);
        QCOMPARE(sealed.size(), plain.size() + 28);
        // A short plain text may occur in random bytes by chance; a longer one never does.
        if (plain.size() >= 8)
            QVERIFY(!sealed.contains(plain));
        QCOMPARE(openEnvelope(secret, sealed), plain);
        // Fresh nonce each time.
        QVERIFY(sealEnvelope(secret, plain).left(12) != sealed.left(12));
        // The layout of the sealed data files, under SHA-256 of the secret.
        const QByteArray key = QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
        QCOMPARE(CryptoManager(key.toBase64()).decrypt(sealed), plain);
    }

    void notOpened_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QByteArray>("body");
        // Sealed once here; the rows reuse it with a wrong or missing secret, a 27-byte copy and a
        // copy with one bit flipped.
        const QByteArray sealed = sealEnvelope("shared", "{\"code\":0}");
        QByteArray flipped = sealed;
        flipped[14] = char(flipped[14] ^ 1);
        QTest::newRow("no secret") << QString() << sealed;
        QTest::newRow("other secret") << "other" << sealed;
        // One byte under the 28-byte overhead.
        QTest::newRow("27 bytes") << "shared" << sealed.left(27);
        QTest::newRow("bit flipped") << "shared" << flipped;
        // An unsealed JSON body is passed through, so a plain server reply still reads as-is.
        QTest::newRow("plain JSON") << "shared" << QByteArray("{\"code\":0,\"message\":\"plain reply\"}");
    }
    void notOpened()
    {
        QFETCH(QString, secret);
        QFETCH(QByteArray, body);
        // Every failure returns the input itself, with no separate error signal, so the caller
        // can't tell a failed open from an unsealed body.
        QCOMPARE(openEnvelope(secret, body), body);
    }

    void nothingToSeal()
    {
        // An empty secret or empty plain text produces empty output rather than a sealed one.
        QVERIFY(sealEnvelope(QString(), "body").isEmpty());
        QVERIFY(sealEnvelope("shared", QByteArray()).isEmpty());
    }
};

QTEST_MAIN(TstEnvelope)
#include "tst_envelope.moc"
