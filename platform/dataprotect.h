#pragma once
// Protection of small secrets at rest (the session token), bound to the
// current user: a blob written by another user or on another machine does
// not open.
#include "platform/crypto.h"

namespace platform {

bool protectData(const Bytes& plain, Bytes& blob);
bool unprotectData(const Bytes& blob, Bytes& plain);

} // namespace platform
