/*
 * Tests CryptoManager's key check, sealing and opening, its JSON and file helpers, and which
 * failures log a warning. Keys are passed as base64 text, and keyText builds one from a repeated
 * byte. A sealed result is 28 bytes longer than its plain text. The last test checks that the
 * container matches the protocol envelope under SHA-256 of a secret.
 */
#include "lexicon/cryptomanager.h"
#include "protocol/envelope.h"

#include <QCryptographicHash>
#include <QtTest>

namespace {
// Base64 of `bytes` copies of `fill`; for example, keyText(32) encodes 32 'k' bytes, the one valid
// key size.
QByteArray keyText(int bytes, char fill = 'k')
{
    return QByteArray(bytes, fill).toBase64();
}
} // namespace

class TstCryptoManager : public QObject {
    Q_OBJECT
private slots:
    void keySizes_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("valid");
        QTest::newRow("32") << keyText(32) << true;
        QTest::newRow("16") << keyText(16) << false;
        QTest::newRow("33") << keyText(33) << false;
        QTest::newRow("not base64") << QByteArray("!!!!") << false;
        QTest::newRow("built-in word data key") << wordDataKey() << true;
    }
    void keySizes()
    {
        QFETCH(QByteArray, key);
        QFETCH(bool, valid);
        // An invalid key must warn at construction with its size and the expected 32; text that
        // isn't base64 counts as invalid too.
        if (!valid)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("CryptoManager: invalid key size .* \\(expected 32\\)"));
        CryptoManager crypto(key);
        QCOMPARE(crypto.isValid(), valid);
        if (!valid) {
            // After construction an invalid manager fails quietly: any further warning fails the
            // test, and both directions return empty.
            QTest::failOnWarning(QRegularExpression(".*"));
            QVERIFY(crypto.decrypt(QByteArray(64, 'x')).isEmpty());
            QVERIFY(crypto.encrypt("x").isEmpty());
        }
    }

    void jsonRoundTripAndFile()
    {
        CryptoManager crypto(keyText(32));
        const QByteArray json = R"({"go":{"word":"go"}})";
        const QByteArray sealed = crypto.encrypt(json);
        // The overhead is a fixed 28 bytes: this 20-byte JSON text seals to 48 bytes.
        QCOMPARE(sealed.size(), json.size() + 28);
        QCOMPARE(crypto.decryptJson(sealed).object().value("go").toObject().value("word").toString(),
                 QString("go"));

        QTemporaryDir dir;
        QFile f(dir.filePath("word_data_encrypted.dat"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(sealed);
        f.close();
        QVERIFY(crypto.readEncryptedJsonFile(f.fileName()).isObject());
        // A missing file warns with its path and yields a null document.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("CryptoManager: cannot open .*missing.dat"));
        QVERIFY(crypto.readEncryptedJsonFile(dir.filePath("missing.dat")).isNull());
    }

    void failures()
    {
        CryptoManager crypto(keyText(32));
        // Too short: silent.
        QTest::failOnWarning(QRegularExpression(".*"));
        QVERIFY(crypto.decrypt(QByteArray(27, 'x')).isEmpty());
    }

    void emptyPlaintextAndTamperingWarn()
    {
        CryptoManager crypto(keyText(32));
        const QByteArray empty = crypto.encrypt(QByteArray());
        // Empty plain text still seals to 28 bytes, yet opening it warns and returns empty, the
        // same result as a failure.
        QCOMPARE(empty.size(), 28);
        QTest::ignoreMessage(QtWarningMsg, "CryptoManager: decryption failed");
        QVERIFY(crypto.decrypt(empty).isEmpty());

        QByteArray tampered = crypto.encrypt("[1,2,3]");
        // Flipping one low bit of byte 14 must make opening fail with the warning, and decryptJson
        // must then return null.
        tampered[14] = char(tampered[14] ^ 0x01);
        QTest::ignoreMessage(QtWarningMsg, "CryptoManager: decryption failed");
        QVERIFY(crypto.decryptJson(tampered).isNull());

        // A manager with a different key gets the same warning and an empty result.
        CryptoManager other(keyText(32, 'z'));
        QTest::ignoreMessage(QtWarningMsg, "CryptoManager: decryption failed");
        QVERIFY(other.decrypt(crypto.encrypt("secret")).isEmpty());

        // Not JSON: a null document and no further message.
        QVERIFY(crypto.decryptJson(crypto.encrypt("not json")).isNull());
    }

    // The lookup side's body envelope is this container under SHA-256 of the secret.
    void sameLayoutAsTheBodyEnvelope_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("json") << "shared" << QByteArray("{\n    \"word\": \"apple\"\n}\n");
        QTest::newRow("non-ASCII secret, one byte") << "密钥-ß" << QByteArray("x");
    }
    void sameLayoutAsTheBodyEnvelope()
    {
        QFETCH(QString, secret);
        QFETCH(QByteArray, plain);
        // The envelope key is the raw SHA-256 of the secret's UTF-8 bytes, base64-encoded here
        // because CryptoManager takes key text.
        const QByteArray key = QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
        CryptoManager crypto(key.toBase64());
        QCOMPARE(crypto.decrypt(protocol::sealEnvelope(secret, plain)), plain);
        // value_or supplies a marker that can't equal `plain`, so a failed open shows up as a
        // mismatch.
        QCOMPARE(protocol::openEnvelope(secret, crypto.encrypt(plain)).value_or("<not opened>"), plain);
    }
};

// Runs without a QApplication; the tests here need no event loop.
QTEST_APPLESS_MAIN(TstCryptoManager)
#include "tst_cryptomanager.moc"
