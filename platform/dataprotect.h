#pragma once
// Protection of small secrets at rest (the session token), bound to the
// current user: a blob written by another user or on another machine does
// not open.
//
// Where a desktop keyring runs, the key lives there, else in a per-user key
// file (mode 0600). A keyring may prompt and never be answered, or never
// reply at all: every keyring call runs on a worker of its own, and one
// protect or unprotect waits for the keyring at most kKeyringDeadlineMs.
// A worker that is still stuck after that is left behind detached; it holds
// nothing the caller or the process exit needs. So a call may block for up
// to the deadline: keep it off the GUI thread. Thread-safe; calls are
// serialised, so two first-time callers never make two keys.
#include "platform/crypto.h"

#include <string>

namespace platform {

constexpr int kKeyringDeadlineMs = 3000;

// What the keyring did for one protect.
enum class KeyringAnswer {
    Kept, // the key rests in the keyring
    Absent, // no keyring service answered at all: the key file, as on any desktop without one
    Refused, // a keyring answered but did not keep the key (error, prompt dismissed)
    TimedOut, // no answer within the deadline, or keyring calls were abandoned
};

struct ProtectReport {
    KeyringAnswer keyring = KeyringAnswer::Absent;
    // The key file that holds the key, when the key does not rest in the keyring.
    std::string keyFile;
};

bool protectData(const Bytes& plain, Bytes& blob, ProtectReport* report = nullptr);
bool unprotectData(const Bytes& blob, Bytes& plain);

// The per-user key file; empty when there is no home to put it in.
std::string dataProtectKeyFile();

// From now on keyring calls give up at once, and calls waiting for the
// keyring stop waiting (the key then goes to the key file). For the quit,
// when nothing may wait for a keyring any more.
void abandonKeyringCalls();

} // namespace platform
