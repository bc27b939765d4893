#include "lexicon/challengeclient.h"

#include "lexicon/remotedictclient.h"
#include "protocol/endpoints.h"
#include "protocol/jsonkeys.h"
#include "protocol/replies.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QNetworkReply>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>

namespace {

bool hasLeadingZeroNibbles(QByteArrayView digest, int zeros)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(digest.constData());
    const int whole = zeros / 2;
    for (int i = 0; i < whole; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return zeros % 2 == 0 || (bytes[whole] >> 4) == 0;
}

} // namespace

ChallengeClient::ChallengeClient(RemoteDictClient* client, QObject* parent)
    : QObject(parent)
    , m_client(client)
{
}

void ChallengeClient::submitPowSolution(const QString& solution, const QString& pendingWord)
{
    if (!m_client)
        return;
    QJsonObject body;
    body.insert(protocol::key::kType, protocol::challenge::kPow);
    body.insert(protocol::key::kSolution, solution);
    if (!pendingWord.isEmpty())
        body.insert(protocol::key::kPendingWord, pendingWord);
    QNetworkReply* reply = m_client->postJson(protocol::path::kChallengeVerify, body, true);
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

void ChallengeClient::solveAndSubmit(const QString& nonce, int difficulty, const QString& pendingWord)
{
    // The guard is only read on the GUI thread, inside the queued call.
    QPointer<ChallengeClient> guard(this);
    (void)QtConcurrent::run([guard, nonce, difficulty, pendingWord] {
        const QString solution = solveProofOfWork(nonce, difficulty);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, solution, pendingWord] {
                if (guard)
                    QMetaObject::invokeMethod(guard.data(), "submitPowSolution", Qt::DirectConnection,
                                              Q_ARG(QString, solution), Q_ARG(QString, pendingWord));
            },
            Qt::QueuedConnection);
    });
}

QString solveProofOfWork(const QString& nonce, int difficulty)
{
    const int zeros = std::clamp(difficulty, 1, 64);
    const QByteArray nonceBytes = nonce.toUtf8();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char text[24];
    qint64 i = 0;
    for (; i < ChallengeClient::kPowSearchLimit; ++i) {
        const int length = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(i));
        hash.reset();
        hash.addData(nonceBytes);
        hash.addData(QByteArrayView(text, length));
        if (hasLeadingZeroNibbles(hash.resultView(), zeros))
            return QString::fromLatin1(text, length);
    }
    return QString::number(ChallengeClient::kPowSearchLimit - 1);
}
