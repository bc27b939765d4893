/*
 * Serves the JSON API. Api::handle opens an optional encrypted envelope, parses the body as a JSON
 * object and passes it to the route's handler. It then seals the reply when the route and
 * configuration call for it. Each handler returns the {code, message, data} object built by ok or
 * fail, so application errors travel in "code". Lookup-side routes need a session token from
 * sessionUser and pass a challenge policy before an entry is built. Account routes log in, mail
 * six-digit codes and register or reset accounts through the Store.
 */
#include "server/api.h"

#include "server/roots/wordroots.h"
#include "server/servercrypto.h"
#include "server/store.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// Counted in QChar units after trimming; a longer lookup word gets a 400.
constexpr int kMaxWordLength = 64;
constexpr int kMaxEmailLength = 254;
constexpr int kMaxPasswordLength = 256;
// Passed to Store::checkCode as the number of tries one stored code allows.
constexpr int kCodeAttempts = 5;
// Once an account's failedLogins reaches this count, every login must also carry the answer to an
// arithmetic question.
constexpr int kLoginFailuresBeforeChallenge = 3;
constexpr qint64 kLoginAnswerLifetimeMs = 10 * 60 * 1000;
// At most one code mail per address and purpose within this spacing.
constexpr qint64 kCodeSpacingMs = 60 * 1000;
constexpr int kCodesPerAddressPerHour = 5;
// Used both for the hourly mail limits and for session lifetimes (sessionDays * 24 * kHourMs).
constexpr qint64 kHourMs = 3600 * 1000;

// Every stored expiry and issue time is compared in these epoch milliseconds.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// UTC day as "YYYY-MM-DD": the day key given to the store for lookups and new accounts.
QString today()
{
    return QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
}

QString codeHash(const QString& email, const QString& purpose, const QString& code)
{
    return servercrypto::sha256Hex((purpose + QLatin1Char(':') + email + QLatin1Char(':') + code).toUtf8());
}

// Reads a required text field; *error names the field when it is missing or
// not a string.
// The address as accounts key it: trimmed and lower-cased; false with the
// reply to send when it is not an address.
bool normalizeEmail(QString* email, QJsonObject* error)
{
    *email = email->trimmed().toLower();
    // The caller's string is rewritten even when it is refused, so later code only ever sees the
    // trimmed, lower-cased form.
    if (isValidEmail(*email))
        return true;
    *error = fail(400, QStringLiteral("invalid email address"));
    return false;
}

// Shared by recover and registerAccount when isStrongPassword refuses the new password.
const QString kWeakPasswordMessage =
    QStringLiteral("password needs at least 8 characters with a letter and a digit, no spaces");

// An absent key reads as an undefined value, not a string, so a missing field and one of the wrong
// type get the same 400. An empty string passes, and callers trim and check it themselves.
bool textField(const QJsonObject& body, const char* name, QString* out, QJsonObject* error)
{
    const QJsonValue v = body.value(QLatin1String(name));
    if (!v.isString()) {
        *error = fail(400, QStringLiteral("invalid request: \"%1\" must be a string").arg(QLatin1String(name)));
        return false;
    }
    *out = v.toString();
    return true;
}

// Maps each kind letter found in kinds to its name, joined in table order rather than the order of
// kinds. Unknown letters are skipped, and an empty kinds gives an empty text: "dp" yields the 'p'
// name, the separator, then the 'd' name.
QString inflectionName(const QString& kinds)
{
    static const QList<QPair<QChar, QString>> names = {
        {QLatin1Char('p'), QStringLiteral("过去式")},     {QLatin1Char('d'), QStringLiteral("过去分词")},
        {QLatin1Char('i'), QStringLiteral("现在分词")},   {QLatin1Char('3'), QStringLiteral("第三人称单数")},
        {QLatin1Char('s'), QStringLiteral("复数")},       {QLatin1Char('r'), QStringLiteral("比较级")},
        {QLatin1Char('t'), QStringLiteral("最高级")},
    };
    QStringList out;
    for (const auto& n : names)
        if (kinds.contains(n.first))
            out << n.second;
    return out.join(QStringLiteral("、"));
}

} // namespace

