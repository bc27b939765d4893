#include "server/api/api.h"

#include "protocol/endpoints.h"
#include "protocol/envelope.h"
#include "protocol/inputrules.h"
#include "protocol/jsonkeys.h"
#include "protocol/lookupentry.h"
#include "protocol/presence.h"
#include "protocol/replies.h"
#include "server/api/diagnostics.h"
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

constexpr int kMaxWordLength = 64;
constexpr int kCodeAttempts = 5;
constexpr int kLoginFailuresBeforeChallenge = 3;
constexpr qint64 kLoginAnswerLifetimeMs = 10 * 60 * 1000;
constexpr qint64 kCodeSpacingMs = 60 * 1000;
constexpr int kCodesPerAddressPerHour = 5;
constexpr qint64 kHourMs = 3600 * 1000;
constexpr qint64 kTouchSpacingMs = 60 * 1000;
constexpr qint64 kEntryLifeMs = 10 * 60 * 1000;
const QString kWrongCredentials = QStringLiteral("wrong email or password");

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString today()
{
    return QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
}

// Keyed, so that a reader of the database cannot try the million codes.
QString codeHash(const QByteArray& secret, const QString& email, const QString& purpose, const QString& code)
{
    return servercrypto::hmacSha256Hex(secret,
                                       (purpose + QLatin1Char(':') + email + QLatin1Char(':') + code).toUtf8());
}

// The address as accounts key it; false with the reply to send when it is
// not an address.
bool normalizeEmail(QString* email, QJsonObject* error)
{
    *email = protocol::normalizedEmail(*email);
    if (protocol::isValidEmail(*email))
        return true;
    *error = fail(replyCode::kBadRequest, protocol::message::kInvalidEmail);
    return false;
}

// Reads required text fields in the order given; *error names the first one
// that is missing or not a string.
bool textFields(const QJsonObject& body, std::initializer_list<std::pair<QLatin1String, QString*>> fields,
                QJsonObject* error)
{
    for (const auto& [name, out] : fields) {
        const QJsonValue v = body.value(name);
        if (!v.isString()) {
            *error = fail(replyCode::kBadRequest,
                          QStringLiteral("invalid request: \"%1\" must be a string").arg(name));
            return false;
        }
        *out = v.toString();
    }
    return true;
}

// The one field of a code request: a valid address, normalised.
bool emailField(const QJsonObject& body, QString* email, QJsonObject* error)
{
    return textFields(body, {{jsonKey::kEmail, email}}, error) && normalizeEmail(email, error);
}

// The address, new password and mailed code of a reset or a registration;
// false with the reply to send when one of them is refused.
bool acceptNewCredentials(QString* email, const QString& password, QString* mailedCode, QJsonObject* error)
{
    *mailedCode = mailedCode->trimmed();
    if (!normalizeEmail(email, error))
        return false;
    if (!protocol::isCompletePassword(password)) {
        *error = fail(replyCode::kBadRequest, protocol::message::kIncompletePassword);
        return false;
    }
    return true;
}

// The session token of a request, with or without the "Bearer " prefix.
QString requestToken(const ApiRequest& r)
{
    QString token = r.headers.value(QString::fromLatin1(protocol::header::kAuthorization).toLower()).trimmed();
    if (token.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive))
        token = token.mid(7).trimmed();
    return token;
}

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

QJsonObject ok(const QJsonObject& data, const QString& message)
{
    return QJsonObject {{jsonKey::kCode, replyCode::kOk}, {jsonKey::kMessage, message}, {jsonKey::kData, data}};
}

QJsonObject fail(int code, const QString& message, const QJsonObject& data)
{
    return QJsonObject {{jsonKey::kCode, code}, {jsonKey::kMessage, message}, {jsonKey::kData, data}};
}

QByteArray Api::errorBody(int code, const QString& message)
{
    return QJsonDocument(fail(code, message)).toJson(QJsonDocument::Compact);
}

Api::Api(const ServerConfig& config, Store& store)
    : m_config(config)
    , m_store(store)
    , m_mailer(config)
    , m_policy(config)
    , m_tally(store)
{
    namespace path = protocol::path;
    const QString post = QStringLiteral("POST");
    const QString get = QStringLiteral("GET");
    // Updates join this table later.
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
    m_diagPrivateKey = server::readDiagnosticsKey(m_config.diagnosticsKeyPath());
    // lumo_server makes it before serving; this also serves an Api on new data.
    QString error;
    m_codeSecret = servercrypto::loadOrCreateSecret(m_config.codeSecretPath(), servercrypto::kSecretBytes, &error);
    const qint64 now = nowMs();
    m_store.purgeExpiredSessions(now);
    m_lastSessionPurge.storeRelaxed(now);
}

