#pragma once
#include <QString>

namespace lexicon {
// Base URL of the dictionary server, resolved afresh on each call: the
// environment, then "server.ini", then the built-in default, the reference
// server on loopback at its default port. Only https addresses are taken
// from the first two.
QString serverUrl();
QString serverUrlV2();

// The steps of the resolution, for callers that need one of them.
QString builtInServerUrl();
bool isHttpsUrl(const QString& url);
// First non-empty "server_url=" value in the server.ini files, unchecked.
QString serverUrlFromIniFiles();
QString serverUrlFromIniFile(const QString& path);

} // namespace lexicon
