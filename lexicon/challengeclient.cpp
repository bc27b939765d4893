/*
 * Posts challenge answers to the verify endpoint and turns each reply into one answerChecked, and
 * finds proof-of-work answers by brute force. The three submit slots each build a one-field body
 * and share send, which adds the type and the pending word. solveAndSubmit runs the search on the
 * thread pool, then hops back to the application thread to call submitPowSolution.
 */
#include "lexicon/challengeclient.h"

#include "lexicon/remotedictclient.h"
#include "protocol/endpoints.h"
#include "protocol/jsonkeys.h"
#include "protocol/replies.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>

namespace {

bool hasLeadingZeroNibbles(QByteArrayView digest, int zeros)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(digest.constData());
    // Each byte holds two hex digits. So 5 zeros need bytes 0 and 1 to be zero, plus the high
    // nibble of byte 2.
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
    send(protocol::challenge::kPow, QJsonObject {{protocol::key::kSolution, solution}}, pendingWord);
}

void ChallengeClient::submitMathAnswer(int answer, const QString& pendingWord)
{
    send(protocol::challenge::kMath, QJsonObject {{protocol::key::kAnswer, answer}}, pendingWord);
}

void ChallengeClient::submitSliderPosition(int sliderX, const QString& pendingWord)
{
    send(protocol::challenge::kSlider, QJsonObject {{protocol::key::kSliderX, sliderX}}, pendingWord);
}

void ChallengeClient::send(const QString& type, QJsonObject body, const QString& pendingWord)
{
    if (!m_client) {
        emit answerChecked(type, pendingWord, false, QStringLiteral("no connection to the server"));
        return;
    }
    body.insert(protocol::key::kType, type);
    if (!pendingWord.isEmpty())
        body.insert(protocol::key::kPendingWord, pendingWord);
    QNetworkReply* reply = m_client->postJson(protocol::path::kChallengeVerify, body, true);
    connect(reply, &QNetworkReply::finished, this, [this, reply, type, pendingWord] {
        // deleteLater keeps the reply readable for the rest of this handler.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            emit answerChecked(type, pendingWord, false, reply->errorString());
            return;
        }
        // m_client is a QPointer. If the lookup client is gone by now, the body is empty and the
        // answer is reported as an unreadable reply.
        const QByteArray bytes = m_client ? m_client->replyBody(reply) : QByteArray();
        const QJsonObject root = QJsonDocument::fromJson(bytes).object();
        const QJsonValue code = root.value(protocol::key::kCode);
        const QString message = root.value(protocol::key::kMessage).toString();
        // Only a numeric code equal to the success code is accepted. A missing code, a string code
        // or a non-integral code yields a refusal.
        const bool accepted = code.isDouble() && code.toInt(-1) == protocol::code::kOk;
        emit answerChecked(type, pendingWord, accepted,
                           message.isEmpty() && !accepted ? QStringLiteral("unreadable reply") : message);
    });
}

void ChallengeClient::solveAndSubmit(const QString& nonce, int difficulty, const QString& pendingWord)
{
    // The guard is only read on the GUI thread, inside the queued call.
    QPointer<ChallengeClient> guard(this);
    (void)QtConcurrent::run([guard, nonce, difficulty, pendingWord] {
        const QString solution = solveProofOfWork(nonce, difficulty);
        // The worker thread does not call the slot itself. Queuing on the application object moves
        // the call to that object's thread, and the slot is then invoked directly there.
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
    // Difficulty 0 or below still asks for one zero digit. Difficulty 64 requires the whole digest
    // to be zero.
    const int zeros = std::clamp(difficulty, 1, 64);
    const QByteArray nonceBytes = nonce.toUtf8();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char text[24];
    qint64 i = 0;
    for (; i < ChallengeClient::kPowSearchLimit; ++i) {
        // The counter is hashed as decimal text with no separator. For nonce "ab" and i = 42, the
        // hashed bytes are "ab42".
        const int length = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(i));
        hash.reset();
        hash.addData(nonceBytes);
        hash.addData(QByteArrayView(text, length));
        if (hasLeadingZeroNibbles(hash.resultView(), zeros))
            return QString::fromLatin1(text, length);
    }
    return QString::number(ChallengeClient::kPowSearchLimit - 1);
}
