/*
 * Keeps a login or registration body's "client_type" only when it is a short lower-case name.
 */
#include "protocol/presence.h"

#include "protocol/jsonkeys.h"

#include <QRegularExpression>

namespace protocol {

// Anything that is not a string reads as an empty text, fails the pattern, and yields an empty
// result.
QString clientTypeOf(const QJsonObject& body)
{
    // One lower-case letter, then up to 15 more characters from lower-case letters, digits, '_'
    // and '-', so 16 at most: "mobile" passes, while "Mobile" and "1x" are refused.
    static const QRegularExpression shape(QStringLiteral("^[a-z][a-z0-9_-]{0,15}$"));
    const QString type = body.value(key::kClientType).toString();
    return shape.match(type).hasMatch() ? type : QString();
}

} // namespace protocol
