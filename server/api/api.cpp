/*
 * Serves the JSON endpoints behind a table of routes, each naming a method, a path, a handler and
 * an optional body limit. respond() runs every request through the same steps: the size check,
 * opening a sealed body on lookup routes, parsing the JSON object, calling the handler, then
 * sealing the reply when the route and config call for it. A session is found by the SHA-256 of
 * its bearer token; expired sessions are purged at most hourly, and last-seen writes are spaced a
 * minute apart. A lookup turns an inflected form into its base word, caches the built entry for
 * ten minutes and tallies the lookup. lookupInMemory() answers only when nothing must be read from
 * or written to the store first, and otherwise returns nullopt.
 */
#include "server/api/api.h"
#include "server/api/messages.h"

#include "protocol/endpoints.h"
#include "protocol/envelope.h"
#include "protocol/inputrules.h"
#include "protocol/jsonkeys.h"
#include "protocol/lookupentry.h"
#include "protocol/presence.h"
#include "protocol/replies.h"
#include "server/api/diagnostics.h"
#include "server/api/fields.h"
#include "server/api/update.h"
#include "server/roots/wordroots.h"
#include "server/servercrypto.h"
#include "server/store/store.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>

namespace server {
namespace jsonKey = protocol::key;
namespace replyCode = protocol::code;

namespace {

// Applies to the trimmed word before it is lowercased; longer words are refused with kWordTooLong.
constexpr int kMaxWordLength = 64;
// Spacing of session purges; lookupInMemory() also declines once this much time has passed since
// the last purge, so that sessionUser() gets to run it.
constexpr qint64 kHourMs = 3600 * 1000;
// Password hashing: two derivations at a time and a few waiting; beyond
// that a route answers "busy" at once.
constexpr int kHashThreads = 2;
constexpr int kHashQueue = 4;
// A token's last-seen time is written at most once per minute: a token touched at 0 s skips the
// write at 30 s and writes again at 60 s.
constexpr qint64 kTouchSpacingMs = 60 * 1000;
// A built entry is reused for ten minutes, then built again, so changes in the store show within
// that time.
constexpr qint64 kEntryLifeMs = 10 * 60 * 1000;

// The session token of a request, with or without the "Bearer " prefix.
QString requestToken(const ApiRequest& r)
{
    // Header names are stored in lower case, so the name is lowered before the lookup; a missing
    // header yields an empty token, which fails the shape check in sessionUser().
    QString token = r.headers.value(QString::fromLatin1(protocol::header::kAuthorization).toLower()).trimmed();
    // "Bearer " is 7 characters, so mid(7) drops exactly the prefix; "bearer " is accepted too.
    if (token.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive))
        token = token.mid(7).trimmed();
    return token;
}

// Joins the names of the one-letter kinds found in `kinds`, in the table's order rather than the
// input's: "dp" lists the name for 'p' before the one for 'd'. Unknown letters are ignored, and
// empty input gives an empty string.
QString inflectionName(const QString& kinds)
{
    static const QList<QPair<QChar, QString>> names = {
        {QLatin1Char('p'), QStringLiteral("过去式")},   {QLatin1Char('d'), QStringLiteral("过去分词")},
        {QLatin1Char('i'), QStringLiteral("现在分词")}, {QLatin1Char('3'), QStringLiteral("第三人称单数")},
        {QLatin1Char('s'), QStringLiteral("复数")},     {QLatin1Char('r'), QStringLiteral("比较级")},
        {QLatin1Char('t'), QStringLiteral("最高级")},
    };
    QStringList out;
    for (const auto& n : names)
        if (kinds.contains(n.first))
            out << n.second;
    return out.join(QStringLiteral("、"));
}

} // namespace

// Every reply has the same three keys; success carries kOk and defaults the message to "ok".
QJsonObject ok(const QJsonObject& data, const QString& message)
{
    return QJsonObject {{jsonKey::kCode, replyCode::kOk}, {jsonKey::kMessage, message}, {jsonKey::kData, data}};
}

QJsonObject fail(int code, const QString& message, const QJsonObject& data)
{
    return QJsonObject {{jsonKey::kCode, code}, {jsonKey::kMessage, message}, {jsonKey::kData, data}};
}

// A compact JSON failure body, for replies built before any handler runs, such as the 413.
QByteArray Api::errorBody(int code, const QString& message)
{
    return QJsonDocument(fail(code, message)).toJson(QJsonDocument::Compact);
}