int Api::largestBodyBytes() const
{
    int largest = m_config.maxBodyBytes;
    for (const Route& route : m_routes)
        largest = qMax(largest, route.maxBodyBytes);
    return largest;
}

ApiReply Api::handle(const Route& route, const ApiRequest& request)
{
    return *respond(route, request, false);
}

std::optional<ApiReply> Api::handleWithoutWaiting(const Route& route, const ApiRequest& request)
{
    if (route.path != protocol::path::kLookupV2 && route.path != protocol::path::kLookupV1)
        return std::nullopt;
    return respond(route, request, true);
}

std::optional<ApiReply> Api::respond(const Route& route, const ApiRequest& request, bool inMemoryOnly)
{
    ApiReply reply;
    if (request.body.size() > (route.maxBodyBytes > 0 ? route.maxBodyBytes : m_config.maxBodyBytes)) {
        reply.httpStatus = 413;
        reply.body = errorBody(413, QStringLiteral("request body too large"));
        return reply;
    }
    QByteArray body = request.body;
    bool sealed = false;
    const QString encryptedHeader = QString::fromLatin1(protocol::header::kEncrypted).toLower();
    if (request.headers.value(encryptedHeader) == QLatin1String(protocol::header::kEncryptedFlag)
        && !body.isEmpty()) {
        const std::optional<QByteArray> opened = protocol::openEnvelope(m_config.apiSecret, body);
        if (!route.lookupSide || !opened) {
            reply.body = errorBody(replyCode::kBadRequest, QStringLiteral("cannot open the encrypted body"));
            return reply;
        }
        body = *opened;
        sealed = true;
    } else if (route.lookupSide && m_config.envelopeRequired && !m_config.apiSecret.isEmpty()
               && route.method == QLatin1String("POST")) {
        reply.body = errorBody(replyCode::kBadRequest, QStringLiteral("encrypted body required"));
        return reply;
    }

    QJsonObject json;
    if (route.method == QLatin1String("POST") && !body.trimmed().isEmpty()) {
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) {
            reply.body = errorBody(replyCode::kBadRequest,
                                   QStringLiteral("invalid request: the body is not a JSON object"));
            return reply;
        }
        json = doc.object();
    }
    QJsonObject out;
    if (inMemoryOnly) {
        std::optional<QJsonObject> quick = lookupInMemory(request, json);
        if (!quick)
            return std::nullopt;
        out = *quick;
    } else {
        out = route.handler(*this, request, json);
    }
    reply.body = QJsonDocument(out).toJson(QJsonDocument::Compact);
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