// Success envelope, always with code 0.
QJsonObject ok(const QJsonObject& data, const QString& message)
{
    return QJsonObject{{QStringLiteral("code"), 0}, {QStringLiteral("message"), message}, {QStringLiteral("data"), data}};
}

// Same shape as ok with a non-zero code. The code goes in the body, and nothing here sets an HTTP
// status from it.
QJsonObject fail(int code, const QString& message, const QJsonObject& data)
{
    return QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}, {QStringLiteral("data"), data}};
}

// A shape check only, applied after normalizeEmail has trimmed and lower-cased the address.
bool isValidEmail(const QString& email)
{
    if (email.isEmpty() || email.size() > kMaxEmailLength)
        return false;
    for (QChar c : email) {
        const ushort u = c.unicode();
        // Refuses spaces, control characters, anything outside printable ASCII, and the listed
        // specials.
        if (u <= 0x20 || u >= 0x7f || QStringLiteral("<>()[]\\,;:\"").contains(c))
            return false;
    }
    const int at = email.indexOf(QLatin1Char('@'));
    // Exactly one '@', and not in the first position, so the local part is never empty.
    if (at <= 0 || email.count(QLatin1Char('@')) != 1)
        return false;
    const QString domain = email.mid(at + 1);
    const int dot = domain.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && dot < domain.size() - 1;
}

// 8 to 256 QChar units with no whitespace, holding at least one letter and one digit. The tests
// are Unicode-wide, so non-ASCII letters count: "abcdefg1" passes, "abcdefgh" fails.
bool isStrongPassword(const QString& password)
{
    if (password.size() < 8 || password.size() > kMaxPasswordLength)
        return false;
    bool letter = false, digit = false;
    for (QChar c : password) {
        if (c.isSpace())
            return false;
        letter = letter || c.isLetter();
        digit = digit || c.isDigit();
    }
    return letter && digit;
}

// Compact body for failures that handle answers before any handler runs.
QByteArray Api::errorBody(int code, const QString& message)
{
    return QJsonDocument(fail(code, message)).toJson(QJsonDocument::Compact);
}

// Each route holds method, path, whether it is lookup-side (the envelope rules in handle), and its
// handler. Both lookup paths share one handler.
Api::Api(const ServerConfig& config, Store& store)
    : config_(config), store_(store), mailer_(config), policy_(config)
{
    // Presence, kick, diagnostics and updates join this table later.
    routes_ = {
        {QStringLiteral("POST"), QStringLiteral("/v2/lookup"), true, &Api::lookup},
        {QStringLiteral("POST"), QStringLiteral("/api/v1/lookup"), true, &Api::lookup},
        {QStringLiteral("GET"), QStringLiteral("/api/v1/learning/progress"), true, &Api::learningProgress},
        {QStringLiteral("POST"), QStringLiteral("/api/v1/challenge/verify"), true, &Api::challengeVerify},
        {QStringLiteral("GET"), QStringLiteral("/api/v1/auth/status"), false, &Api::authStatus},
        {QStringLiteral("POST"), QStringLiteral("/api/v1/auth/logout"), false, &Api::authLogout},
        {QStringLiteral("POST"), QStringLiteral("/api/v1/auth/login"), false, &Api::authLogin},
        {QStringLiteral("POST"), QStringLiteral("/api/v1/auth/send-reset-code"), false, &Api::sendResetCode},
        {QStringLiteral("POST"), QStringLiteral("/api/v1/auth/recover"), false, &Api::recover},
        {QStringLiteral("POST"), QStringLiteral("/api/v1/auth/register-code"), false, &Api::registerCode},
        {QStringLiteral("POST"), QStringLiteral("/api/v1/auth/register"), false, &Api::registerAccount},
    };
}

