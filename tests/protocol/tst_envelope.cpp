/*
 * Checks protocol::sealEnvelope and openEnvelope in four ways: round trips under several secrets
 * and sizes, fixed byte vectors that must open and must refuse any single flipped bit, bodies that
 * must not open, and inputs that give nothing to seal. The helper openAsContainer reads a sealed
 * body with platform::aesGcmOpen under a key it derives itself. A round trip where seal and open
 * agree only with each other would therefore still fail there.
 */
#include "platform/crypto.h"
#include "protocol/envelope.h"

#include <QCryptographicHash>
#include <QtTest>

namespace {

// AES-256-GCM under SHA-256 of the secret, opened with the seam directly: the
// layout, independent of the envelope code.
QByteArray openAsContainer(const QString& secret, const QByteArray& sealed)
{
    // The key is the 32-byte SHA-256 digest of the UTF-8 secret, the size AES-256 needs; the same
    // characters in another encoding would give another key.
    const QByteArray key = QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
    platform::Bytes plain;
    // A failed open returns a marker that no row's plain text equals, so the comparison in
    // roundTrip fails rather than matching an empty result.
    if (!platform::aesGcmOpen(platform::Bytes(key.begin(), key.end()),
                              reinterpret_cast<const std::uint8_t*>(sealed.constData()), std::size_t(sealed.size()),
                              plain))
        return QByteArrayLiteral("<not opened>");
    return QByteArray(reinterpret_cast<const char*>(plain.data()), qsizetype(plain.size()));
}

} // namespace

class TstEnvelope : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("json") << "shared" << QByteArray("{\n    \"word\": \"apple\"\n}\n");
        QTest::newRow("non-ASCII secret, one byte") << "密钥-ß" << QByteArray("x");
        QTest::newRow("large") << "s" << QByteArray(1 << 20, '\x7f');
    }
    void roundTrip()
    {
        QFETCH(QString, secret);
        QFETCH(QByteArray, plain);
        const QByteArray sealed = protocol::sealEnvelope(secret, plain);
        // 28 bytes are added: a 12-byte nonce in front and a 16-byte tag behind, the same layout
        // gcm in lumoserverprocess.cpp writes; e.g. the one-byte row seals to 29 bytes.
        QCOMPARE(sealed.size(), plain.size() + 28);
        // A short plain text may occur in random bytes by chance; a longer one never does.
        if (plain.size() >= 8)
            QVERIFY(!sealed.contains(plain));
        const std::optional<QByteArray> opened = protocol::openEnvelope(secret, sealed);
        QVERIFY(opened);
        QCOMPARE(*opened, plain);
        // Fresh nonce each time.
        QVERIFY(protocol::sealEnvelope(secret, plain).left(12) != sealed.left(12));
        // Opening outside the envelope code pins the wire layout itself, not merely that
        // sealEnvelope and openEnvelope agree.
        QCOMPARE(openAsContainer(secret, sealed), plain);
    }

    // Sealed elsewhere with a fixed nonce (nonce | ciphertext | tag); both
    // sides must read these bytes as they are, and refuse every altered byte.
    void fixedVector_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QByteArray>("sealed");
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("json body")
            << "shared"
            << QByteArray::fromHex(
                   "000102030405060708090a0baa4a812d61d40cba6b5c588ba150f87225e454273430902d0a0e7b4a52"
                   "a2a077")
            << QByteArray("{\"word\":\"apple\"}");
        QTest::newRow("empty body, non-ASCII secret")
            << QString::fromUtf8("密钥-ß")
            << QByteArray::fromHex("f0e1d2c3b4a5968778695a4b9babd33e0eaf8514ba233a1df893a6d5") << QByteArray();
    }
    void fixedVector()
    {
        QFETCH(QString, secret);
        QFETCH(QByteArray, sealed);
        QFETCH(QByteArray, plain);
        const std::optional<QByteArray> opened = protocol::openEnvelope(secret, sealed);
        QVERIFY(opened);
        QCOMPARE(*opened, plain);
        // Each position is flipped in turn, nonce, ciphertext and tag alike, so every byte of the
        // envelope is shown to be covered by the authentication check.
        for (qsizetype i = 0; i < sealed.size(); ++i) {
            QByteArray tampered = sealed;
            tampered[i] = char(tampered[i] ^ 0x01);
            QVERIFY2(!protocol::openEnvelope(secret, tampered), qPrintable(QStringLiteral("byte %1").arg(i)));
        }
    }

    void notOpened_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QByteArray>("body");
        // One real sealed body feeds several rows; its 10-byte body seals to 38 bytes, and byte 14
        // lies past the 12-byte nonce, inside the ciphertext.
        const QByteArray sealed = protocol::sealEnvelope("shared", "{\"code\":0}");
        QByteArray flipped = sealed;
        flipped[14] = char(flipped[14] ^ 1);
        QTest::newRow("no secret") << QString() << sealed;
        QTest::newRow("other secret") << "other" << sealed;
        // 27 bytes is one short of the 28 that nonce and tag need, so not even an envelope of an
        // empty body fits.
        QTest::newRow("27 bytes") << "shared" << sealed.left(27);
        QTest::newRow("bit flipped") << "shared" << flipped;
        // A trailing byte moves where the last 16 bytes are taken as the tag, so a body one byte
        // longer must fail too.
        QTest::newRow("one byte more") << "shared" << sealed + '\0';
        // Unsealed JSON, the shape of an unencrypted reply, must not be accepted as an envelope.
        QTest::newRow("plain JSON") << "shared" << QByteArray("{\"code\":0,\"message\":\"plain reply\"}");
    }
    void notOpened()
    {
        QFETCH(QString, secret);
        QFETCH(QByteArray, body);
        QVERIFY(!protocol::openEnvelope(secret, body));
    }

    void nothingToSeal()
    {
        // An empty secret or an empty body gives an empty result rather than an envelope, although
        // the fixed vector shows that an envelope holding an empty body still opens.
        QVERIFY(protocol::sealEnvelope(QString(), "body").isEmpty());
        QVERIFY(protocol::sealEnvelope("shared", QByteArray()).isEmpty());
    }
};

QTEST_APPLESS_MAIN(TstEnvelope)
#include "tst_envelope.moc"