// Routes are matched against this table by method and path; the diagnostics route takes its own
// body limit from the config instead of the default.
Api::Api(const ServerConfig& config, Store& store)
    : m_config(config)
    , m_store(store)
    , m_mailer(config)
    , m_policy(config)
    , m_tally(store)
    , m_hashPool(kHashThreads, kHashQueue)
{
    namespace path = protocol::path;
    const QString post = QStringLiteral("POST");
    const QString get = QStringLiteral("GET");
    m_routes = {
        {post, path::kLookupV2, true, &Api::lookup},
        {post, path::kLookupV1, true, &Api::lookup},
        {get, path::kLearningProgress, true, &Api::learningProgress},
        {post, path::kChallengeVerify, true, &Api::challengeVerify},
        {get, path::kAuthStatus, false, &Api::authStatus},
        {post, path::kAuthLogout, false, &Api::authLogout},
        {post, path::kAuthLogin, false, &Api::authLogin},
        {post, path::kSendResetCode, false, &Api::sendResetCode},
        {post, path::kRecover, false, &Api::recover},
        {post, path::kRegisterCode, false, &Api::registerCode},
        {post, path::kRegister, false, &Api::registerAccount},
        {post, path::kAuthOnline, false, &Api::authOnline},
        {post, path::kAuthKick, false, &Api::authKick},
        {post, path::kDiagnostics, false, &Api::diagnostics, m_config.diagMaxBytes},
    };
    m_routes += updateRoutes(m_config);
    m_diagPrivateKey = server::readDiagnosticsKey(m_config.diagnosticsKeyPath());
    // lumo_server makes it before serving; this also serves an Api on new data.
    QString error;
    m_codeSecret = servercrypto::loadOrCreateSecret(m_config.codeSecretPath(), servercrypto::kSecretBytes, &error);
    // The dummy hash is made with the configured iteration count, so checking a password against
    // it costs as much as checking against a real account.
    m_dummyHash = servercrypto::hashPassword(servercrypto::newToken(), m_config.pbkdf2Iterations);
    const qint64 now = nowMs();
    // The purge time is recorded here, so sessionUser()'s hourly check counts from construction.
    m_store.purgeExpiredSessions(now);
    m_lastSessionPurge.storeRelaxed(now);
}

// A route's limit of 0 never lowers the result. With a default of 64 KiB and a diagnostics limit
// of 1 MiB, the answer is 1 MiB.
int Api::largestBodyBytes() const
{
    int largest = m_config.maxBodyBytes;
    for (const Route& route : m_routes)
        largest = qMax(largest, route.maxBodyBytes);
    return largest;
}

ApiReply Api::handle(const Route& route, const ApiRequest& request)
{
    // respond() returns nullopt only when inMemoryOnly is true, so this dereference always has a
    // value.
    return *respond(route, request, false);
}

std::optional<ApiReply> Api::handleWithoutWaiting(const Route& route, const ApiRequest& request)
{
    // Only the two lookup paths can be answered from memory; any other route goes straight to
    // handle().
    if (route.path != protocol::path::kLookupV2 && route.path != protocol::path::kLookupV1)
        return std::nullopt;
    return respond(route, request, true);
}

std::optional<ApiReply> Api::respond(const Route& route, const ApiRequest& request, bool inMemoryOnly)
{
    ApiReply reply;
    // The route's own limit applies when it is positive, otherwise the configured default. The
    // check runs before the raw handler, so raw routes are bounded too.
    if (request.body.size() > (route.maxBodyBytes > 0 ? route.maxBodyBytes : m_config.maxBodyBytes)) {
        reply.httpStatus = 413;
        reply.body = errorBody(413, message::kBodyTooLarge);
        return reply;
    }
    // Raw handlers get the body as it arrived, with no envelope opening or JSON parsing.
    if (route.rawHandler)
        return route.rawHandler(*this, request);
    QByteArray body = request.body;
    bool sealed = false;
    const QString encryptedHeader = QString::fromLatin1(protocol::header::kEncrypted).toLower();
    // A sealed body is refused on a route that is not lookup-side, and also when it fails to open.
    if (request.headers.value(encryptedHeader) == QLatin1String(protocol::header::kEncryptedFlag)
        && !body.isEmpty()) {
        const std::optional<QByteArray> opened = protocol::openEnvelope(m_config.apiSecret, body);
        if (!route.lookupSide || !opened) {
            reply.body = errorBody(replyCode::kBadRequest, message::kCannotOpenBody);
            return reply;
        }
        body = *opened;
        sealed = true;
    } else if (route.lookupSide && m_config.envelopeRequired && !m_config.apiSecret.isEmpty()
               && route.method == QLatin1String("POST")) {
        reply.body = errorBody(replyCode::kBadRequest, message::kEncryptedBodyRequired);
        return reply;
    }

    QJsonObject json;
    // Only POST bodies are parsed; an empty or whitespace body gives an empty object, and a JSON
    // array or scalar is refused.
    if (route.method == QLatin1String("POST") && !body.trimmed().isEmpty()) {
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) {
            reply.body = errorBody(replyCode::kBadRequest,
                                   message::kBodyNotObject);
            return reply;
        }
        json = doc.object();
    }
    QJsonObject out;
    if (inMemoryOnly) {
        std::optional<QJsonObject> quick = lookupInMemory(request, json);
        // nullopt travels back to handleWithoutWaiting(), whose caller must then use handle().
        if (!quick)
            return std::nullopt;
        out = *quick;
    } else {
        out = route.handler(*this, request, json);
    }
    reply.body = QJsonDocument(out).toJson(QJsonDocument::Compact);
    // The reply is sealed when the request came sealed, or for a GET when envelopes are required.
    // If sealing yields nothing, the plain body goes out with encrypted left false.
    const bool sealReply = route.lookupSide && !m_config.apiSecret.isEmpty()
        && (sealed || (m_config.envelopeRequired && route.method == QLatin1String("GET")));
    if (sealReply) {
        const QByteArray s = protocol::sealEnvelope(m_config.apiSecret, reply.body);
        if (!s.isEmpty()) {
            reply.body = s;
            reply.encrypted = true;
        }
    }
    return reply;
}

