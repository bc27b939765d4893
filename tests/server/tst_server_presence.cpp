// Presence, the kick and sealed diagnostics uploads against a real
// lumo_server over TLS, once on SQLite and once on PostgreSQL (skipped only
// when LUMO_TEST_PG is unset). Blobs are built here from the primitives, so
// the server is checked against the byte layout, not against the client.
#include "platform/crypto.h"
#include "tests/server/bothengines.h"
#include "tests/server/lumoserverprocess.h"

#include <QFile>
#include <QtTest>

using Options = LumoServerProcess::Options;
using platform::Bytes;

namespace {

const QString kPassword = QStringLiteral("secret123");
// Route paths under test; the online, kick and diagnostics routes are sent with POST and the
// status route with GET.
const QString kOnline = QStringLiteral("/api/v1/auth/online");
const QString kKick = QStringLiteral("/api/v1/auth/kick");
const QString kStatus = QStringLiteral("/api/v1/auth/status");
const QString kDiagnostics = QStringLiteral("/api/v1/diagnostics");

// Copies the bytes of a platform buffer into a QByteArray of the same length. An empty buffer
// gives an empty array, so the seal parts can be joined with + directly.
QByteArray arrayOf(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

// Reads the server's diagnostics key from the pinned certificate folder and extracts its RSA
// modulus. If the file cannot be opened, the result stays empty. initTestCase requires 256 bytes,
// so a missing or unreadable key stops the suite before any upload test runs.
Bytes pinnedDiagnosticsModulus()
{
    QFile f(LumoServerProcess::pinnedCertDir() + QStringLiteral("/diag_key.pem"));
    Bytes modulus;
    if (f.open(QIODevice::ReadOnly))
        platform::rsaModulus(f.readAll().toStdString(), modulus);
    return modulus;
}

// "M1" | RSA-OAEP(key) | AES-GCM(qCompress(log, 9)).
QByteArray sealFor(const Bytes& modulus, const QByteArray& log)
{
    // A fresh random 32-byte AES key is wrapped under the modulus with exponent 65537, so two
    // calls never give the same blob, even for the same log. The log is compressed at level 9
    // before sealing, so the server has to undo both layers to recover the exact bytes.
    Bytes key(32), wrapped, container;
    const QByteArray compressed = qCompress(log, 9);
    // If any primitive fails, the result is a null array, and heartbeat treats a null array as no
    // blob at all.
    if (!platform::randomBytes(key.data(), key.size())
        || !platform::rsaOaepSha256EncryptWithModulus(modulus, 65537, key.data(), key.size(), wrapped)
        || !platform::aesGcmSeal(key, reinterpret_cast<const std::uint8_t*>(compressed.constData()),
                                 size_t(compressed.size()), container))
        return QByteArray();
    // With the 256-byte modulus checked in initTestCase, the layout is 2 tag bytes, then 256 bytes
    // of RSA block, then the AES-GCM output. The flip offsets in refusedBlobs rely on this layout.
    return QByteArray("M1") + arrayOf(wrapped) + arrayOf(container);
}

// Body of a diagnostics heartbeat: client version, the current Unix time in seconds and the hb
// flag. The blob is added as Base64 text only for a non-null argument. With no argument the
// heartbeat carries no blob field, while an empty but non-null array would still add an empty one.
QJsonObject heartbeat(const QByteArray& blob = QByteArray())
{
    QJsonObject body {{QStringLiteral("v"), QStringLiteral("2.1.1")},
                      {QStringLiteral("ts"), QDateTime::currentSecsSinceEpoch()},
                      {QStringLiteral("hb"), true}};
    if (!blob.isNull())
        body.insert(QStringLiteral("blob"), QString::fromLatin1(blob.toBase64()));
    return body;
}

// The tip object inside the reply's data. It is empty when the reply has none, which the tests
// read as no other live session of the account.
QJsonObject tipOf(const LumoServerProcess::Reply& r)
{
    return r.data().value(QStringLiteral("tip")).toObject();
}

} // namespace

// The server member and startWith come from BothEnginesSuite. Each test slot starts its own
// server, with the options it needs, before creating users.
class TestServerPresence : public BothEnginesSuite {
    Q_OBJECT

private:
    // What the operator's command prints for the account.
    QByteArray report(const QString& email, int count = 5)
    {
        // Runs the operator's diagnostics command with the email and count as arguments (count is
        // 5 unless given). A nonzero exit returns a fixed text, so a failed command never matches
        // the prefixes the tests look for, "no uploads" or "=== upload".
        int exitCode = -1;
        const QByteArray out
            = server.command({QStringLiteral("diagnostics"), email, QString::number(count)}, &exitCode);
        return exitCode == 0 ? out : QByteArray("command failed");
    }

private slots:
    // Fixed for the whole run, whatever the engine.
    void initTestCase()
    {
        // 256 bytes is a 2048-bit modulus; an empty result means diag_key.pem could not be read or
        // parsed.
        QCOMPARE(pinnedDiagnosticsModulus().size(), size_t(256));
    }