// Order: envelope, then JSON parse, then handler, then an optional seal. A failure at any earlier
// step returns a 400 body without running the handler.
ApiReply Api::handle(const Route& route, const ApiRequest& request)
{
    ApiReply reply;
    QByteArray body = request.body;
    bool sealed = false;
    // Only the header value "1" with a non-empty body takes the envelope path; an empty body with
    // the header is treated as plain.
    if (request.headers.value(QStringLiteral("x-encrypted")) == QLatin1String("1") && !body.isEmpty()) {
        bool opened = false;
        body = servercrypto::openEnvelope(body, config_.apiSecret, &opened);
        // Sealed bodies are accepted only on lookup-side routes; account routes refuse them even
        // when they open.
        if (!route.lookupSide || !opened) {
            reply.body = errorBody(400, QStringLiteral("cannot open the encrypted body"));
            return reply;
        }
        sealed = true;
    } else if (route.lookupSide && config_.envelopeRequired && !config_.apiSecret.isEmpty()
               && route.method == QLatin1String("POST")) {
        reply.body = errorBody(400, QStringLiteral("encrypted body required"));
        return reply;
    }

    QJsonObject json;
    // GET bodies are ignored, and a whitespace-only POST body becomes an empty object, so handlers
    // then report the missing fields themselves.
    if (route.method == QLatin1String("POST") && !body.trimmed().isEmpty()) {
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) {
            reply.body = errorBody(400, QStringLiteral("invalid request: the body is not a JSON object"));
            return reply;
        }
        json = doc.object();
    }
    const QJsonObject out = route.handler(*this, request, json);
    reply.body = QJsonDocument(out).toJson(QJsonDocument::Compact);
    // A reply is sealed on lookup-side routes with a secret when the request was sealed, or for a
    // GET when envelopes are required. If sealing yields nothing, the plain body goes out with
    // encrypted left false.
    const bool sealReply = route.lookupSide && !config_.apiSecret.isEmpty()
        && (sealed || (config_.envelopeRequired && route.method == QLatin1String("GET")));
    if (sealReply) {
        const QByteArray s = servercrypto::sealEnvelope(reply.body, config_.apiSecret);
        if (!s.isEmpty()) {
            reply.body = s;
            reply.encrypted = true;
        }
    }
    return reply;
}

// Accepts a bare token or one after a case-insensitive "Bearer ". Sessions are keyed by the
// SHA-256 hex of the token, and anything that is not 64 lower-case hex digits returns 0, which
// every caller treats as no session.
qint64 Api::sessionUser(const ApiRequest& r)
{
    QString token = r.headers.value(QStringLiteral("authorization")).trimmed();
    if (token.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive))
        token = token.mid(7).trimmed();
    static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{64}$"));
    if (!shape.match(token).hasMatch())
        return 0;
    return store_.sessionUser(servercrypto::sha256Hex(token.toLatin1()), nowMs());
}

// Only the token's hash is stored, expiring sessionDays days later: 30 days is 30 * 24 * 3,600,000
// = 2,592,000,000 ms. The raw token appears only in this reply. An empty token or a failed insert
// gives a 500.
QJsonObject Api::issueToken(qint64 userId)
{
    const QString token = servercrypto::newToken();
    const qint64 now = nowMs();
    if (token.isEmpty()
        || !store_.createSession(servercrypto::sha256Hex(token.toLatin1()), userId, now,
                                 now + qint64(config_.sessionDays) * 24 * kHourMs))
        return fail(500, QStringLiteral("internal error"));
    return ok(QJsonObject{{QStringLiteral("token"), token}});
}