// Returns 0 for a malformed token and otherwise the store's answer, which callers treat as no
// session whenever it is 0 or less.
qint64 Api::sessionUser(const ApiRequest& r)
{
    const QString token = requestToken(r);
    // Only 64 lowercase hex characters pass, and only their SHA-256 is sent to the store.
    static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{64}$"));
    if (!shape.match(token).hasMatch())
        return 0;
    const QString tokenHash = servercrypto::sha256Hex(token.toLatin1());
    const qint64 now = nowMs();
    // Expired sessions went at start; then at most hourly, by whichever
    // request wins the swap.
    const qint64 lastPurge = m_lastSessionPurge.loadRelaxed();
    // Concurrent requests all read the same lastPurge; only one wins the compare-and-swap, so the
    // purge runs once per hour.
    if (now - lastPurge >= kHourMs && m_lastSessionPurge.testAndSetRelaxed(lastPurge, now))
        m_store.purgeExpiredSessions(now);
    const qint64 user = m_store.sessionUser(tokenHash, now);
    if (user <= 0)
        return user;
    // Last-seen is kept to the minute: a write per lookup would cost more
    // than presence is worth.
    QMutexLocker lock(&m_touchMutex);
    const qint64 last = m_lastTouch.value(tokenHash, 0);
    if (now - last >= kTouchSpacingMs) {
        // Past 100000 tokens the map is emptied, and each session's next request writes its
        // last-seen time again.
        if (m_lastTouch.size() > 100000)
            m_lastTouch.clear();
        m_lastTouch.insert(tokenHash, now);
        // The mutex is released before the store write, so other requests do not wait on the store
        // through it.
        lock.unlock();
        m_store.touchSession(tokenHash, user, QString(), now);
    }
    return user;
}

QString Api::sessionTokenHash(const ApiRequest& r) const
{
    const QString token = requestToken(r);
    return token.isEmpty() ? QString() : servercrypto::sha256Hex(token.toLatin1());
}

// The cache is checked under the mutex, but the entry is built outside it so slow store reads
// block no one. Two threads may then build the same key, and the later insert wins. Empty entries
// are cached too, so a missing word is not queried again for ten minutes.
QJsonObject Api::entryJson(const QString& key, QString* headKey)
{
    constexpr int kCachedEntries = 20000;
    const qint64 now = nowMs();
    {
        QMutexLocker lock(&m_entryMutex);
        const auto cached = m_entries.constFind(key);
        if (cached != m_entries.cend() && now - cached->builtAt < kEntryLifeMs) {
            *headKey = cached->headKey;
            return cached->entry;
        }
    }
    const QJsonObject entry = buildEntryJson(key, headKey);
    QMutexLocker lock(&m_entryMutex);
    // At 20000 entries the whole cache is dropped rather than evicting one entry at a time.
    if (m_entries.size() >= kCachedEntries)
        m_entries.clear();
    m_entries.insert(key, {entry, *headKey, now});
    return entry;
}

