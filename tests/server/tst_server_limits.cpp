// Hostile and slow clients against a real lumo_server over real TLS: bodies
// and headers beyond the caps, clients that never finish a request, and one
// address that opens too many connections. Raw sockets, because a proper
// HTTP client would not send any of this.
#include "tests/server/bothengines.h"
#include "tests/server/lumoserverprocess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

using Options = LumoServerProcess::Options;

namespace {

const QString kPassword = QStringLiteral("secret123");

std::unique_ptr<QSslSocket> tlsConnect(quint16 port)
{
    auto socket = std::make_unique<QSslSocket>();
    // Our own test server; the pin is the business of the client suites.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    socket->waitForEncrypted(10000);
    return socket;
}

// The status of the first reply in `received`; 0 before a status line.
int statusOf(const QByteArray& received)
{
    static const QRegularExpression line(QStringLiteral("^HTTP/1\\.1 (\\d{3}) "));
    const QRegularExpressionMatch m = line.match(QString::fromLatin1(received.left(64)));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Reads until a whole reply head is in or the peer is gone.
QByteArray readReplyHead(QAbstractSocket& socket, int timeoutMs = 10000)
{
    QByteArray received;
    QElapsedTimer t;
    t.start();
    while (!received.contains("\r\n\r\n") && t.elapsed() < timeoutMs) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(200)
            && socket.state() != QAbstractSocket::ConnectedState)
            break;
        received += socket.readAll();
    }
    return received + socket.readAll();
}

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

QByteArray lookupHead(const QString& token)
{
    return "POST /v2/lookup HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: "
        + token.toLatin1() + "\r\n";
}

} // namespace