    // Each session sees the account's other live sessions with their client
    // type; the kick ends those of the named type and nothing of another
    // account; an ended session's next request answers "invalid token".
    void presenceAndKick()
    {
        QVERIFY(startWith({}));
        // desk is created with the default client type, which the phone session later sees as
        // desktop. other belongs to a separate account and shows that kicks stay within one
        // account.
        const QString desk = server.createUser(QStringLiteral("a@example.com"), kPassword);
        QVERIFY2(!desk.isEmpty(), qPrintable(server.errorString()));
        const QString other = server.createUser(QStringLiteral("b@example.com"), kPassword);
        QVERIFY2(!other.isEmpty(), qPrintable(server.errorString()));

        // With only one session of the account, the tip is empty.
        auto r = server.post(kOnline, QJsonObject(), desk);
        QCOMPARE(r.code(), 0);
        QVERIFY(tipOf(r).isEmpty());
        // A token of 64 zeros that was never issued is refused with code 401.
        QCOMPARE(server.post(kOnline, QJsonObject(), QStringLiteral("0").repeated(64)).code(), 401);

        // A second login to the same account with client type mobile. From here on, each session's
        // tip names the other session's type, and last_seen is a positive time.
        const QString phone = server.login(QStringLiteral("a@example.com"), kPassword, QStringLiteral("mobile"));
        QVERIFY2(!phone.isEmpty(), qPrintable(server.errorString()));
        r = server.post(kOnline, QJsonObject(), desk);
        QCOMPARE(tipOf(r).value(QStringLiteral("other_type")).toString(), QStringLiteral("mobile"));
        QVERIFY(tipOf(r).value(QStringLiteral("last_seen")).toDouble() > 0);
        r = server.post(kOnline, QJsonObject(), phone);
        QCOMPARE(tipOf(r).value(QStringLiteral("other_type")).toString(), QStringLiteral("desktop"));

        // Another account's kick reaches none of these sessions.
        r = server.post(kKick, QJsonObject {{QStringLiteral("target_type"), QStringLiteral("mobile")}}, other);
        // ended counts the sessions the kick closed. It is zero here, and both sessions of the
        // first account still answer status with code 0.
        QCOMPARE(r.code(), 0);
        QCOMPARE(r.data().value(QStringLiteral("ended")).toInt(), 0);
        QCOMPARE(server.get(kStatus, phone).code(), 0);
        QCOMPARE(server.get(kStatus, desk).code(), 0);

        // A kick for a type no other session has ends nothing.
        r = server.post(kKick, QJsonObject {{QStringLiteral("target_type"), QStringLiteral("tablet")}}, desk);
        // No session has type tablet, so nothing ends and the phone token stays valid.
        QCOMPARE(r.data().value(QStringLiteral("ended")).toInt(), 0);
        QCOMPARE(server.get(kStatus, phone).code(), 0);

        // The owning account now kicks mobile. Exactly one session ends, and the phone's next
        // request gets 401 "invalid token". The kicking desktop session survives, and its tip is
        // empty again because no other session is left.
        r = server.post(kKick, QJsonObject {{QStringLiteral("target_type"), QStringLiteral("mobile")}}, desk);
        QCOMPARE(r.code(), 0);
        QCOMPARE(r.data().value(QStringLiteral("ended")).toInt(), 1);
        r = server.get(kStatus, phone);
        QCOMPARE(r.code(), 401);
        QCOMPARE(r.message(), QStringLiteral("invalid token"));
        QCOMPARE(server.get(kStatus, desk).code(), 0);
        QVERIFY(tipOf(server.post(kOnline, QJsonObject(), desk)).isEmpty());

        // A numeric target_type is rejected as a bad request (400) instead of being matched
        // against client types.
        r = server.post(kKick, QJsonObject {{QStringLiteral("target_type"), 3}}, desk);
        QCOMPARE(r.code(), 400);
    }