QJsonObject Api::buildEntryJson(const QString& key, QString* headKey)
{
    const std::optional<WordRecord> own = m_store.word(key);
    // An inflected form resolves to its base unless the form is a word in
    // its own right: with a frequency rank and a meaning of its own
    // ("found", "better" stay; "went", "studies" become "go", "study").
    std::optional<WordRecord> base;
    QString kinds;
    const QList<InflectionLink> links = m_store.inflectionsOf(key);
    int bestRank = 0;
    bool bestPrimary = false;
    // Self-links and bases missing from the store are skipped. A primary link beats a non-primary
    // one, then the lower rank wins, with rank 0 counted as INT_MAX. For links to A (primary, rank
    // 500) and B (not primary, rank 10), A wins; for two primary links ranked 300 and 50, the one
    // ranked 50 wins.
    for (const InflectionLink& l : links) {
        if (l.baseKey == key)
            continue;
        const std::optional<WordRecord> b = m_store.word(l.baseKey);
        if (!b)
            continue;
        const int rank = b->frequency > 0 ? b->frequency : INT_MAX;
        const bool better = !base || (l.primary && !bestPrimary) || (l.primary == bestPrimary && rank < bestRank);
        if (better) {
            base = b;
            kinds = l.kinds;
            bestRank = rank;
            bestPrimary = l.primary;
        }
    }
    const WordRecord* shown = nullptr;
    QString baseWord, inflectType;
    // The base is shown when the form itself is missing, reference-only or unranked. Otherwise the
    // form is shown, naming its base and inflection kinds when it has one.
    if (base && (!own || own->refOnly || own->frequency == 0)) {
        shown = &*base;
    } else if (own) {
        shown = &*own;
        if (base) {
            baseWord = base->word;
            inflectType = inflectionName(kinds);
        }
    }
    // With neither a form nor a base, the entry is empty and *headKey is left unchanged.
    if (!shown)
        return QJsonObject();
    *headKey = shown->key;
    protocol::LookupEntry entry;
    entry.word = shown->word;
    entry.phonetic = shown->phonetic;
    entry.meaning = shown->meaning;
    entry.frequency = shown->frequency;
    entry.exams = shown->exams;
    entry.baseWord = baseWord;
    entry.inflectType = inflectType;
    // Etymology lines are added only when word parts are configured.
    if (m_config.wordParts) {
        const QList<server::RootLine> lines
            = server::explainRoots(shown->key, *m_config.wordParts, server::storeHeadwords(m_store));
        for (const server::RootLine& l : lines)
            entry.etymology.append({l.label, l.text});
    }
    return protocol::lookupEntryToJson(entry);
}

namespace {

// The word's key and the optional "human_conf" (-1 when absent) of a lookup
// body; false with the reply to send when one of them is refused.
bool lookupFields(const QJsonObject& body, QString* key, double* humanConf, QJsonObject* error)
{
    QString word;
    if (!textFields(body, {{jsonKey::kWord, &word}}, error))
        return false;
    word = word.trimmed();
    if (word.isEmpty()) {
        *error = fail(replyCode::kBadRequest, message::kEmptyWord);
        return false;
    }
    if (word.size() > kMaxWordLength) {
        *error = fail(replyCode::kBadRequest, message::kWordTooLong);
        return false;
    }
    if (body.contains(jsonKey::kHumanConf)) {
        const QJsonValue v = body.value(jsonKey::kHumanConf);
        if (!v.isDouble()) {
            *error
                = fail(replyCode::kBadRequest, message::kFieldNotNumber.arg(QLatin1String("human_conf")));
            return false;
        }
        *humanConf = qBound(0.0, v.toDouble(), 1.0);
    }
    *key = word.toLower();
    return true;
}

} // namespace

// A lookup answered from what is in memory: a known session that needs no
// presence write, challenges off (no counter to write first) and a built
// entry; nullopt whenever lookup() would have to wait on the store.
std::optional<QJsonObject> Api::lookupInMemory(const ApiRequest& r, const QJsonObject& body)
{
    if (m_config.challengeMode != QLatin1String("off"))
        return std::nullopt;
    const qint64 now = nowMs();
    // Once the hour is up, sessionUser() would purge, so the request is left to lookup().
    if (now - m_lastSessionPurge.loadRelaxed() >= kHourMs)
        return std::nullopt;
    const QString tokenHash = sessionTokenHash(r);
    if (tokenHash.isEmpty())
        return std::nullopt;
    const qint64 user = m_store.cachedSessionUser(tokenHash, now);
    if (user <= 0)
        return std::nullopt;
    {
        QMutexLocker lock(&m_touchMutex);
        // A touch that is due means a store write, so the request is left to lookup().
        if (now - m_lastTouch.value(tokenHash, 0) >= kTouchSpacingMs)
            return std::nullopt;
    }
    QString key;
    double humanConf = -1.0;
    QJsonObject error;
    if (!lookupFields(body, &key, &humanConf, &error))
        return error;
    CachedEntry cached;
    {
        QMutexLocker lock(&m_entryMutex);
        const auto found = m_entries.constFind(key);
        if (found == m_entries.cend() || now - found->builtAt >= kEntryLifeMs)
            return std::nullopt;
        cached = *found;
    }
    // A cached empty entry stands for a word not found.
    if (cached.entry.isEmpty())
        return fail(replyCode::kNotFound, message::kWordNotFound);
    m_tally.add(user, cached.headKey, now, today());
    return ok(cached.entry);
}

