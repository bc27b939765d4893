#pragma once
#include <QString>

// The account input rules, one copy for both sides: the client refuses up
// front what the server would refuse, in its own words.
namespace protocol {

inline constexpr int kMaxEmailLength = 254;
inline constexpr int kMinPasswordLength = 8;
inline constexpr int kMaxPasswordLength = 256;

// The address as it is sent and as accounts are keyed: trimmed, lower-cased.
QString normalizedEmail(const QString& typed);
// At most 254 printable ASCII characters without blanks or the characters
// that could break a mail header (<>()[]\,;:"), exactly one "@" after at
// least one character, and a "." in the domain that is neither its first
// nor its last character. Judges the normalised address.
bool isValidEmail(const QString& normalized);
// 8 to 256 characters with a letter and a digit and no white space, each
// character judged by Qt's character classes. The server's refusal text is
// message::kIncompletePassword.
bool isCompletePassword(const QString& password);

} // namespace protocol