    // The operator reads exactly the slice that was sealed; a heartbeat
    // without a blob stores nothing; only the newest uploads are kept.
    void uploadRoundTripAndRetention()
    {
        Options options;
        // --diag-keep 2 keeps only the two newest uploads of the account, which the third upload
        // below exercises.
        options.extraArgs = QStringList {QStringLiteral("--diag-keep"), QStringLiteral("2")};
        QVERIFY(startWith(options));
        const QString token = server.createUser(QStringLiteral("diag@example.com"), kPassword);
        QVERIFY2(!token.isEmpty(), qPrintable(server.errorString()));
        const Bytes modulus = pinnedDiagnosticsModulus();

        // A heartbeat without a blob is accepted with code 0 but leaves the report at "no
        // uploads". The same request without a token is refused with 401.
        QCOMPARE(server.post(kDiagnostics, heartbeat(), token).code(), 0);
        QVERIFY(report(QStringLiteral("diag@example.com")).startsWith("no uploads"));
        QCOMPARE(server.post(kDiagnostics, heartbeat(), QString()).code(), 401);

        // The log mixes ASCII with multi-byte UTF-8 text, so the round trip is checked byte for
        // byte beyond plain ASCII.
        const QByteArray first = "[capture] first line\n[ocr] 漢字 second line\n";
        QCOMPARE(server.post(kDiagnostics, heartbeat(sealFor(modulus, first)), token).code(), 0);
        QByteArray out = report(QStringLiteral("diag@example.com"));
        // The report starts with a header line, and the body follows the first newline. If there
        // were no newline, indexOf gives -1 and bodyStart 0, so the whole output would be compared
        // and the check would fail.
        const int bodyStart = out.indexOf('\n') + 1;
        QVERIFY2(out.startsWith("=== upload"), out.constData());
        QCOMPARE(out.mid(bodyStart), first);

        // Two more uploads: with keep set to 2, first is dropped and second and third remain. The
        // report asks for up to 10, so the count of two headers comes from retention and not from
        // the command's limit. second appearing before third shows oldest-first order.
        QCOMPARE(server.post(kDiagnostics, heartbeat(sealFor(modulus, "second\n")), token).code(), 0);
        QCOMPARE(server.post(kDiagnostics, heartbeat(sealFor(modulus, "third\n")), token).code(), 0);
        out = report(QStringLiteral("diag@example.com"), 10);
        QVERIFY(!out.contains("first line"));
        QVERIFY(out.contains("second\n"));
        QVERIFY(out.indexOf("second\n") < out.indexOf("third\n"));
        QCOMPARE(out.count("=== upload"), 2);
    }

