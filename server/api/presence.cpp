/*
 * Lets a signed-in session see, and end, the other live sessions of its own account. Each handler
 * first resolves the request's session to a user id and answers with the invalid-token code when
 * that fails. The store is then asked only about that user. The caller's token hash is passed
 * along so the store can tell the caller's own session apart.
 */
#include "protocol/jsonkeys.h"
#include "server/api/messages.h"
#include "protocol/replies.h"
#include "server/api/api.h"
#include "server/store/store.h"

#include <QDateTime>
#include <QJsonValue>

namespace server {

// Presence and the kick: the session of a request sees the account's other
// live sessions and may end them; it never reaches another account's.

QJsonObject Api::authOnline(const ApiRequest& r, const QJsonObject&)
{
    namespace key = protocol::key;
    const qint64 user = sessionUser(r);
    if (user <= 0)
        return fail(protocol::code::kInvalidToken, protocol::message::kInvalidToken);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Only sessions seen within the presence window count; with presenceWindowSeconds 90, the
    // lower bound is now minus 90000 ms. The qint64 cast keeps that multiplication out of int.
    const QList<SessionPresence> others = m_store.otherSessions(
        user, sessionTokenHash(r), now - qint64(m_config.presenceWindowSeconds) * 1000, now);
    QJsonObject tip;
    // Only the first returned session is reported, and with none, "tip" is sent as an empty object
    // rather than left out. lastSeen goes out as a double because JSON numbers are doubles.
    if (!others.isEmpty())
        tip = QJsonObject {{key::kOtherType, others.first().clientType},
                           {key::kLastSeen, double(others.first().lastSeen)}};
    return ok(QJsonObject {{key::kTip, tip}});
}

QJsonObject Api::authKick(const ApiRequest& r, const QJsonObject& body)
{
    namespace key = protocol::key;
    const qint64 user = sessionUser(r);
    if (user <= 0)
        return fail(protocol::code::kInvalidToken, protocol::message::kInvalidToken);
    const QJsonValue target = body.value(key::kTargetType);
    // target_type is optional: when it is absent, toString() yields an empty string that is passed
    // on to the store, while any non-string value is refused.
    if (!target.isUndefined() && !target.isString())
        return fail(protocol::code::kBadRequest,
                    QStringLiteral("invalid request: \"target_type\" must be a string"));
    const int ended = m_store.endOtherSessions(user, sessionTokenHash(r), target.toString());
    // A negative count is the store's failure signal and becomes an internal error; zero ended
    // sessions is an ordinary result.
    if (ended < 0)
        return fail(protocol::code::kInternalError, message::kInternalError);
    return ok(QJsonObject {{key::kEnded, ended}});
}

} // namespace server
