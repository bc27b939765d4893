#pragma once
// A scripted HTTPS peer for replies the reference server never gives
// (malformed, truncated, oversized, forged certificates), and for holding a
// reply back to test what happens while one is on the wire.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <functional>

class QSslServer;
class QSslSocket;

struct RecordedRequest {
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    bool hasHeader(const QByteArray& name) const { return headers.contains(name.toLower()); }
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

struct ScriptedReply {
    QByteArray body;
    bool flaggedEncrypted = false;
    int httpStatus = 200;
};

class TlsPeer : public QObject {
    Q_OBJECT
public:
    TlsPeer(const QSslCertificate& certificate, const QSslKey& key, QObject* parent = nullptr);
    ~TlsPeer() override;

    bool listen();
    QString url() const;

    // Replies are given in order; with none queued, `fallback` answers.
    void enqueue(const ScriptedReply& reply) { m_queue.append(reply); }
    void setFallback(std::function<ScriptedReply(const RecordedRequest&)> fallback)
    {
        m_fallback = std::move(fallback);
    }
    // While holding, requests are recorded but not answered until release().
    void setHolding(bool holding) { m_holding = holding; }
    void release();

    const QList<RecordedRequest>& requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    // Application bytes received over completed handshakes.
    qint64 bytesReceived() const { return m_bytesReceived; }
    int handshakes() const { return m_handshakes; }

private:
    struct Pending {
        QPointer<QSslSocket> socket;
        RecordedRequest request;
    };
    void onReadyRead(QSslSocket* socket);
    void answer(QSslSocket* socket, const RecordedRequest& request);

    QSslServer* m_server;
    QHash<QSslSocket*, QByteArray> m_buffers;
    QList<RecordedRequest> m_requests;
    QList<ScriptedReply> m_queue;
    QList<Pending> m_held;
    std::function<ScriptedReply(const RecordedRequest&)> m_fallback;
    bool m_holding = false;
    qint64 m_bytesReceived = 0;
    int m_handshakes = 0;
};

// Certificates made with the openssl tool in a directory of the test's own.
namespace testcerts {
struct Pair {
    QSslCertificate certificate;
    QSslKey key;
    bool isValid() const { return !certificate.isNull() && !key.isNull(); }
};
Pair load(const QString& certPath, const QString& keyPath);
// Self-signed for 127.0.0.1, or signed by `ca` when given.
Pair make(const QString& directory, const QString& name, const Pair* ca = nullptr, bool isCa = false);
// The reference server's certificate, the one the build pinned.
Pair pinnedServerPair();
} // namespace testcerts
