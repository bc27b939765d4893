/*
 * Talks to the dictionary server over one pinned network manager, for lookups, challenge answers
 * and learning progress. sendRequest builds every request, optionally seals the body and caps the
 * reply size; replyBody undoes the sealing on the way back. lookup allows one request at a time
 * and keeps its callback until onLookupFinished maps the reply's code to an entry, a challenge
 * marker, an expired-login marker or the server's message.
 */
#include "lexicon/remotedictclient.h"

#include "core/takewordlog.h"
#include "lexicon/certificatepinning.h"
#include "protocol/endpoints.h"
#include "protocol/envelope.h"
#include "protocol/jsonkeys.h"
#include "protocol/replies.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

namespace key = protocol::key;
namespace replyCode = protocol::code;

namespace {

const char* const kOversizeProperty = "lumoOversize";

// Stops a reply that grows past the cap; the flag tells the finish handler
// that the abort was ours and the body is unreadable.
void capReplySize(QNetworkReply* reply)
{
    // Both the bytes received and the announced total are checked, so a reply announcing an
    // oversized length can be stopped early. The flag makes the abort happen only once, since
    // progress can be reported again.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > RemoteDictClient::kMaxReplyBytes || total > RemoteDictClient::kMaxReplyBytes) {
            if (!reply->property(kOversizeProperty).toBool()) {
                reply->setProperty(kOversizeProperty, true);
                reply->abort();
            }
        }
    });
}

bool isOversize(const QNetworkReply* reply)
{
    return reply->property(kOversizeProperty).toBool();
}

} // namespace

const QString RemoteDictClient::kMathChallenge = QStringLiteral("__MATH_CHALLENGE__");
const QString RemoteDictClient::kSliderChallenge = QStringLiteral("__SLIDER_CHALLENGE__");
const QString RemoteDictClient::kAuthExpired = QStringLiteral("__AUTH_EXPIRED__");
const QString RemoteDictClient::kPinMismatchMessage
    = QStringLiteral("SSL certificate fingerprint mismatch - possible MITM attack!");

RemoteDictClient::RemoteDictClient(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    // A mismatch reports kPinMismatchMessage through networkError before the abort, and the
    // aborted reply then finishes through the normal error path.
    lexicon::installCertificatePinning(m_network, lexicon::PinningVariant::lookup([this](QNetworkReply*) {
                                           emit networkError(kPinMismatchMessage);
                                       }));
}

void RemoteDictClient::setServerUrl(const QString& url)
{
    m_serverUrl = url;
    while (m_serverUrl.endsWith(QLatin1Char('/')))
        m_serverUrl.chop(1);
}

