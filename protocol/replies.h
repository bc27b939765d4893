#pragma once
#include <QLatin1String>

// Reply codes and the reply texts a client acts on. Application errors
// travel with HTTP 200 and a non-zero "code"; "message" is shown as it is.
namespace protocol {

namespace code {
inline constexpr int kOk = 0;
inline constexpr int kBadRequest = 400;
inline constexpr int kInvalidToken = 401;
// Login only: answer the arithmetic question in "data"."challenge" first.
inline constexpr int kLoginChallenge = 403;
inline constexpr int kNotFound = 404;
inline constexpr int kConflict = 409;
inline constexpr int kTooManyRequests = 429;
inline constexpr int kInternalError = 500;
// Lookup only: an arithmetic question (possibly with a proof of work).
inline constexpr int kMathChallenge = 501;
// Lookup only: a slider puzzle or a proof of work.
inline constexpr int kSliderChallenge = 502;
// Code requests only: the mail could not be sent, or there is no mail service.
inline constexpr int kMailFailed = 502;
inline constexpr int kMailNotConfigured = 503;
inline constexpr int kWrongCredentials = 1001;
} // namespace code

namespace message {
// A client treats any reply whose message holds this text as an ended session.
inline constexpr QLatin1String kInvalidToken("invalid token");
// Texts the registration dialog replaces with its own.
inline constexpr QLatin1String kMailNotConfigured("mail service not configured");
inline constexpr QLatin1String kTooManyRequests("too many requests, try later");
// Refusals of the input rules (protocol/inputrules.h).
inline constexpr QLatin1String kInvalidEmail("invalid email address");
inline constexpr QLatin1String
    kIncompletePassword("password needs at least 8 characters with a letter and a digit, no spaces");
} // namespace message

// Values of "challenge"."type".
namespace challenge {
inline constexpr QLatin1String kMath("math");
inline constexpr QLatin1String kSlider("slider");
inline constexpr QLatin1String kPow("pow");
} // namespace challenge

} // namespace protocol
