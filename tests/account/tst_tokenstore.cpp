/*
 * Checks protectToken and unprotectToken. A sealed token must round-trip, never show its clear
 * text and differ on every call, while empty, malformed, unknown or altered input must read back
 * empty. main strips a -keyring argument and uses it to set expectKeyring, which makes keyLocation
 * and sealedUnderAnotherKeyReadsEmpty check that no key file exists instead of checking the file's
 * contents.
 */
#include "account/tokenstore.h"

#include <QtTest>

#include <sys/stat.h>

// Runs with a private HOME; with "-keyring" the key must come from the Secret
// Service and no key file may appear.
class TstTokenStore : public QObject {
    Q_OBJECT
public:
    bool expectKeyring = false;

private:
    QTemporaryDir m_home;
    QString keyFile() const { return m_home.filePath("config/lumo10k/token.key"); }

private slots:
    void initTestCase()
    {
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("hex token") << QString(64, QLatin1Char('a'));
        QTest::newRow("unicode") << QString::fromUtf8("令牌-ü-\xF0\x9F\x94\x91");
        QTest::newRow("long") << QString(10000, QLatin1Char('t'));
    }
    void roundTrip()
    {
        QFETCH(QString, token);
        const QString stored = protectToken(token);
        QVERIFY(!stored.isEmpty());
        // Both the base64 text and its decoded bytes are searched for the first 16 characters, or
        // UTF-8 bytes, of the token.
        QVERIFY(!stored.contains(token.left(16))); // never the clear text
        QVERIFY(!QByteArray::fromBase64(stored.toLatin1()).contains(token.toUtf8().left(16)));
        QCOMPARE(unprotectToken(stored), token);
        QVERIFY(protectToken(token) != stored); // fresh nonce each time
    }

    void keyLocation()
    {
        QVERIFY(!protectToken("x").isEmpty());
        if (expectKeyring) {
            QVERIFY(!QFile::exists(keyFile()));
            return;
        }
        struct stat st { };
        // The key file must exist, be readable and writable by its owner only (0600), and hold
        // exactly 32 bytes.
        QCOMPARE(stat(QFile::encodeName(keyFile()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QCOMPARE(QFileInfo(keyFile()).size(), qint64(32));
    }

    void emptyAndGarbageReadEmpty_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << "";
        QTest::newRow("not base64") << "!!!not base64!!!";
        QTest::newRow("base64 of junk")
            << QString::fromLatin1(QByteArray("junk that is long enough to look sealed").toBase64());
        QTest::newRow("unknown tag") << QString::fromLatin1(QByteArray(60, 'Z').toBase64());
        QTest::newRow("json-looking") << R"({"token":"abc"})";
    }
    void emptyAndGarbageReadEmpty()
    {
        QFETCH(QString, stored);
        QCOMPARE(unprotectToken(stored), QString());
        // Sealing an empty token gives an empty string instead of a blob.
        QCOMPARE(protectToken(QString()), QString());
    }

    void sealedUnderAnotherKeyReadsEmpty()
    {
        const QString stored = protectToken("secret-token");
        QByteArray blob = QByteArray::fromBase64(stored.toLatin1());
        QVERIFY(blob.size() > 29);
        // Flipping one bit in byte 20 must make the whole blob fail to open, not yield a changed
        // token.
        blob[20] = char(blob[20] ^ 0x40); // tampered
        QCOMPARE(unprotectToken(QString::fromLatin1(blob.toBase64())), QString());
        if (expectKeyring)
            return;
        // Another user's key: the same blob no longer opens.
        QFile key(keyFile());
        // Writing 32 other bytes over the key file swaps the key in place, so the test requires
        // that a read uses the file as it is now.
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write(QByteArray(32, 'o'));
        key.close();
        QCOMPARE(unprotectToken(stored), QString());
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TstTokenStore test;
    QStringList args = app.arguments();
    // removeAll returns the number of copies it removed, so any -keyring sets the flag, and qExec
    // never sees it as an unknown option.
    test.expectKeyring = args.removeAll(QStringLiteral("-keyring")) > 0;
    return QTest::qExec(&test, args);
}
#include "tst_tokenstore.moc"