QNetworkReply* RemoteDictClient::sendRequest(const QString& path, const QByteArray& body, bool encrypt)
{
    QNetworkRequest request(QUrl(m_serverUrl + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", "Lumo10k/1.0");
    // The token is sent as the raw Authorization value; no scheme prefix is added here.
    if (!m_token.isEmpty())
        request.setRawHeader(protocol::header::kAuthorization, m_token.toUtf8());
    QSslConfiguration ssl = request.sslConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2OrLater);
    request.setSslConfiguration(ssl);
    request.setTransferTimeout(kTransferTimeoutMs);

    QByteArray payload = body;
    // Sealing needs a secret and a non-empty body. If sealing fails, the plain body goes out
    // without the encrypted header.
    if (encrypt && !m_apiSecret.isEmpty() && !body.isEmpty()) {
        const QByteArray sealed = protocol::sealEnvelope(m_apiSecret, body);
        if (!sealed.isEmpty()) {
            payload = sealed;
            request.setRawHeader(protocol::header::kEncrypted, protocol::header::kEncryptedFlag);
        }
    }
    // An empty payload means a GET; requestLearningProgress passes no body and so issues one.
    QNetworkReply* reply = payload.isEmpty() ? m_network->get(request) : m_network->post(request, payload);
    capReplySize(reply);
    return reply;
}

QNetworkReply* RemoteDictClient::postJson(const QString& path, const QJsonObject& body, bool encrypt)
{
    return sendRequest(path, QJsonDocument(body).toJson(QJsonDocument::Indented), encrypt);
}

QByteArray RemoteDictClient::replyBody(QNetworkReply* reply) const
{
    // An aborted oversize reply yields no body at all, so it parses as an object without a code.
    if (isOversize(reply))
        return QByteArray();
    const QByteArray raw = reply->readAll();
    // A body that does not open is read as it came, and then fails as JSON.
    if (reply->rawHeader(protocol::header::kEncrypted) == protocol::header::kEncryptedFlag)
        return protocol::openEnvelope(m_apiSecret, raw).value_or(raw);
    return raw;
}

void RemoteDictClient::lookup(const QString& word, ReplyCallback callback, double humanConf)
{
    // Only one lookup runs at a time. A second call is refused at once through its own callback
    // and leaves the first untouched.
    if (m_busy) {
        if (callback)
            callback(WordEntry(), QStringLiteral("Another request is in progress"));
        return;
    }
    const QString trimmed = word.trimmed();
    if (trimmed.isEmpty()) {
        if (callback)
            callback(WordEntry(), QStringLiteral("Empty word"));
        return;
    }
    m_busy = true;
    m_lookupCallback = std::move(callback);

    // The word is sent trimmed and lower-cased, and this form is what the reply handler logs.
    const QString sent = trimmed.toLower();
    QJsonObject body;
    body.insert(key::kWord, sent);
    body.insert(key::kHumanConf, humanConf);
    const QString path = m_useV2 ? protocol::path::kLookupV2 : protocol::path::kLookupV1;
    QNetworkReply* reply = postJson(path, body, true);
    connect(reply, &QNetworkReply::finished, this, [this, reply, sent] { onLookupFinished(reply, sent); });
}

void RemoteDictClient::finishLookup(const WordEntry& entry, const QString& status)
{
    // Taken out first: the callback may start the next lookup.
    ReplyCallback callback = std::move(m_lookupCallback);
    // A moved-from std::function is in an unspecified state, so the member is reset to empty
    // explicitly.
    m_lookupCallback = nullptr;
    if (callback)
        callback(entry, status);
}

void RemoteDictClient::onLookupFinished(QNetworkReply* reply, const QString& sentWord)
{
    reply->deleteLater();
    // Cleared before any branch below, so every outcome frees the client for the next lookup.
    m_busy = false;

    // An oversize abort is not treated as a network error. It falls through with an empty body and
    // code -1.
    if (reply->error() != QNetworkReply::NoError && !isOversize(reply)) {
        const QString error = reply->errorString();
        TakewordLog::write(QStringLiteral("lookup:net-err"), QStringLiteral("err=%1").arg(error));
        emit networkError(error);
        finishLookup(WordEntry(), error);
        return;
    }

    const QJsonObject root = QJsonDocument::fromJson(replyBody(reply)).object();
    const QJsonValue codeValue = root.value(key::kCode);
    // A missing or non-numeric code becomes -1 and is then compared with the known codes like any
    // other.
    const int code = codeValue.isDouble() ? codeValue.toInt(-1) : -1;
    const QJsonValue messageValue = root.value(key::kMessage);
    const QString message = messageValue.isString() ? messageValue.toString() : QStringLiteral("Unknown error");
    const bool hasData = root.contains(key::kData);
    TakewordLog::write(
        QStringLiteral("lookup:reply"),
        QStringLiteral("word=%1 code=%2 msg='%3' hasData=%4")
            .arg(sentWord, QString::number(code), message, hasData ? QStringLiteral("1") : QStringLiteral("0")));
    const QJsonObject data = root.value(key::kData).toObject();

    if (code == replyCode::kOk) {
        finishLookup(WordEntry::fromServerJson(data), QString());
        return;
    }
    // A math challenge may carry a proof-of-work task, whose difficulty defaults to 3. The pow
    // signal goes out before the math question, and the callback then gets kMathChallenge.
    if (code == replyCode::kMathChallenge) {
        const QJsonObject pow = data.value(key::kPow).toObject();
        if (!pow.isEmpty())
            emit powChallengeRequired(pow.value(key::kNonce).toString(), pow.value(key::kDifficulty).toInt(3));
        const QJsonObject challenge = data.value(key::kChallenge).toObject();
        emit mathChallengeRequired(challenge.value(key::kQuestion).toString());
        finishLookup(WordEntry(), kMathChallenge);
        return;
    }
    if (code == replyCode::kSliderChallenge) {
        const QJsonObject challenge = data.value(key::kChallenge).toObject();
        if (challenge.value(key::kType).toString() == protocol::challenge::kPow)
            emit powChallengeRequired(challenge.value(key::kNonce).toString(),
                                      challenge.value(key::kDifficulty).toInt(3));
        // A missing target falls back to 0 and a missing tolerance to 12. The pending word comes
        // from the data object, not from the challenge.
        emit sliderChallengeRequired(challenge.value(key::kTargetX).toInt(0),
                                     challenge.value(key::kTolerance).toInt(12),
                                     data.value(key::kPendingWord).toString());
        finishLookup(WordEntry(), kSliderChallenge);
        return;
    }
    // An expired login is recognised by its code or, failing that, by the message text
    // case-insensitively, whatever the code.
    if (code == replyCode::kInvalidToken
        || message.contains(protocol::message::kInvalidToken, Qt::CaseInsensitive)) {
        TakewordLog::write(QStringLiteral("lookup:auth-expired"),
                           QStringLiteral("code=%1 msg='%2'").arg(QString::number(code), message));
        emit authExpired();
        finishLookup(WordEntry(), kAuthExpired);
        return;
    }
    finishLookup(WordEntry(), message);
}

void RemoteDictClient::requestLearningProgress()
{
    // Without a token nothing is sent and no signal follows.
    if (m_token.isEmpty())
        return;
    QNetworkReply* reply = sendRequest(protocol::path::kLearningProgress, QByteArray(), false);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError)
            return;
        const QJsonDocument doc = QJsonDocument::fromJson(replyBody(reply));
        if (!doc.isObject())
            return;
        const QJsonObject root = doc.object();
        const QJsonValue code = root.value(key::kCode);
        // A transport error, non-object JSON or a non-success code each end silently without a
        // signal. Missing fields default to empty text and zero counts.
        if (!code.isDouble() || code.toInt(-1) != replyCode::kOk)
            return;
        const QJsonObject data = root.value(key::kData).toObject();
        emit learningProgressReceived(data.value(key::kFirstUseDate).toString(),
                                      data.value(key::kTotalLookups).toInt(0),
                                      data.value(key::kLearnedCount).toInt(0));
    });
}