qint64 Api::sessionUser(const ApiRequest& r)
{
    const QString token = requestToken(r);
    static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{64}$"));
    if (!shape.match(token).hasMatch())
        return 0;
    const QString tokenHash = servercrypto::sha256Hex(token.toLatin1());
    const qint64 now = nowMs();
    // Expired sessions went at start; then at most hourly, by whichever
    // request wins the swap.
    const qint64 lastPurge = m_lastSessionPurge.loadRelaxed();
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
        if (m_lastTouch.size() > 100000)
            m_lastTouch.clear();
        m_lastTouch.insert(tokenHash, now);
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

QJsonObject Api::issueToken(qint64 userId, const QString& clientType)
{
    const QString token = servercrypto::newToken();
    const qint64 now = nowMs();
    if (token.isEmpty()
        || !m_store.createSession(servercrypto::sha256Hex(token.toLatin1()), userId, now,
                                  now + qint64(m_config.sessionDays) * 24 * kHourMs)
        || !m_store.touchSession(
            servercrypto::sha256Hex(token.toLatin1()), userId,
            clientType.isEmpty() ? QString::fromLatin1(protocol::clientType::kDesktop) : clientType, now))
        return fail(replyCode::kInternalError, QStringLiteral("internal error"));
    return ok(QJsonObject {{jsonKey::kToken, token}});
}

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
    if (base && (!own || own->refOnly || own->frequency == 0)) {
        shown = &*base;
    } else if (own) {
        shown = &*own;
        if (base) {
            baseWord = base->word;
            inflectType = inflectionName(kinds);
        }
    }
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
        *error = fail(replyCode::kBadRequest, QStringLiteral("invalid request: empty word"));
        return false;
    }
    if (word.size() > kMaxWordLength) {
        *error = fail(replyCode::kBadRequest, QStringLiteral("invalid request: word too long"));
        return false;
    }
    if (body.contains(jsonKey::kHumanConf)) {
        const QJsonValue v = body.value(jsonKey::kHumanConf);
        if (!v.isDouble()) {
            *error
                = fail(replyCode::kBadRequest, QStringLiteral("invalid request: \"human_conf\" must be a number"));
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
    if (cached.entry.isEmpty())
        return fail(replyCode::kNotFound, QStringLiteral("word not found"));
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
    const std::optional<ChallengeState> state = challengesOff
        ? std::optional<ChallengeState>(ChallengeState())
        : m_store.countLookup(user, now, ChallengePolicy::kWindowMs, today());
    if (!state)
        return fail(replyCode::kInternalError, QStringLiteral("internal error"));
    const ChallengeDecision d = m_policy.decide(*state, humanConf, now);
    if (d.kind != ChallengeDecision::None) {
        if (!d.nonce.isEmpty() && !d.repeatPow)
            m_store.setPowTask(user, d.nonce, d.difficulty, now);
        if (d.expectsAnswer()) {
            const QString type = d.kind == ChallengeDecision::Math ? QString(protocol::challenge::kMath)
                                                                   : QString(protocol::challenge::kSlider);
            m_store.setChallengeAnswer(user,
                                       {type, d.answer, d.tolerance, now + ChallengePolicy::kAnswerLifetimeMs});
        }
        return fail(d.code(), QStringLiteral("human verification required"), d.replyData(key));
    }

    QString headKey;
    const QJsonObject entry = entryJson(key, &headKey);
    if (entry.isEmpty())
        return fail(replyCode::kNotFound, QStringLiteral("word not found"));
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
        return fail(replyCode::kInternalError, QStringLiteral("internal error"));
    return ok(QJsonObject {{jsonKey::kFirstUseDate, p->firstUseDate},
                           {jsonKey::kTotalLookups, double(p->totalLookups)},
                           {jsonKey::kLearnedCount, double(p->learnedCount)}});
}

QJsonObject Api::challengeVerify(const ApiRequest& r, const QJsonObject& body)
{
    const qint64 user = sessionUser(r);
    if (user <= 0)
        return fail(replyCode::kInvalidToken, protocol::message::kInvalidToken);
    QString type;
    QJsonObject error;
    if (!textFields(body, {{jsonKey::kType, &type}}, &error))
        return error;
    if (type == protocol::challenge::kMath || type == protocol::challenge::kSlider)
        return verifyAnswer(user, type, body);
    if (type != protocol::challenge::kPow)
        return fail(replyCode::kBadRequest, QStringLiteral("invalid request: unknown challenge type"));
    QString solution;
    if (!textFields(body, {{jsonKey::kSolution, &solution}}, &error))
        return error;
    if (solution.size() > 32)
        return fail(replyCode::kBadRequest, QStringLiteral("invalid request: solution too long"));
    const qint64 now = nowMs();
    const std::optional<ChallengeState> state = m_store.challengeState(user);
    if (!state)
        return fail(replyCode::kInternalError, QStringLiteral("internal error"));
    if (state->powNonce.isEmpty() || state->powIssued + ChallengePolicy::kPowLifetimeMs <= now)
        return fail(replyCode::kConflict, QStringLiteral("no challenge pending"));
    if (!servercrypto::powSolves(state->powNonce, solution, state->powDifficulty))
        return fail(replyCode::kBadRequest, QStringLiteral("wrong solution"));
    if (!m_store.completePowTask(user, state->powNonce, now + m_policy.passMs()))
        return fail(replyCode::kConflict, QStringLiteral("no challenge pending"));
    return ok(QJsonObject(), QStringLiteral("verified"));
}

// The arithmetic result ("answer") or the slider's handle position
// ("slider_x"), checked against what the challenge kept; one attempt each.
QJsonObject Api::verifyAnswer(qint64 user, const QString& type, const QJsonObject& body)
{
    const QLatin1String field = type == protocol::challenge::kMath ? jsonKey::kAnswer : jsonKey::kSliderX;
    const QJsonValue v = body.value(field);
    const double given = v.toDouble();
    if (!v.isDouble() || given != std::floor(given) || std::abs(given) > 1e6)
        return fail(replyCode::kBadRequest,
                    QStringLiteral("invalid request: \"%1\" must be a whole number").arg(field));
    const std::optional<server::ChallengeAnswer> waiting = m_store.takeChallengeAnswer(user);
    if (!waiting)
        return fail(replyCode::kInternalError, QStringLiteral("internal error"));
    if (waiting->type != type || waiting->expires <= nowMs())
        return fail(replyCode::kConflict, QStringLiteral("no challenge pending"));
    if (std::abs(int(given) - waiting->value) > waiting->tolerance)
        return fail(replyCode::kBadRequest, QStringLiteral("wrong answer"));
    if (!m_store.setPass(user, nowMs() + m_policy.passMs()))
        return fail(replyCode::kInternalError, QStringLiteral("internal error"));
    return ok(QJsonObject(), QStringLiteral("verified"));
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
    if (!m_store.deleteSession(servercrypto::sha256Hex(requestToken(r).toLatin1())))
        return fail(replyCode::kInternalError, QStringLiteral("internal error"));
    return ok();
}

QJsonObject Api::authLogin(const ApiRequest&, const QJsonObject& body)
{
    QString email, password;
    QJsonObject error;
    if (!textFields(body, {{jsonKey::kEmail, &email}, {jsonKey::kPassword, &password}}, &error))
        return error;
    email = protocol::normalizedEmail(email);
    if (!protocol::isValidEmail(email) || password.isEmpty() || password.size() > protocol::kMaxPasswordLength)
        return fail(replyCode::kWrongCredentials, kWrongCredentials);
    int answer = 0;
    bool answered = false;
    if (body.contains(jsonKey::kMathAnswer)) {
        const QJsonValue v = body.value(jsonKey::kMathAnswer);
        if (!v.isDouble())
            return fail(replyCode::kBadRequest,
                        QStringLiteral("invalid request: \"math_answer\" must be a number"));
        answer = v.toInt(-1);
        answered = true;
    }
    const std::optional<UserRecord> user = m_store.userByEmail(email);
    if (!user) {
        // Same work and answer as for a wrong password, so that replies do
        // not tell which addresses have accounts.
        servercrypto::verifyPassword(password, servercrypto::hashPassword(QString(), m_config.pbkdf2Iterations));
        return fail(replyCode::kWrongCredentials, kWrongCredentials);
    }
    const qint64 now = nowMs();
    if (user->failedLogins >= kLoginFailuresBeforeChallenge) {
        const bool passed
            = answered && user->loginAnswer > 0 && answer == user->loginAnswer && user->loginAnswerExpires > now;
        if (!passed) {
            int expected = 0;
            const QString question = makeArithmeticQuestion(&expected);
            m_store.setLoginAnswer(user->id, expected, now + kLoginAnswerLifetimeMs);
            return fail(replyCode::kLoginChallenge, QStringLiteral("please answer the verification question"),
                        QJsonObject {{jsonKey::kChallenge,
                                      QJsonObject {{jsonKey::kType, protocol::challenge::kMath},
                                                   {jsonKey::kQuestion, question}}}});
        }
        // One answer, one attempt.
        m_store.setLoginAnswer(user->id, 0, 0);
    }
    if (!servercrypto::verifyPassword(password, user->passwordHash)) {
        m_store.addLoginFailure(user->id);
        return fail(replyCode::kWrongCredentials, kWrongCredentials);
    }
    m_store.clearLoginFailures(user->id);
    return issueToken(user->id, protocol::clientTypeOf(body));
}

QJsonObject Api::sendCode(const QString& email, const QString& purpose, const QString& ip)
{
    if (!m_mailer.configured())
        return fail(replyCode::kMailNotConfigured, protocol::message::kMailNotConfigured);
    const qint64 now = nowMs();
    const int lastMinute = m_store.mailsSince(email, purpose, now - kCodeSpacingMs);
    const int lastHour = m_store.mailsSince(email, purpose, now - kHourMs);
    const int fromIp = m_config.mailPerIpPerHour > 0 ? m_store.mailsFromIpSince(ip, now - kHourMs) : 0;
    if (lastMinute < 0 || lastHour < 0 || fromIp < 0)
        return fail(replyCode::kInternalError, QStringLiteral("internal error"));
    if (lastMinute > 0 || lastHour >= kCodesPerAddressPerHour
        || (m_config.mailPerIpPerHour > 0 && fromIp >= m_config.mailPerIpPerHour))
        return fail(replyCode::kTooManyRequests, protocol::message::kTooManyRequests);
    const QString code = QStringLiteral("%1").arg(servercrypto::randomInt(0, 999999), 6, 10, QLatin1Char('0'));
    if (!m_store.putCode(email, purpose, codeHash(m_codeSecret, email, purpose, code),
                         now + qint64(m_config.codeTtlSeconds) * 1000, ip, now))
        return fail(replyCode::kInternalError, QStringLiteral("internal error"));
    const bool reset = purpose == QLatin1String("reset");
    const QString subject = reset ? QStringLiteral("Lumo10k 重置密码验证码") : QStringLiteral("Lumo10k 注册验证码");
    const QString text
        = QStringLiteral("您的验证码是：%1\n%2 分钟内有效。如非本人操作，请忽略本邮件。\n\nYour code: %1\n")
              .arg(code)
              .arg(m_config.codeTtlSeconds / 60);
    QString mailError;
    if (!m_mailer.send(email, subject, text, &mailError)) {
        qWarning().noquote() << "Api: mail to" << email << "failed:" << mailError;
        return fail(replyCode::kMailFailed, QStringLiteral("mail delivery failed, try later"));
    }
    return ok();
}

QJsonObject Api::sendResetCode(const ApiRequest& r, const QJsonObject& body)
{
    QString email;
    QJsonObject error;
    if (!emailField(body, &email, &error))
        return error;
    if (!m_mailer.configured())
        return fail(replyCode::kMailNotConfigured, protocol::message::kMailNotConfigured);
    // An address without an account gets the same answer and no mail.
    if (!m_store.userByEmail(email))
        return ok();
    return sendCode(email, QStringLiteral("reset"), r.remoteAddr);
}

QJsonObject Api::recover(const ApiRequest&, const QJsonObject& body)
{
    QString email, code, password;
    QJsonObject error;
    if (!textFields(body,
                    {{jsonKey::kEmail, &email}, {jsonKey::kResetCode, &code}, {jsonKey::kNewPassword, &password}},
                    &error)
        || !acceptNewCredentials(&email, password, &code, &error))
        return error;
    const std::optional<UserRecord> user = m_store.userByEmail(email);
    const CodeCheck check
        = m_store.checkCode(email, QStringLiteral("reset"),
                            codeHash(m_codeSecret, email, QStringLiteral("reset"), code), nowMs(), kCodeAttempts);
    if (check != CodeCheck::Ok || !user)
        return fail(replyCode::kBadRequest, QStringLiteral("invalid or expired code"));
    const QString hash = servercrypto::hashPassword(password, m_config.pbkdf2Iterations);
    if (hash.isEmpty() || !m_store.resetPassword(user->id, hash))
        return fail(replyCode::kInternalError, QStringLiteral("internal error"));
    return ok();
}

QJsonObject Api::registerCode(const ApiRequest& r, const QJsonObject& body)
{
    QString email;
    QJsonObject error;
    if (!emailField(body, &email, &error))
        return error;
    if (m_store.userByEmail(email))
        return fail(replyCode::kConflict, QStringLiteral("email already registered"));
    return sendCode(email, QStringLiteral("register"), r.remoteAddr);
}

QJsonObject Api::registerAccount(const ApiRequest&, const QJsonObject& body)
{
    QString email, password, code;
    QJsonObject error;
    if (!textFields(body,
                    {{jsonKey::kEmail, &email}, {jsonKey::kPassword, &password}, {jsonKey::kEmailCode, &code}},
                    &error)
        || !acceptNewCredentials(&email, password, &code, &error))
        return error;
    if (m_store.userByEmail(email))
        return fail(replyCode::kConflict, QStringLiteral("email already registered"));
    const CodeCheck check = m_store.checkCode(email, QStringLiteral("register"),
                                              codeHash(m_codeSecret, email, QStringLiteral("register"), code),
                                              nowMs(), kCodeAttempts);
    if (check != CodeCheck::Ok)
        return fail(replyCode::kBadRequest, QStringLiteral("invalid or expired code"));
    const QString hash = servercrypto::hashPassword(password, m_config.pbkdf2Iterations);
    if (hash.isEmpty())
        return fail(replyCode::kInternalError, QStringLiteral("internal error"));
    const qint64 id = m_store.createUser(email, hash, nowMs(), today());
    if (id <= 0 && !m_store.userByEmail(email))
        return fail(replyCode::kInternalError, QStringLiteral("internal error"));
    if (id <= 0)
        return fail(replyCode::kConflict, QStringLiteral("email already registered"));
    return issueToken(id, protocol::clientTypeOf(body));
}

} // namespace server
