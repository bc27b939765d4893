#pragma once
#include <QString>

// The session token at rest: protected for the current user and stored as
// Base64 text under "auth/token". Anything that does not open reads as empty.
QString protectToken(const QString& token);
QString unprotectToken(const QString& stored);

// The stored session in the settings ("auth/token"), synced at once.
QString storedToken();           // unprotected; empty when absent or unreadable
void storeToken(const QString& token);
void removeStoredToken();
