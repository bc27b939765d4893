// The answer to a lookup's challenge: a proof of work, an arithmetic result
// or a slider position. Only a right answer grants the pass.
#include "server/api/api.h"

#include "protocol/jsonkeys.h"
#include "protocol/replies.h"
#include "server/api/fields.h"
#include "server/servercrypto.h"
#include "server/store/store.h"

#include <cmath>

namespace server {
namespace jsonKey = protocol::key;
namespace replyCode = protocol::code;

namespace {
// kNothingPending covers missing, expired, mismatched and already completed challenges alike.
const QString kVerified = QStringLiteral("验证通过");
const QString kNothingPending = QStringLiteral("没有待完成的验证");
const QString kWrongAnswer = QStringLiteral("答案不正确");
const QString kWrongSolution = QStringLiteral("计算结果无效");
const QString kInternalError = QStringLiteral("服务器内部错误，请稍后再试");

// Log lines name the account only by its numeric id, for example user-42.
QString userTag(qint64 user)
{
    return QStringLiteral("user-%1").arg(user);
}
} // namespace

// A session is required. The type field sends math and slider answers to verifyAnswer; only pow
// continues here, and any other type is a bad request.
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
        return verifyAnswer(r, user, type, body);
    if (type != protocol::challenge::kPow)
        return fail(replyCode::kBadRequest, QStringLiteral("请求无效：未知的验证类型"));
    QString solution;
    if (!textFields(body, {{jsonKey::kSolution, &solution}}, &error))
        return error;
    // Solutions longer than 32 characters are refused before any hashing work.
    if (solution.size() > 32)
        return fail(replyCode::kBadRequest, QStringLiteral("请求无效：答案过长"));
    const qint64 now = nowMs();
    const std::optional<ChallengeState> state = m_store.challengeState(user);
    if (!state)
        return fail(replyCode::kInternalError, kInternalError);
    const auto outcome = [&](const QString& what) {
        securityLog(QStringLiteral("challenge pow %1").arg(what), r.remoteAddr, userTag(user));
    };
    // A missing task, or one where issued + 600000 <= now, is a conflict, not a wrong solution.
    if (state->powNonce.isEmpty() || state->powIssued + ChallengePolicy::kPowLifetimeMs <= now) {
        outcome(QStringLiteral("not pending"));
        return fail(replyCode::kConflict, kNothingPending);
    }
    if (!servercrypto::powSolves(state->powNonce, solution, state->powDifficulty)) {
        outcome(QStringLiteral("failed"));
        return fail(replyCode::kBadRequest, kWrongSolution);
    }
    // The checked nonce is passed along, and a false result is answered as nothing pending, not as
    // an internal error.
    if (!m_store.completePowTask(user, state->powNonce, now + m_policy.passMs())) {
        outcome(QStringLiteral("not pending"));
        return fail(replyCode::kConflict, kNothingPending);
    }
    outcome(QStringLiteral("passed"));
    return ok(QJsonObject(), kVerified);
}

// The arithmetic result ("answer") or the slider's handle position
// ("slider_x"), checked against what the challenge kept; one attempt each.
QJsonObject Api::verifyAnswer(const ApiRequest& r, qint64 user, const QString& type, const QJsonObject& body)
{
    // Math answers are read from the answer key and slider positions from the slider x key.
    const QLatin1String field = type == protocol::challenge::kMath ? jsonKey::kAnswer : jsonKey::kSliderX;
    const QJsonValue v = body.value(field);
    const double given = v.toDouble();
    // Only a JSON number that is whole and within ±1e6 is accepted, which keeps the int conversion
    // below in range. 42 passes, while 42.5 and the string "42" fail.
    if (!v.isDouble() || given != std::floor(given) || std::abs(given) > 1e6)
        return fail(replyCode::kBadRequest, QStringLiteral("请求无效：“%1”须为整数").arg(field));
    const std::optional<server::ChallengeAnswer> waiting = m_store.takeChallengeAnswer(user);
    // Only a nullopt is treated as a store failure; a record of the wrong type or an expired
    // record is handled below.
    if (!waiting)
        return fail(replyCode::kInternalError, kInternalError);
    const auto outcome = [&](const QString& what) {
        securityLog(QStringLiteral("challenge %1 %2").arg(type, what), r.remoteAddr, userTag(user));
    };
    // A kept answer of the other type, such as a slider target when a math answer arrives, counts
    // as nothing pending.
    if (waiting->type != type || waiting->expires <= nowMs()) {
        outcome(QStringLiteral("not pending"));
        return fail(replyCode::kConflict, kNothingPending);
    }
    // With a slider target of 150 and a tolerance of 12, positions 138 to 162 pass and 137 fails.
    if (std::abs(int(given) - waiting->value) > waiting->tolerance) {
        outcome(QStringLiteral("failed"));
        return fail(replyCode::kBadRequest, kWrongAnswer);
    }
    // The pass runs passMs from this moment, not from when the challenge was issued.
    if (!m_store.setPass(user, nowMs() + m_policy.passMs()))
        return fail(replyCode::kInternalError, kInternalError);
    outcome(QStringLiteral("passed"));
    return ok(QJsonObject(), kVerified);
}

} // namespace server
