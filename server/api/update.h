#pragma once
#include "server/api/api.h"

namespace server {

// GET /api/v1/update/info: the current version's manifest in "data" (code
// 404 while nothing is published). GET /api/v1/update/file?name=PATH
// [&version=V]: the bytes of a published file (of the current version when
// V is absent), 404 for a name the manifest does not list. Neither needs a
// session: the program checks before anyone signs in, and every byte is
// verified against the pinned manifest's digest.
QList<Api::Route> updateRoutes(const ServerConfig& config);

} // namespace server