// Returns an empty object when neither the key nor any base has a record. Otherwise *headKey is
// set to the key of the record shown, which lookup then records.
QJsonObject Api::entryJson(const QString& key, QString* headKey)
{
    const std::optional<WordRecord> own = store_.word(key);
    // An inflected form resolves to its base unless the form is a word in
    // its own right: with a frequency rank and a meaning of its own
    // ("found", "better" stay; "went", "studies" become "go", "study").
    std::optional<WordRecord> base;
    QString kinds;
    const QList<InflectionLink> links = store_.inflectionsOf(key);
    int bestRank = 0;
    bool bestPrimary = false;
    for (const InflectionLink& l : links) {
        // A self-link is skipped, so a word never becomes its own base.
        if (l.baseKey == key)
            continue;
        const std::optional<WordRecord> b = store_.word(l.baseKey);
        if (!b)
            continue;
        // A frequency of 0 or less means unranked and sorts after every ranked base.
        const int rank = b->frequency > 0 ? b->frequency : INT_MAX;
        // Primary links beat non-primary ones; among equal primacy the lower rank wins, and the
        // first one seen keeps ties. bestRank is only read once base is set, because !base
        // short-circuits first.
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
    // The base is shown when the form has no record, is refOnly, or has frequency 0. Otherwise the
    // form itself is shown, naming its base and the inflection kinds.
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
    // The exam bits are sent as separate 0/1 integers, one field per exam.
    QJsonObject d{
        {QStringLiteral("word"), shown->word},
        {QStringLiteral("phonetic"), shown->phonetic},
        {QStringLiteral("meaning"), shown->meaning},
        {QStringLiteral("frequency"), shown->frequency},
        {QStringLiteral("ex_zhongkao"), (shown->exams & ExamZhongkao) ? 1 : 0},
        {QStringLiteral("ex_gaokao"), (shown->exams & ExamGaokao) ? 1 : 0},
        {QStringLiteral("ex_gaokao_plus"), (shown->exams & ExamGaokaoPlus) ? 1 : 0},
        {QStringLiteral("ex_sij"), (shown->exams & ExamSij) ? 1 : 0},
        {QStringLiteral("ex_liuji"), (shown->exams & ExamLiuji) ? 1 : 0},
        {QStringLiteral("ex_yanjiu"), (shown->exams & ExamYanjiu) ? 1 : 0},
        {QStringLiteral("ex_ielts"), (shown->exams & ExamIelts) ? 1 : 0},
        {QStringLiteral("ex_toefl"), (shown->exams & ExamToefl) ? 1 : 0},
        {QStringLiteral("base_word"), baseWord},
        {QStringLiteral("inflect_type"), inflectType},
    };
    QJsonArray ety;
    // Without configured word parts the etymology list is still sent, just empty.
    if (config_.wordParts) {
        const QList<server::RootLine> lines
            = server::explainRoots(shown->key, *config_.wordParts, server::storeHeadwords(store_));
        for (const server::RootLine& l : lines)
            ety.append(QJsonObject {{QStringLiteral("label"), l.label}, {QStringLiteral("text"), l.text}});
    }
    d.insert(QStringLiteral("etymology_list"), ety);
    return d;
}

// Flow: session, then field checks, then lookup counting and the challenge decision, then the
// entry; the lookup is recorded only for a found entry.
QJsonObject Api::lookup(const ApiRequest& r, const QJsonObject& body)
{
    const qint64 user = sessionUser(r);
    if (user <= 0)
        return fail(401, QStringLiteral("invalid token"));
    QString word;
    QJsonObject error;
    if (!textField(body, "word", &word, &error))
        return error;
    // The word is trimmed before the empty and length checks, and lower-cased only for the store
    // key.
    word = word.trimmed();
    if (word.isEmpty())
        return fail(400, QStringLiteral("invalid request: empty word"));
    if (word.size() > kMaxWordLength)
        return fail(400, QStringLiteral("invalid request: word too long"));
    // -1 means not supplied; a supplied number is clamped into [0, 1], e.g. 1.7 becomes 1.0,
    // before the policy sees it.
    double humanConf = -1.0;
    if (body.contains(QStringLiteral("human_conf"))) {
        const QJsonValue v = body.value(QStringLiteral("human_conf"));
        if (!v.isDouble())
            return fail(400, QStringLiteral("invalid request: \"human_conf\" must be a number"));
        humanConf = qBound(0.0, v.toDouble(), 1.0);
    }
    const QString key = word.toLower();
    const qint64 now = nowMs();

    // A failed state read is a 500, and the policy is then not consulted.
    const std::optional<ChallengeState> state = store_.countLookup(user, now, ChallengePolicy::kWindowMs, today());
    if (!state)
        return fail(500, QStringLiteral("internal error"));
    const ChallengeDecision d = policy_.decide(*state, humanConf, now);
    // A new proof-of-work task is stored only for a nonce that does not repeat the pending one. A
    // decision without a nonce records a pass lasting passMs. The arithmetic question only fills
    // the reply data; its answer is not kept here.
    if (d.kind != ChallengeDecision::None) {
        if (!d.nonce.isEmpty() && !d.repeatPow)
            store_.setPowTask(user, d.nonce, d.difficulty, now);
        if (d.nonce.isEmpty())
            store_.setPass(user, now + policy_.passMs());
        int answer = 0;
        const QString question = makeArithmeticQuestion(&answer);
        return fail(d.code(), QStringLiteral("human verification required"), d.replyData(key, question));
    }

    QString headKey;
    const QJsonObject entry = entryJson(key, &headKey);
    if (entry.isEmpty())
        return fail(404, QStringLiteral("word not found"));
    // Recorded under headKey, so an inflected form shown as its base counts as the base.
    store_.recordLookup(user, headKey, now, today());
    return ok(entry);
}

// The totals are sent as doubles, the number type a QJsonValue holds.
QJsonObject Api::learningProgress(const ApiRequest& r, const QJsonObject&)
{
    const qint64 user = sessionUser(r);
    if (user <= 0)
        return fail(401, QStringLiteral("invalid token"));
    const std::optional<ProgressRecord> p = store_.progress(user);
    if (!p)
        return fail(500, QStringLiteral("internal error"));
    return ok(QJsonObject{{QStringLiteral("first_use_date"), p->firstUseDate},
                          {QStringLiteral("total_lookups"), double(p->totalLookups)},
                          {QStringLiteral("learned_count"), double(p->learnedCount)}});
}

// Only "pow" is accepted, and solutions over 32 characters are refused before any hashing.
QJsonObject Api::challengeVerify(const ApiRequest& r, const QJsonObject& body)
{
    const qint64 user = sessionUser(r);
    if (user <= 0)
        return fail(401, QStringLiteral("invalid token"));
    QString type, solution;
    QJsonObject error;
    if (!textField(body, "type", &type, &error) || !textField(body, "solution", &solution, &error))
        return error;
    if (type != QLatin1String("pow"))
        return fail(400, QStringLiteral("invalid request: unknown challenge type"));
    if (solution.size() > 32)
        return fail(400, QStringLiteral("invalid request: solution too long"));
    const qint64 now = nowMs();
    const std::optional<ChallengeState> state = store_.challengeState(user);
    if (!state)
        return fail(500, QStringLiteral("internal error"));
    // 409 when no nonce is pending or the task's lifetime has passed (issued + lifetime <= now).
    if (state->powNonce.isEmpty() || state->powIssued + ChallengePolicy::kPowLifetimeMs <= now)
        return fail(409, QStringLiteral("no challenge pending"));
    if (!servercrypto::powSolves(state->powNonce, solution, state->powDifficulty))
        return fail(400, QStringLiteral("wrong solution"));
    // completePowTask is given the nonce that was just checked; a false result is also reported as
    // no pending challenge.
    if (!store_.completePowTask(user, state->powNonce, now + policy_.passMs()))
        return fail(409, QStringLiteral("no challenge pending"));
    return ok(QJsonObject(), QStringLiteral("verified"));
}

QJsonObject Api::authStatus(const ApiRequest& r, const QJsonObject&)
{
    if (sessionUser(r) <= 0)
        return fail(401, QStringLiteral("invalid token"));
    return ok();
}

// The token is parsed as in sessionUser and deleted by its hash; a failed delete gives a 500.
QJsonObject Api::authLogout(const ApiRequest& r, const QJsonObject&)
{
    if (sessionUser(r) <= 0)
        return fail(401, QStringLiteral("invalid token"));
    QString token = r.headers.value(QStringLiteral("authorization")).trimmed();
    if (token.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive))
        token = token.mid(7).trimmed();
    if (!store_.deleteSession(servercrypto::sha256Hex(token.toLatin1())))
        return fail(500, QStringLiteral("internal error"));
    return ok();
}

