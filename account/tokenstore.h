#pragma once
#include <QFuture>
#include <QString>

// The session token at rest: protected for the current user and stored as
// Base64 text under "auth/token". Anything that does not open reads as empty.
//
// Protecting and opening may ask the desktop keyring, which can take up to
// platform::kKeyringDeadlineMs: the GUI thread uses the background variants
// in account::, the plain functions are for other threads and tools.
QString protectToken(const QString& token);
QString unprotectToken(const QString& stored);

// The stored session in the settings ("auth/token"), synced at once.
QString storedToken(); // unprotected; empty when absent or unreadable
void storeToken(const QString& token);
// Also outdates a store still running, so a late one never brings the token back.
void removeStoredToken();

namespace account {

struct TokenStoreOutcome {
    bool stored = false; // "auth/token" holds the protected token
    bool keyringFailed = false; // a keyring runs but refused, was cancelled or did not answer in time
    bool keyringTimedOut = false;
    QString keyFile; // the key file (mode 0600) when the key rests there
};

// storeToken, telling where the key went. Of two stores the later one
// stands; one that finishes after a newer store or a removal writes nothing.
TokenStoreOutcome storeTokenReporting(const QString& token);

// storeToken and storedToken on the global thread pool.
QFuture<TokenStoreOutcome> storeTokenInBackground(const QString& token);
QFuture<QString> readStoredTokenInBackground();

// What the user is told when a keyring did not keep the key; empty when
// there is nothing to tell.
QString keyFileNotice(const TokenStoreOutcome& outcome);

} // namespace account