    // A blob the server cannot open is refused and stores nothing.
    void refusedBlobs_data()
    {
        // Each row names one way to spoil an otherwise valid upload. flip:N flips one bit of byte
        // N, and a negative N counts from the end. With the 2-byte tag and the 256-byte RSA block,
        // 100 falls inside the RSA block, 260 and 280 fall in the AES-GCM part, and -1 is the last
        // byte.
        QTest::addColumn<QString>("kind");
        QTest::newRow("truncated by one byte") << "truncated";
        QTest::newRow("too short for the RSA block") << "short";
        QTest::newRow("other format tag") << "tag";
        QTest::newRow("wrapped under another key") << "otherkey";
        QTest::newRow("byte changed in the RSA block") << "flip:100";
        QTest::newRow("byte changed in the nonce") << "flip:260";
        QTest::newRow("byte changed in the ciphertext") << "flip:280";
        QTest::newRow("byte changed in the GCM tag") << "flip:-1";
        QTest::newRow("not Base64") << "base64";
        QTest::newRow("blob not a string") << "number";
        QTest::newRow("claims a huge unpacked size") << "bomb";
    }

    void refusedBlobs()
    {
        QFETCH(QString, kind);
        // Each row starts a server and creates the account itself, then checks that the refused
        // upload left "no uploads".
        QVERIFY(startWith({}));
        const QString token = server.createUser(QStringLiteral("diag@example.com"), kPassword);
        QVERIFY2(!token.isEmpty(), qPrintable(server.errorString()));
        const Bytes modulus = pinnedDiagnosticsModulus();
        // 38 bytes repeated 20 times gives 760 bytes of log before compression.
        const QByteArray log = QByteArray("[capture] a line of the take-word log\n").repeated(20);
        QByteArray blob = sealFor(modulus, log);
        // The blob must be longer than the tag, the 256-byte RSA block and 28 more bytes, so every
        // flip offset below, 280 included, lies inside it.
        QVERIFY(blob.size() > 2 + 256 + 28);
        QJsonObject body = heartbeat();

        if (kind == QLatin1String("truncated")) {
            // One byte short of a valid seal.
            blob.chop(1);
        } else if (kind == QLatin1String("short")) {
            // Keeps the tag and only 200 of the 256 RSA bytes, so the blob ends inside the wrapped
            // key.
            blob = blob.left(2 + 200);
        } else if (kind == QLatin1String("tag")) {
            // Gives "M2" instead of "M1" and leaves the rest of the blob untouched.
            blob[1] = '2';
        } else if (kind == QLatin1String("otherkey")) {
            // A fresh 2048-bit key pair gives a modulus the server does not hold. The format is
            // valid, but the wrapped AES key cannot be unwrapped.
            std::string otherPem;
            Bytes otherModulus;
            QVERIFY(platform::rsaGenerateKeyPem(2048, otherPem));
            QVERIFY(platform::rsaModulus(otherPem, otherModulus));
            blob = sealFor(otherModulus, log);
        } else if (kind.startsWith(QLatin1String("flip:"))) {
            // For flip:-1 the index becomes blob.size() - 1. XOR with 0x20 changes exactly one
            // bit, so the length and every other byte stay as sealed.
            int at = kind.mid(5).toInt();
            if (at < 0)
                at += blob.size();
            blob[at] = char(blob[at] ^ 0x20);
        } else if (kind == QLatin1String("bomb")) {
            // A valid seal whose compressed header claims far more than a
            // client ever keeps.
            QByteArray compressed = qCompress(log, 9);
            // qCompress stores the uncompressed length in its first four bytes, most significant
            // first. Setting the top byte to 0x7f makes the header claim at least 0x7f000000 =
            // 2,130,706,432 bytes, while the deflate data still holds the real 760 bytes. The AES
            // key here is a fixed 32 bytes of value 9, and the seal around it is valid.
            compressed[0] = char(0x7f);
            Bytes key(32, 9), wrapped, container;
            QVERIFY(platform::rsaOaepSha256EncryptWithModulus(modulus, 65537, key.data(), key.size(), wrapped));
            QVERIFY(platform::aesGcmSeal(key, reinterpret_cast<const std::uint8_t*>(compressed.constData()),
                                         size_t(compressed.size()), container));
            blob = QByteArray("M1") + arrayOf(wrapped) + arrayOf(container);
        }
        // The base64 and number rows replace the blob field itself, so the sealed bytes are not
        // sent.
        if (kind == QLatin1String("base64"))
            body.insert(QStringLiteral("blob"), QStringLiteral("M1!!not*base64"));
        else if (kind == QLatin1String("number"))
            body.insert(QStringLiteral("blob"), 12345);
        else
            body.insert(QStringLiteral("blob"), QString::fromLatin1(blob.toBase64()));

        const auto r = server.post(kDiagnostics, body, token);
        // A refusal arrives in an HTTP 200 reply whose JSON code is 400, with a non-empty message.
        QCOMPARE(r.httpStatus, 200);
        QCOMPARE(r.code(), 400);
        QVERIFY(!r.message().isEmpty());
        QVERIFY(report(QStringLiteral("diag@example.com")).startsWith("no uploads"));
        // The same session still uploads a good blob afterwards.
        QCOMPARE(server.post(kDiagnostics, heartbeat(sealFor(modulus, log)), token).code(), 0);
    }