QJsonObject Api::authLogin(const ApiRequest&, const QJsonObject& body)
{
    QString email, password;
    QJsonObject error;
    if (!textField(body, "email", &email, &error) || !textField(body, "password", &password, &error))
        return error;
    email = email.trimmed().toLower();
    // A malformed address or password gets the same 1001 as wrong credentials.
    if (!isValidEmail(email) || password.isEmpty() || password.size() > kMaxPasswordLength)
        return fail(1001, QStringLiteral("wrong email or password"));
    int answer = 0;
    bool answered = false;
    if (body.contains(QStringLiteral("math_answer"))) {
        const QJsonValue v = body.value(QStringLiteral("math_answer"));
        if (!v.isDouble())
            return fail(400, QStringLiteral("invalid request: \"math_answer\" must be a number"));
        // A value that is not a whole number reads as -1, which never passes, since a stored
        // answer must be positive.
        answer = v.toInt(-1);
        answered = true;
    }
    const std::optional<UserRecord> user = store_.userByEmail(email);
    if (!user) {
        // Same work and answer as for a wrong password, so that replies do
        // not tell which addresses have accounts.
        servercrypto::verifyPassword(password, servercrypto::hashPassword(QString(), config_.pbkdf2Iterations));
        return fail(1001, QStringLiteral("wrong email or password"));
    }
    const qint64 now = nowMs();
    // Passing needs a positive stored answer equal to the one sent and not yet expired. Otherwise
    // a new question replaces the old answer with a 10-minute expiry and a 403 is returned.
    if (user->failedLogins >= kLoginFailuresBeforeChallenge) {
        const bool passed = answered && user->loginAnswer > 0 && answer == user->loginAnswer
            && user->loginAnswerExpires > now;
        if (!passed) {
            int expected = 0;
            const QString question = makeArithmeticQuestion(&expected);
            store_.setLoginAnswer(user->id, expected, now + kLoginAnswerLifetimeMs);
            return fail(403, QStringLiteral("please answer the verification question"),
                        QJsonObject{{QStringLiteral("challenge"),
                                     QJsonObject{{QStringLiteral("type"), QStringLiteral("math")},
                                                 {QStringLiteral("question"), question}}}});
        }
        // One answer, one attempt.
        store_.setLoginAnswer(user->id, 0, 0);
    }
    // The password is checked only after the question gate. A failure adds to failedLogins, while
    // success clears it and issues the token.
    if (!servercrypto::verifyPassword(password, user->passwordHash)) {
        store_.addLoginFailure(user->id);
        return fail(1001, QStringLiteral("wrong email or password"));
    }
    store_.clearLoginFailures(user->id);
    return issueToken(user->id);
}

