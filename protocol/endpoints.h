#pragma once
#include <QLatin1String>

// Where the client finds the server: the paths it calls and the server
// routes, the headers both read, and the reference server's default port.
namespace protocol {

// The reference server listens here unless told otherwise; the client's
// built-in address points at it.
inline constexpr int kDefaultPort = 8443;

namespace path {
inline constexpr QLatin1String kLookupV2("/v2/lookup");
inline constexpr QLatin1String kLookupV1("/api/v1/lookup");
inline constexpr QLatin1String kLearningProgress("/api/v1/learning/progress");
inline constexpr QLatin1String kChallengeVerify("/api/v1/challenge/verify");
inline constexpr QLatin1String kAuthStatus("/api/v1/auth/status");
inline constexpr QLatin1String kAuthLogout("/api/v1/auth/logout");
inline constexpr QLatin1String kAuthLogin("/api/v1/auth/login");
inline constexpr QLatin1String kSendResetCode("/api/v1/auth/send-reset-code");
inline constexpr QLatin1String kRecover("/api/v1/auth/recover");
inline constexpr QLatin1String kRegisterCode("/api/v1/auth/register-code");
inline constexpr QLatin1String kRegister("/api/v1/auth/register");
inline constexpr QLatin1String kAuthOnline("/api/v1/auth/online");
inline constexpr QLatin1String kAuthKick("/api/v1/auth/kick");
inline constexpr QLatin1String kDiagnostics("/api/v1/diagnostics");
inline constexpr QLatin1String kUpdateInfo("/api/v1/update/info");
inline constexpr QLatin1String kUpdateFile("/api/v1/update/file");
} // namespace path

namespace header {
// The session token, unchanged.
inline constexpr char kAuthorization[] = "Authorization";
// "1" when the body travels in the envelope (protocol/envelope.h).
inline constexpr char kEncrypted[] = "X-Encrypted";
inline constexpr char kEncryptedFlag[] = "1";
} // namespace header

} // namespace protocol
