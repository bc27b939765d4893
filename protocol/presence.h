#pragma once
#include <QJsonObject>
#include <QLatin1String>
#include <QString>

// Kinds of client a session belongs to, as login reports them and the
// presence reply names them.
namespace protocol {

namespace clientType {
inline constexpr QLatin1String kDesktop("desktop");
inline constexpr QLatin1String kMobile("mobile");
} // namespace clientType

// The "client_type" of a login or registration body when it is a short
// lower-case name; empty otherwise (the server then records a desktop).
QString clientTypeOf(const QJsonObject& body);

} // namespace protocol
