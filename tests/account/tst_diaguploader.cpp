// The diagnostics heartbeat and the presence notice against a real
// lumo_server over pinned TLS: what the operator reads is what the client
// sealed, the log offset moves only on the server's confirmation, and the
// concurrent-login question really ends (or keeps) the other session.
#include "account/diaguploader.h"
#include "account/presence.h"
#include "core/takewordlog.h"
#include "platform/crypto.h"
#include "tests/server/lumoserverprocess.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using account::DiagUploader;
using account::PresenceNotice;

namespace {

const QString kPassword = QStringLiteral("secret123");
const QString kEmail = QStringLiteral("reader@example.com");

std::string pinnedDiagnosticsKeyPem()
{
    QFile f(LumoServerProcess::pinnedCertDir() + QStringLiteral("/diag_key.pem"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Requests the uploader has in flight (replies are its manager's children).
int requestsInFlight(const DiagUploader& uploader)
{
    int running = 0;
    for (const QNetworkReply* reply : uploader.network()->findChildren<QNetworkReply*>())
        running += reply->isFinished() ? 0 : 1;
    return running;
}

// Starts the round with a fresh log: everything earlier counts as sent.
QByteArray freshLogSlice(const QString& detail)
{
    TakewordLog::markSent();
    TakewordLog::write(QStringLiteral("capture"), detail);
    TakewordLog::write(QStringLiteral("ocr"), detail + QStringLiteral(" 第二行"));
    return TakewordLog::unsentTail();
}

// Answers the next question box with the button of that text; records what
// the box showed.
struct QuestionAnswerer {
    QString title, text;
    QTimer timer;

    explicit QuestionAnswerer(const QString& button)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            text = box->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == button)
                    b->click();
            timer.stop();
        });
        timer.start();
    }
};

} // namespace

class TestDiagUploader : public QObject {
    Q_OBJECT

private:
    LumoServerProcess server;
    QString token;

    QByteArray report()
    {
        int exitCode = -1;
        const QByteArray out
            = server.command({QStringLiteral("diagnostics"), kEmail, QStringLiteral("5")}, &exitCode);
        return exitCode == 0 ? out : QByteArray("command failed");
    }