QJsonObject Api::lookup(const ApiRequest& r, const QJsonObject& body)
{
    const qint64 user = sessionUser(r);
    if (user <= 0)
        return fail(replyCode::kInvalidToken, protocol::message::kInvalidToken);
    QString key;
    double humanConf = -1.0;
    QJsonObject error;
    if (!lookupFields(body, &key, &humanConf, &error))
        return error;
    const qint64 now = nowMs();

    // With challenges off nothing reads the per-minute counter: the lookup
    // then writes nothing before it is answered.
    const bool challengesOff = m_config.challengeMode == QLatin1String("off");
    // With challenges off, a default state is used; otherwise countLookup() records this lookup in
    // the per-minute window, and a nullopt from it becomes an internal error.
    const std::optional<ChallengeState> state = challengesOff
        ? std::optional<ChallengeState>(ChallengeState())
        : m_store.countLookup(user, now, ChallengePolicy::kWindowMs, today());
    if (!state)
        return fail(replyCode::kInternalError, message::kInternalError);
    const ChallengeDecision d = m_policy.decide(*state, humanConf, now);
    if (d.kind != ChallengeDecision::None) {
        // The proof-of-work nonce is stored only when newly issued, not when it repeats. Math and
        // slider answers are stored with an expiry of now plus the answer lifetime.
        if (!d.nonce.isEmpty() && !d.repeatPow)
            m_store.setPowTask(user, d.nonce, d.difficulty, now);
        if (d.expectsAnswer()) {
            const QString type = d.kind == ChallengeDecision::Math ? QString(protocol::challenge::kMath)
                                                                   : QString(protocol::challenge::kSlider);
            m_store.setChallengeAnswer(user,
                                       {type, d.answer, d.tolerance, now + ChallengePolicy::kAnswerLifetimeMs});
        }
        // The decision supplies the reply code and the challenge data sent to the client.
        return fail(d.code(), message::kVerificationRequired, d.replyData(key));
    }

    QString headKey;
    const QJsonObject entry = entryJson(key, &headKey);
    if (entry.isEmpty())
        return fail(replyCode::kNotFound, message::kWordNotFound);
    m_tally.add(user, headKey, now, today());
    return ok(entry);
}

QJsonObject Api::learningProgress(const ApiRequest& r, const QJsonObject&)
{
    const qint64 user = sessionUser(r);
    if (user <= 0)
        return fail(replyCode::kInvalidToken, protocol::message::kInvalidToken);
    m_tally.flush(); // the counts of lookups just answered
    const std::optional<ProgressRecord> p = m_store.progress(user);
    if (!p)
        return fail(replyCode::kInternalError, message::kInternalError);
    // Counts are sent as doubles because JSON numbers are doubles.
    return ok(QJsonObject {{jsonKey::kFirstUseDate, p->firstUseDate},
                           {jsonKey::kTotalLookups, double(p->totalLookups)},
                           {jsonKey::kLearnedCount, double(p->learnedCount)}});
}

QJsonObject Api::authStatus(const ApiRequest& r, const QJsonObject&)
{
    if (sessionUser(r) <= 0)
        return fail(replyCode::kInvalidToken, protocol::message::kInvalidToken);
    return ok();
}

QJsonObject Api::authLogout(const ApiRequest& r, const QJsonObject&)
{
    if (sessionUser(r) <= 0)
        return fail(replyCode::kInvalidToken, protocol::message::kInvalidToken);
    // sessionUser() has already checked the token's shape, so its hash names the row to delete; a
    // failed delete is reported as an internal error.
    if (!m_store.deleteSession(servercrypto::sha256Hex(requestToken(r).toLatin1())))
        return fail(replyCode::kInternalError, message::kInternalError);
    return ok();
}

} // namespace server