// Checks, in order: a mail service, the per-address and per-purpose limits (any mail in the last
// minute, or 5 in the hour), then the per-IP limit only when mailPerIpPerHour > 0. A negative
// store count means an error, answered with 500.
QJsonObject Api::sendCode(const QString& email, const QString& purpose, const QString& ip)
{
    if (!mailer_.configured())
        return fail(503, QStringLiteral("mail service not configured"));
    const qint64 now = nowMs();
    const int lastMinute = store_.mailsSince(email, purpose, now - kCodeSpacingMs);
    const int lastHour = store_.mailsSince(email, purpose, now - kHourMs);
    const int fromIp = config_.mailPerIpPerHour > 0 ? store_.mailsFromIpSince(ip, now - kHourMs) : 0;
    if (lastMinute < 0 || lastHour < 0 || fromIp < 0)
        return fail(500, QStringLiteral("internal error"));
    // With 4 mails this hour the fifth is allowed; lastHour 5 refuses the sixth.
    if (lastMinute > 0 || lastHour >= kCodesPerAddressPerHour
        || (config_.mailPerIpPerHour > 0 && fromIp >= config_.mailPerIpPerHour))
        return fail(429, QStringLiteral("too many requests, try later"));
    // Six digits with zero padding: 42 becomes "000042".
    const QString code = QStringLiteral("%1").arg(servercrypto::randomInt(0, 999999), 6, 10, QLatin1Char('0'));
    // The code and the mail log are written before sending, so a failed delivery still counts
    // toward the limits and leaves the code valid.
    if (!store_.putCode(email, purpose, codeHash(email, purpose, code), now + qint64(config_.codeTtlSeconds) * 1000)
        || !store_.logMail(email, purpose, ip, now))
        return fail(500, QStringLiteral("internal error"));
    const bool reset = purpose == QLatin1String("reset");
    const QString subject = reset ? QStringLiteral("Lumo10k 重置密码验证码") : QStringLiteral("Lumo10k 注册验证码");
    // Minutes use integer division: 600 s shows 10, 90 s shows 1.
    const QString text = QStringLiteral("您的验证码是：%1\n%2 分钟内有效。如非本人操作，请忽略本邮件。\n\nYour code: %1\n")
                             .arg(code)
                             .arg(config_.codeTtlSeconds / 60);
    QString mailError;
    if (!mailer_.send(email, subject, text, &mailError)) {
        qWarning().noquote() << "Api: mail to" << email << "failed:" << mailError;
        return fail(502, QStringLiteral("mail delivery failed, try later"));
    }
    return ok();
}