    void startUploader(DiagUploader& uploader, const QString& url, const QString& withToken)
    {
        uploader.start(url, QString(), [withToken] { return withToken; });
    }

private slots:
    void init()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        token = server.createUser(kEmail, kPassword);
        QVERIFY2(!token.isEmpty(), qPrintable(server.errorString()));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qWarning().noquote() << "server log:\n" << server.log();
        server.stop();
    }

    // The blob opens with the server's private key to exactly the slice:
    // "M1", one 256-byte RSA block holding a 32-byte key, then the sealed
    // qCompress stream.
    void blobLayout()
    {
        const QByteArray slice = QByteArray("[capture] hover word=example\n").repeated(50);
        QByteArray blob;
        QCOMPARE(account::sealLogSlice(slice, account::builtInDiagnosticsKey(),
                                       account::SealPrimitives::platformDefault(), &blob),
                 account::SealOutcome::Sealed);
        QVERIFY(blob.startsWith("M1"));
        QVERIFY(blob.size() >= 2 + 256 + 28);
        platform::Bytes key, compressed;
        QVERIFY(platform::rsaOaepSha256Decrypt(
            pinnedDiagnosticsKeyPem(), reinterpret_cast<const std::uint8_t*>(blob.constData()) + 2, 256, key));
        QCOMPARE(key.size(), size_t(32));
        QVERIFY(platform::aesGcmOpen(key, reinterpret_cast<const std::uint8_t*>(blob.constData()) + 258,
                                     size_t(blob.size() - 258), compressed));
        QCOMPARE(qUncompress(compressed.data(), qsizetype(compressed.size())), slice);

        QByteArray none;
        QCOMPARE(account::sealLogSlice(QByteArray(), account::builtInDiagnosticsKey(),
                                       account::SealPrimitives::platformDefault(), &none),
                 account::SealOutcome::NothingToSeal);
        QVERIFY(none.isEmpty());
    }

    // The operator's command prints the slice the client sent; the offset
    // moves once the server has confirmed.
    void uploadRoundTrip()
    {
        DiagUploader uploader;
        startUploader(uploader, server.baseUrl(), token);
        const QByteArray slice = freshLogSlice(QStringLiteral("round trip 往返"));
        QSignalSpy finished(&uploader, &DiagUploader::uploadFinished);
        uploader.onTick();
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.first().at(0).toBool(), true);
        QCOMPARE(finished.first().at(1).toBool(), true);
        QVERIFY(TakewordLog::unsentTail().isEmpty());

        const QByteArray out = report();
        QVERIFY2(out.startsWith("=== upload"), out.constData());
        QCOMPARE(out.mid(out.indexOf('\n') + 1), slice);

        // Nothing new: a bare heartbeat, nothing stored, the offset stays.
        finished.clear();
        uploader.onTick();
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.first().at(1).toBool(), false);
        QCOMPARE(report().count("=== upload"), 1);
    }

    // Without the server's confirmation the same slice goes out next time.
    void offsetStaysWithoutConfirmation_data()
    {
        QTest::addColumn<bool>("serverDown");
        QTest::newRow("transport error") << true;
        QTest::newRow("session refused") << false;
    }

    void offsetStaysWithoutConfirmation()
    {
        QFETCH(bool, serverDown);
        DiagUploader uploader;
        const QString url = server.baseUrl();
        if (serverDown)
            server.stop();
        startUploader(uploader, url, serverDown ? token : QStringLiteral("f").repeated(64));
        const QByteArray slice = freshLogSlice(QStringLiteral("unconfirmed"));
        QSignalSpy finished(&uploader, &DiagUploader::uploadFinished);
        uploader.onTick();
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(1).toBool(), true);
        QCOMPARE(TakewordLog::unsentTail(), slice);
    }

    // Signed out, a failed random draw or a failed key wrap: no request at
    // all, and the offset stays.
    void roundsThatSendNothing_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("warning");
        QTest::newRow("signed out") << "token" << QString();
        QTest::newRow("random draw fails") << "random" << QStringLiteral("DiagUploader: BCryptGenRandom 失败");
        QTest::newRow("wrap fails") << "wrap" << QStringLiteral("DiagUploader: RSA-OAEP 公钥加密失败");
        QTest::newRow("no usable server key") << "key" << QStringLiteral("DiagUploader: RSA-OAEP 公钥加密失败");
    }

    void roundsThatSendNothing()
    {
        QFETCH(QString, fault);
        QFETCH(QString, warning);
        DiagUploader uploader;
        startUploader(uploader, server.baseUrl(), fault == QLatin1String("token") ? QString() : token);
        account::SealPrimitives primitives = account::SealPrimitives::platformDefault();
        if (fault == QLatin1String("random"))
            primitives.random = [](std::uint8_t*, std::size_t) { return false; };
        if (fault == QLatin1String("wrap"))
            primitives.wrap = [](const QByteArray&, const QByteArray&, QByteArray*) { return false; };
        uploader.setSealPrimitives(primitives);
        if (fault == QLatin1String("key"))
            uploader.setServerPublicKey("00");
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));

        const QByteArray slice = freshLogSlice(QStringLiteral("never sent"));
        uploader.onTick();
        QCOMPARE(requestsInFlight(uploader), 0);
        QCOMPARE(TakewordLog::unsentTail(), slice);
    }

    // A failed seal still sends the heartbeat, without the log; the offset
    // stays and nothing is stored.
    void sealFailureSendsHeartbeatOnly()
    {
        DiagUploader uploader;
        startUploader(uploader, server.baseUrl(), token);
        account::SealPrimitives primitives = account::SealPrimitives::platformDefault();
        primitives.seal = [](const QByteArray&, const QByteArray&, QByteArray*) { return false; };
        uploader.setSealPrimitives(primitives);
        const QByteArray slice = freshLogSlice(QStringLiteral("seal fails"));
        QSignalSpy finished(&uploader, &DiagUploader::uploadFinished);
        uploader.onTick();
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.first().at(0).toBool(), true);
        QCOMPARE(finished.first().at(1).toBool(), false);
        QCOMPARE(TakewordLog::unsentTail(), slice);
        QVERIFY(report().startsWith("no uploads"));
    }

    // This program and a second client of the same account: the question
    // names the other device; forcing it off ends its session, keeping both
    // leaves it; either way no presence request follows in this run.
    void concurrentLogin_data()
    {
        QTest::addColumn<QString>("otherType");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("expectedText");
        QTest::newRow("phone, forced off") << "mobile" << QStringLiteral("强制下线")
                                           << QStringLiteral("你的手机端也在同时登录。\n是否强制下线手机端？");
        QTest::newRow("desktop, forced off")
            << "" << QStringLiteral("强制下线") << QStringLiteral("你的桌面端也在同时登录。\n是否强制下线桌面端？");
        QTest::newRow("phone, both kept") << "mobile" << QStringLiteral("共存")
                                          << QStringLiteral("你的手机端也在同时登录。\n是否强制下线手机端？");
    }

    void concurrentLogin()
    {
        QFETCH(QString, otherType);
        QFETCH(QString, button);
        QFETCH(QString, expectedText);
        const QString other = server.login(kEmail, kPassword, otherType);
        QVERIFY2(!other.isEmpty(), qPrintable(server.errorString()));

        QWidget window;
        DiagUploader uploader;
        const QString mine = token;
        startUploader(uploader, server.baseUrl(), mine);
        PresenceNotice notice(&window, server.baseUrl(), [mine] { return mine; });
        connect(&uploader, &DiagUploader::onlineTipReceived, &notice, &PresenceNotice::onOnlineTipReceived);
        QSignalSpy tips(&uploader, &DiagUploader::onlineTipReceived);
        QSignalSpy kicked(&notice, &PresenceNotice::kickFinished);
        QuestionAnswerer answerer(button);

        uploader.pollOnline();
        QTRY_COMPARE_WITH_TIMEOUT(tips.count(), 1, 15000);
        QCOMPARE(answerer.title, QStringLiteral("同时登录提醒"));
        QCOMPARE(answerer.text, expectedText);
        const bool forced = button == QStringLiteral("强制下线");
        if (forced) {
            QVERIFY(kicked.wait(15000));
            const auto r = server.get(QStringLiteral("/api/v1/auth/status"), other);
            QCOMPARE(r.code(), 401);
            QCOMPARE(r.message(), QStringLiteral("invalid token"));
        } else {
            QCOMPARE(kicked.count(), 0);
            QCOMPARE(server.get(QStringLiteral("/api/v1/auth/status"), other).code(), 0);
        }
        QCOMPARE(server.get(QStringLiteral("/api/v1/auth/status"), mine).code(), 0);

        QVERIFY(uploader.tipShown());
        uploader.pollOnline();
        QCOMPARE(requestsInFlight(uploader), 0);
    }
};

QTEST_MAIN(TestDiagUploader)
#include "tst_diaguploader.moc"
