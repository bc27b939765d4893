#pragma once
#include <QLatin1String>

// The sealed log slice of a diagnostics upload, byte by byte:
//   "M1" | RSA-OAEP-SHA256(session key) under the server's 2048-bit key (256)
//        | AES-256-GCM container of qCompress(slice, 9): nonce 12 | cipher | tag 16
// Only the server's private key opens it.
namespace protocol::diagblob {

inline constexpr char kTag[] = "M1";
inline constexpr int kTagSize = 2;
inline constexpr int kWrappedKeySize = 256;
inline constexpr int kSessionKeySize = 32;
inline constexpr int kRsaBits = 2048;
inline constexpr unsigned kPublicExponent = 65537;
inline constexpr int kMinSize = kTagSize + kWrappedKeySize + 12 + 16;

} // namespace protocol::diagblob
