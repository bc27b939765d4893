// The crypto seam against its byte layout, and RSA-OAEP checked by an
// independent decryption.
#include "platform/crypto.h"

#include <QtTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

using platform::Bytes;

namespace {

Bytes key32(std::uint8_t fill = 7)
{
    return Bytes(32, fill);
}
Bytes bytesOf(const char* text)
{
    return Bytes(text, text + std::strlen(text));
}

} // namespace

class TstPlatformCrypto : public QObject {
    Q_OBJECT
private slots:
    void sha256KnownVector()
    {
        const Bytes d = platform::sha256(reinterpret_cast<const std::uint8_t*>("abc"), 3);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(d.data()), int(d.size())).toHex(),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    void randomBytesDiffer()
    {
        Bytes a(32), b(32);
        QVERIFY(platform::randomBytes(a.data(), a.size()));
        QVERIFY(platform::randomBytes(b.data(), b.size()));
        QVERIFY(a != b);
    }

    void sealLayoutAndRoundTrip_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("block") << 16;
        QTest::newRow("large") << 100000;
    }
    void sealLayoutAndRoundTrip()
    {
        QFETCH(int, size);
        Bytes plain(static_cast<size_t>(size));
        for (int i = 0; i < size; ++i)
            plain[size_t(i)] = std::uint8_t(i * 31);
        Bytes sealed, sealed2, opened;
        QVERIFY(platform::aesGcmSeal(key32(), plain.data(), plain.size(), sealed));
        QCOMPARE(sealed.size(), plain.size() + 28);
        QVERIFY(platform::aesGcmSeal(key32(), plain.data(), plain.size(), sealed2));
        QVERIFY(!std::equal(sealed.begin(), sealed.begin() + 12, sealed2.begin())); // fresh nonce
        QVERIFY(platform::aesGcmOpen(key32(), sealed.data(), sealed.size(), opened));
        QVERIFY(opened == plain);
    }

    void everyFlippedBitFails()
    {
        const Bytes plain = bytesOf("the quick brown fox");
        Bytes sealed, opened;
        QVERIFY(platform::aesGcmSeal(key32(), plain.data(), plain.size(), sealed));
        for (size_t byte = 0; byte < sealed.size(); ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                Bytes bad = sealed;
                bad[byte] ^= std::uint8_t(1u << bit);
                QVERIFY2(!platform::aesGcmOpen(key32(), bad.data(), bad.size(), opened),
                         qPrintable(QStringLiteral("byte %1 bit %2").arg(byte).arg(bit)));
                QVERIFY(opened.empty());
            }
        }
    }

    void shortInputAndWrongKeys()
    {
        Bytes opened;
        const Bytes tooShort(27, 0);
        QVERIFY(!platform::aesGcmOpen(key32(), tooShort.data(), tooShort.size(), opened));
        for (size_t keySize : {0u, 16u, 31u, 33u}) {
            Bytes sealed;
            const Bytes k(keySize, 1);
            QVERIFY(!platform::aesGcmSeal(k, tooShort.data(), tooShort.size(), sealed));
            QVERIFY(sealed.empty());
            QVERIFY(!platform::aesGcmOpen(k, tooShort.data(), tooShort.size(), opened));
        }
        Bytes sealed;
        QVERIFY(platform::aesGcmSeal(key32(1), nullptr, 0, sealed));
        QVERIFY(!platform::aesGcmOpen(key32(2), sealed.data(), sealed.size(), opened));
    }

    void rsaOaepDecryptsWithPrivateKey()
    {
        EVP_PKEY* pkey = EVP_RSA_gen(2048);
        QVERIFY(pkey);
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, pkey);
        char* pem = nullptr;
        const long pemLen = BIO_get_mem_data(bio, &pem);
        const std::string publicPem(pem, size_t(pemLen));
        BIO_free(bio);

        const Bytes plain(32, 0x5a);
        Bytes cipher;
        QVERIFY(platform::rsaOaepSha256Encrypt(publicPem, plain.data(), plain.size(), cipher));
        QCOMPARE(cipher.size(), size_t(256));

        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
        QVERIFY(EVP_PKEY_decrypt_init(ctx) == 1);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256());
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256());
        Bytes out(256);
        size_t outLen = out.size();
        QCOMPARE(EVP_PKEY_decrypt(ctx, out.data(), &outLen, cipher.data(), cipher.size()), 1);
        out.resize(outLen);
        QVERIFY(out == plain);
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(pkey);

        Bytes none;
        QVERIFY(!platform::rsaOaepSha256Encrypt("not a key", plain.data(), plain.size(), none));
        const Bytes tooLong(300, 1);
        QVERIFY(!platform::rsaOaepSha256Encrypt(publicPem, tooLong.data(), tooLong.size(), none));
    }

    // A key baked in as its bare modulus seals what the PEM private key opens;
    // a block under another key, of the wrong length or with any byte changed
    // does not open.
    void rsaModulusRoundTripAndRefusals()
    {
        std::string privatePem, otherPem;
        QVERIFY(platform::rsaGenerateKeyPem(2048, privatePem));
        QVERIFY(platform::rsaGenerateKeyPem(2048, otherPem));
        Bytes modulus, otherModulus;
        QVERIFY(platform::rsaModulus(privatePem, modulus));
        QVERIFY(platform::rsaModulus(otherPem, otherModulus));
        QCOMPARE(modulus.size(), size_t(256));

        const Bytes plain(32, 0xa5);
        Bytes cipher, opened;
        QVERIFY(platform::rsaOaepSha256EncryptWithModulus(modulus, 65537, plain.data(), plain.size(), cipher));
        QCOMPARE(cipher.size(), size_t(256));
        QVERIFY(platform::rsaOaepSha256Decrypt(privatePem, cipher.data(), cipher.size(), opened));
        QVERIFY(opened == plain);

        QVERIFY(!platform::rsaOaepSha256Decrypt(otherPem, cipher.data(), cipher.size(), opened));
        QVERIFY(opened.empty());
        QVERIFY(!platform::rsaOaepSha256Decrypt(privatePem, cipher.data(), cipher.size() - 1, opened));
        QVERIFY(!platform::rsaOaepSha256Decrypt("not a key", cipher.data(), cipher.size(), opened));
        for (size_t i = 0; i < cipher.size(); i += 17) {
            Bytes changed = cipher;
            changed[i] ^= 0x01;
            QVERIFY2(!platform::rsaOaepSha256Decrypt(privatePem, changed.data(), changed.size(), opened),
                     qPrintable(QString::number(i)));
        }

        // One block carries at most 256 - 2 * 32 - 2 = 190 bytes.
        const Bytes longest(190, 3), tooLong(191, 3);
        QVERIFY(platform::rsaOaepSha256EncryptWithModulus(modulus, 65537, longest.data(), longest.size(), cipher));
        QVERIFY(!platform::rsaOaepSha256EncryptWithModulus(modulus, 65537, tooLong.data(), tooLong.size(), cipher));
        QVERIFY(!platform::rsaOaepSha256EncryptWithModulus(Bytes(), 65537, plain.data(), plain.size(), cipher));
        Bytes even = modulus;
        even.back() &= 0xfe;
        QVERIFY(!platform::rsaOaepSha256EncryptWithModulus(even, 65537, plain.data(), plain.size(), cipher));
    }
};

QTEST_APPLESS_MAIN(TstPlatformCrypto)
#include "tst_platform_crypto.moc"