// Mail configuration is checked before the account lookup, so a missing mail service gives 503 for
// every address. An unknown address gets ok without sendCode running.
QJsonObject Api::sendResetCode(const ApiRequest& r, const QJsonObject& body)
{
    QString email;
    QJsonObject error;
    if (!textField(body, "email", &email, &error))
        return error;
    if (!normalizeEmail(&email, &error))
        return error;
    if (!mailer_.configured())
        return fail(503, QStringLiteral("mail service not configured"));
    // An address without an account gets the same answer and no mail.
    if (!store_.userByEmail(email))
        return ok();
    return sendCode(email, QStringLiteral("reset"), r.remoteAddr);
}

// The code is checked before the missing-user case is reported, and both give the same reply.
// After a reset, all of the user's sessions are deleted, so older tokens stop working.
QJsonObject Api::recover(const ApiRequest&, const QJsonObject& body)
{
    QString email, code, password;
    QJsonObject error;
    if (!textField(body, "email", &email, &error) || !textField(body, "reset_code", &code, &error)
        || !textField(body, "new_password", &password, &error))
        return error;
    code = code.trimmed();
    if (!normalizeEmail(&email, &error))
        return error;
    if (!isStrongPassword(password))
        return fail(400, kWeakPasswordMessage);
    const std::optional<UserRecord> user = store_.userByEmail(email);
    const CodeCheck check = store_.checkCode(email, QStringLiteral("reset"), codeHash(email, QStringLiteral("reset"), code),
                                             nowMs(), kCodeAttempts);
    if (check != CodeCheck::Ok || !user)
        return fail(400, QStringLiteral("invalid or expired code"));
    const QString hash = servercrypto::hashPassword(password, config_.pbkdf2Iterations);
    if (hash.isEmpty() || !store_.setPassword(user->id, hash) || !store_.deleteUserSessions(user->id))
        return fail(500, QStringLiteral("internal error"));
    return ok();
}

// Unlike the reset path, a registered address gets a 409 here.
QJsonObject Api::registerCode(const ApiRequest& r, const QJsonObject& body)
{
    QString email;
    QJsonObject error;
    if (!textField(body, "email", &email, &error))
        return error;
    if (!normalizeEmail(&email, &error))
        return error;
    if (store_.userByEmail(email))
        return fail(409, QStringLiteral("email already registered"));
    return sendCode(email, QStringLiteral("register"), r.remoteAddr);
}

// The code is checked only after the address is known to be free. createUser returning 0 or less
// is reported as a taken address, which also covers one registered between the check and the
// insert.
QJsonObject Api::registerAccount(const ApiRequest&, const QJsonObject& body)
{
    QString email, password, code;
    QJsonObject error;
    if (!textField(body, "email", &email, &error) || !textField(body, "password", &password, &error)
        || !textField(body, "email_code", &code, &error))
        return error;
    code = code.trimmed();
    if (!normalizeEmail(&email, &error))
        return error;
    if (!isStrongPassword(password))
        return fail(400, kWeakPasswordMessage);
    if (store_.userByEmail(email))
        return fail(409, QStringLiteral("email already registered"));
    const CodeCheck check = store_.checkCode(email, QStringLiteral("register"),
                                             codeHash(email, QStringLiteral("register"), code), nowMs(), kCodeAttempts);
    if (check != CodeCheck::Ok)
        return fail(400, QStringLiteral("invalid or expired code"));
    const QString hash = servercrypto::hashPassword(password, config_.pbkdf2Iterations);
    if (hash.isEmpty())
        return fail(500, QStringLiteral("internal error"));
    const qint64 id = store_.createUser(email, hash, nowMs(), today());
    if (id <= 0)
        return fail(409, QStringLiteral("email already registered"));
    return issueToken(id);
}