class TestServerLimits : public BothEnginesSuite {
    Q_OBJECT

private slots:
    // A sender that keeps streaming is answered and cut off long before it
    // is done, and the server never holds what it sent.
    void oversizedBodies_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("status");
        const QByteArray login = "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: application/json\r\n";
        QTest::newRow("chunked beyond the limit") << login + "Transfer-Encoding: chunked\r\n\r\n" << true << 413;
        QTest::newRow("declared length beyond the limit") << login + "Content-Length: 314572800\r\n\r\n"
                                                          << false << 413;
        QTest::newRow("gzip body") << login + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   << true << 415;
        QTest::newRow("gzip transfer coding") << login + "Transfer-Encoding: gzip, chunked\r\n\r\n" << true << 415;
    }

    void oversizedBodies()
    {
        QFETCH_GLOBAL(QString, db);
        if (!db.isEmpty())
            QSKIP("no store involved");
        QFETCH(QByteArray, head);
        QFETCH(bool, chunked);
        QFETCH(int, status);
        QVERIFY(startWith({}));
        const qint64 residentBefore = residentKiB(server.processId());
        QVERIFY(residentBefore > 0);

        const std::unique_ptr<QSslSocket> socket = tlsConnect(server.port());
        QVERIFY2(socket->isEncrypted(), qPrintable(socket->errorString()));
        socket->write(head);
        // Zeros compress well: as gzip they would inflate far beyond this.
        const QByteArray piece(64 * 1024, '\0');
        const QByteArray chunk = chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece;
        constexpr qint64 kWholeBody = 300LL * 1024 * 1024;
        qint64 sent = 0;
        QByteArray received;
        while (sent < kWholeBody && socket->state() == QAbstractSocket::ConnectedState) {
            socket->write(chunk);
            while (socket->bytesToWrite() > 0 && socket->state() == QAbstractSocket::ConnectedState)
                if (!socket->waitForBytesWritten(5000))
                    break;
            sent += piece.size();
            received += socket->readAll();
        }
        received += readReplyHead(*socket);
        QCOMPARE(statusOf(received), status);
        QVERIFY2(sent < kWholeBody / 4, qPrintable(QStringLiteral("%1 bytes sent before the cut").arg(sent)));
        QVERIFY(received.contains("\"code\":" + QByteArray::number(status)));
        const qint64 growth = residentKiB(server.processId()) - residentBefore;
        QVERIFY2(growth < 32 * 1024, qPrintable(QStringLiteral("resident memory grew by %1 KiB").arg(growth)));
    }

    void headerCaps_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        QByteArray many, some;
        for (int i = 0; i < 200; ++i)
            many += "X-Field-" + QByteArray::number(i) + ": 1\r\n";
        for (int i = 0; i < 40; ++i)
            some += "X-Field-" + QByteArray::number(i) + ": " + QByteArray(150, 'a') + "\r\n";
        QTest::newRow("one header of 20 KB") << "X-Filler: " + QByteArray(20 * 1024, 'a') + "\r\n" << 431;
        QTest::newRow("200 short headers") << many << 431;
        QTest::newRow("40 headers, 6 KB in all") << some << 200;
    }

    void headerCaps()
    {
        QFETCH_GLOBAL(QString, db);
        if (!db.isEmpty())
            QSKIP("no store involved");
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        QVERIFY(startWith({}));
        const std::unique_ptr<QSslSocket> socket = tlsConnect(server.port());
        QVERIFY2(socket->isEncrypted(), qPrintable(socket->errorString()));
        socket->write("GET /api/v1/auth/status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
        const QByteArray reply = readReplyHead(*socket);
        QCOMPARE(statusOf(reply), status);
        QVERIFY(server.isRunning());
    }

    // More clients that never finish a handshake or a header block than
    // there are worker threads, and a normal lookup is still answered while
    // they hold their connections.
    void slowClientsDoNotBlockLookups()
    {
        Options o;
        o.extraArgs = QStringList {QStringLiteral("--threads"), QStringLiteral("2"),
                                   QStringLiteral("--header-timeout"), QStringLiteral("60")};
        QVERIFY(startWith(o));
        const QString token = server.createUser(QStringLiteral("reader@example.com"), kPassword);
        QVERIFY2(!token.isEmpty(), qPrintable(server.errorString()));

        std::vector<std::unique_ptr<QTcpSocket>> silent;
        std::vector<std::unique_ptr<QSslSocket>> dribblers;
        for (int i = 0; i < 8; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            silent.back()->connectToHost(QStringLiteral("127.0.0.1"), server.port());
            QVERIFY(silent.back()->waitForConnected(5000));
            dribblers.push_back(tlsConnect(server.port()));
            QVERIFY2(dribblers.back()->isEncrypted(), qPrintable(dribblers.back()->errorString()));
            dribblers.back()->write(lookupHead(token));
            dribblers.back()->flush();
        }
        QElapsedTimer elapsed;
        elapsed.start();
        const auto r = server.post(QStringLiteral("/v2/lookup"),
                                   QJsonObject {{QStringLiteral("word"), QStringLiteral("went")}}, token);
        QVERIFY2(r.transportError.isEmpty(), qPrintable(r.transportError));
        QCOMPARE(r.data().value(QStringLiteral("word")).toString(), QStringLiteral("go"));
        QVERIFY(elapsed.elapsed() < 60000);
        // The slow clients were still being waited for, not dropped to make room.
        for (const auto& d : dribblers) {
            d->write("X-Slow: 1\r\n");
            QVERIFY(d->waitForBytesWritten(5000));
            QCOMPARE(d->state(), QAbstractSocket::ConnectedState);
        }
        for (const auto& s : silent)
            QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
    }

    // Each kind of slow client is cut at its deadline (1 s here; the
    // bound below is only a guard against waiting forever).
    void slowClientsAreCut_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("silent before the handshake") << QStringLiteral("tcp");
        QTest::newRow("silent after the handshake") << QStringLiteral("tls");
        QTest::newRow("dribbling header lines") << QStringLiteral("dribble");
        QTest::newRow("idle after a request") << QStringLiteral("keepalive");
    }

    void slowClientsAreCut()
    {
        QFETCH_GLOBAL(QString, db);
        if (!db.isEmpty())
            QSKIP("no store involved");
        QFETCH(QString, kind);
        Options o;
        o.extraArgs = QStringList {QStringLiteral("--header-timeout"), QStringLiteral("1"),
                                   QStringLiteral("--idle-timeout"), QStringLiteral("1")};
        QVERIFY(startWith(o));
        std::unique_ptr<QAbstractSocket> socket;
        if (kind == QLatin1String("tcp")) {
            socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
            QVERIFY(socket->waitForConnected(5000));
        } else {
            std::unique_ptr<QSslSocket> tls = tlsConnect(server.port());
            QVERIFY2(tls->isEncrypted(), qPrintable(tls->errorString()));
            if (kind == QLatin1String("keepalive")) {
                tls->write("GET /api/v1/auth/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                QCOMPARE(statusOf(readReplyHead(*tls)), 200);
            } else if (kind == QLatin1String("dribble")) {
                tls->write("GET /api/v1/auth/status HTTP/1.1\r\n");
            }
            socket = std::move(tls);
        }
        QElapsedTimer elapsed;
        elapsed.start();
        while (socket->state() == QAbstractSocket::ConnectedState && elapsed.elapsed() < 20000) {
            if (kind == QLatin1String("dribble")) {
                socket->write("X-Slow: 1\r\n");
                socket->waitForBytesWritten(1000);
            }
            socket->waitForReadyRead(300);
            socket->readAll();
        }
        QVERIFY2(socket->state() != QAbstractSocket::ConnectedState,
                 "the server still holds the connection after 20 s");
    }

    void connectionsPerAddress()
    {
        QFETCH_GLOBAL(QString, db);
        if (!db.isEmpty())
            QSKIP("no store involved");
        Options o;
        o.extraArgs = QStringList {QStringLiteral("--connections-per-address"), QStringLiteral("3")};
        QVERIFY(startWith(o));
        std::vector<std::unique_ptr<QSslSocket>> held;
        // Connections of the start-up requests may still be closing. (Plain
        // loops: a QTRY macro evaluates its expression once more at the end,
        // which would open one connection too many.)
        QDeadlineTimer deadline(10000);
        while (held.size() < 3 && !deadline.hasExpired()) {
            std::unique_ptr<QSslSocket> socket = tlsConnect(server.port());
            if (socket->isEncrypted())
                held.push_back(std::move(socket));
            else
                QTest::qWait(50);
        }
        QCOMPARE(held.size(), size_t(3));
        const std::unique_ptr<QSslSocket> refused = tlsConnect(server.port());
        QVERIFY(!refused->isEncrypted());

        held.front()->disconnectFromHost();
        held.erase(held.begin());
        // The slot frees when the server reads the close, at the latest when
        // the idle connection's header deadline passes.
        std::unique_ptr<QSslSocket> again;
        deadline.setRemainingTime(30000);
        while (!deadline.hasExpired()) {
            again = tlsConnect(server.port());
            if (again->isEncrypted())
                break;
            QTest::qWait(50);
        }
        QVERIFY(again->isEncrypted());
        again->write("GET /api/v1/auth/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QCOMPARE(statusOf(readReplyHead(*again)), 200);
    }
};

QTEST_MAIN(TestServerLimits)
#include "tst_server_limits.moc"