    // A body over the upload limit is refused from its declared length; the
    // other routes keep their own, smaller limit.
    void oversizedUpload()
    {
        Options options;
        // --diag-max-body 100000 sets this route's body limit in bytes.
        options.extraArgs = QStringList {QStringLiteral("--diag-max-body"), QStringLiteral("100000")};
        QVERIFY(startWith(options));
        const QString token = server.createUser(QStringLiteral("diag@example.com"), kPassword);
        QVERIFY2(!token.isEmpty(), qPrintable(server.errorString()));
        const Bytes modulus = pinnedDiagnosticsModulus();

        // Random bytes do not compress: the sealed body is over the limit.
        QByteArray noise(90000, '\0');
        // 90000 random bytes become 180000 hex characters. Each character carries only four bits,
        // so compression cannot bring them much below 90000 bytes, and Base64 adds a third, giving
        // roughly 120000. The next check confirms the body is over the limit.
        QVERIFY(platform::randomBytes(reinterpret_cast<std::uint8_t*>(noise.data()), size_t(noise.size())));
        const QByteArray big = QJsonDocument(heartbeat(sealFor(modulus, noise.toHex()))).toJson();
        QVERIFY(big.size() > 100000);
        // raw sends the JSON as given, with its own headers. The 413 is therefore the HTTP status,
        // given with no JSON reply, and the report confirms nothing was stored.
        auto r = server.raw("POST", kDiagnostics, big,
                            {{"Content-Type", "application/json"}, {"Authorization", token.toUtf8()}});
        QCOMPARE(r.httpStatus, 413);
        QVERIFY(report(QStringLiteral("diag@example.com")).startsWith("no uploads"));

        // Under the limit it goes through, though larger than other routes take.
        const QByteArray medium = noise.left(50000);
        // 50000 random bytes, sealed and Base64 encoded, make a body of roughly 67000 bytes, under
        // the 100000 limit.
        r = server.post(kDiagnostics, heartbeat(sealFor(modulus, medium)), token);
        QCOMPARE(r.code(), 0);
        // 81920 bytes (80 × 1024) sent to the login route, with no token, are refused with 413, so
        // that route's limit lies below 81920.
        r = server.raw("POST", QStringLiteral("/api/v1/auth/login"), QByteArray(80 * 1024, 'x'),
                       {{"Content-Type", "application/json"}});
        QCOMPARE(r.httpStatus, 413);
    }
};

// Runs the suite with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestServerPresence)
#include "tst_server_presence.moc"
