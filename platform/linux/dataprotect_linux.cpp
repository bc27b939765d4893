// The blob is an AES-256-GCM container under a random per-user key, behind a
// one-byte tag saying where that key lives: in the Secret Service when a
// keyring answers, else in a file only the user can read.
#include "platform/dataprotect.h"

#include <libsecret/secret.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// The first byte of every blob is one of these two tags. It tells unprotectData where to fetch the
// key.
constexpr std::uint8_t kKeyringTag = 'K';
constexpr std::uint8_t kFileTag = 'F';

// Static, so the pointer stays valid for detached workers. Lookup and store both use
// purpose=session-token, so they address the same item.
const SecretSchema* keySchema()
{
    static const SecretSchema schema
        = {"org.lumo10k.TokenKey",
           SECRET_SCHEMA_NONE,
           {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
           0,
           nullptr,
           nullptr,
           nullptr,
           nullptr,
           nullptr,
           nullptr,
           nullptr};
    return &schema;
}

// Each byte becomes two lowercase digits, for example 0xA7 becomes "a7".
std::string toHex(const Bytes& b)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

bool fromHex(const char* text, Bytes& out)
{
    out.clear();
    auto nibble = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    // Reads pairs of characters. A lone trailing character ends the loop without being read.
    for (; text[0] && text[1]; text += 2) {
        const int hi = nibble(text[0]), lo = nibble(text[1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(std::uint8_t(hi * 16 + lo));
    }
    // Only lowercase digits are accepted, matching toHex. The decoded result must be exactly one
    // AES-256 key long.
    return out.size() == kAes256KeySize;
}

// ------------------------------------------------------------ keyring calls

// One keyring call and its result. The worker holds its own reference, so a
// worker that outlives its caller (stuck in D-Bus) only touches memory it owns.
struct KeyringCall {
    // Guards finished and abandoned, and is paired with changed for the waiting caller.
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    // Set by abandonKeyringCalls so a waiting caller returns at once instead of waiting for its
    // deadline.
    bool abandoned = false;
    // Written by the worker before `finished`; read only after it.
    bool succeeded = false;
    std::string secret;
    // Owned by the call and released in the destructor, so it outlives a worker that is still
    // running.
    GCancellable* cancellable = g_cancellable_new();

    KeyringCall() = default;
    KeyringCall(const KeyringCall&) = delete;
    KeyringCall& operator=(const KeyringCall&) = delete;
    ~KeyringCall() { g_object_unref(cancellable); }
};
using KeyringWork = std::function<void(KeyringCall&)>;

// NoWorker means the worker thread could not be started.
enum class CallEnd { Finished, TimedOut, NoWorker };

// Calls whose callers are still waiting. abandonKeyringCalls uses this list to wake them.
std::mutex g_pendingMutex;
std::vector<std::shared_ptr<KeyringCall>> g_pending;
// Once set, nothing in this file clears it, and every later call gives up before starting a
// worker.
bool g_abandoned = false; // under g_pendingMutex

void forget(const std::shared_ptr<KeyringCall>& call)
{
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    for (auto it = g_pending.begin(); it != g_pending.end(); ++it) {
        if (*it == call) {
            g_pending.erase(it);
            return;
        }
    }
}

// libsecret's synchronous calls run their own main context, so each worker
// needs nothing but its thread. A call not done by the deadline is
// cancelled and left to end on its own.
CallEnd runKeyringCall(Clock::time_point deadline, KeyringWork work, std::shared_ptr<KeyringCall>& call)
{
    // The call is handed back through the parameter so the caller can read succeeded and secret
    // after Finished.
    call = std::make_shared<KeyringCall>();
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        if (g_abandoned)
            return CallEnd::TimedOut;
        g_pending.push_back(call);
    }
    try {
        // The thread captures its own shared_ptr copy and is detached, so the caller never joins a
        // worker that may be stuck.
        std::thread([call, work = std::move(work)] {
            work(*call);
            {
                std::lock_guard<std::mutex> lock(call->mutex);
                call->finished = true;
            }
            call->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // The thread constructor throws system_error when no thread can be made. The call is then
        // dropped from g_pending and reported as NoWorker.
        forget(call);
        return CallEnd::NoWorker;
    }
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(call->mutex);
        // Wakes on completion, on abandonment, or at the deadline. Anything short of finished is
        // treated as a timeout.
        call->changed.wait_until(lock, deadline, [&] { return call->finished || call->abandoned; });
        finished = call->finished;
    }
    forget(call);
    if (finished)
        return CallEnd::Finished;
    // Asks libsecret to stop the late call. The worker still ends on its own and frees its copy.
    g_cancellable_cancel(call->cancellable);
    return CallEnd::TimedOut;
}

void lookupKey(KeyringCall& call)
{
    GError* error = nullptr;
    gchar* stored
        = secret_password_lookup_sync(keySchema(), call.cancellable, &error, "purpose", "session-token", nullptr);
    // No error means a Secret Service answered, even when no item exists, in which case secret
    // stays empty.
    call.succeeded = !error;
    if (error)
        g_error_free(error);
    if (stored) {
        call.secret = stored;
        secret_password_free(stored);
    }
}

// Keyring calls of this process, one at a time: two first-time callers
// must not each store a key of their own. Waiting here counts against the
// caller's deadline too.
std::timed_mutex g_keyringMutex;

KeyringAnswer keyringKey(bool create, Clock::time_point deadline, Bytes& key)
{
    // Waiting for the lock uses the same deadline, so a queued caller cannot exceed it.
    std::unique_lock<std::timed_mutex> lock(g_keyringMutex, deadline);
    if (!lock.owns_lock())
        return KeyringAnswer::TimedOut;

    std::shared_ptr<KeyringCall> lookup;
    switch (runKeyringCall(deadline, lookupKey, lookup)) {
    case CallEnd::TimedOut:
        return KeyringAnswer::TimedOut;
    case CallEnd::NoWorker:
        // Without a worker the keyring is reported as absent, so protectData falls back to the key
        // file.
        return KeyringAnswer::Absent;
    case CallEnd::Finished:
        break;
    }
    if (!lookup->succeeded)
        return KeyringAnswer::Absent; // no Secret Service answering
    // A stored value that fails to decode counts as missing. It gets replaced when create is set.
    if (!lookup->secret.empty() && fromHex(lookup->secret.c_str(), key))
        return KeyringAnswer::Kept;
    if (!create)
        return KeyringAnswer::Refused;

    // None yet (or unreadable, which sealed nothing): a new one, replacing it.
    key.assign(kAes256KeySize, 0);
    if (!randomBytes(key.data(), key.size()))
        return KeyringAnswer::Refused;
    const std::string hex = toHex(key);
    std::shared_ptr<KeyringCall> store;
    // hex is captured by value, so a worker that outlives this function still owns its text.
    const CallEnd end = runKeyringCall(
        deadline,
        [hex](KeyringCall& call) {
            GError* error = nullptr;
            call.succeeded = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT,
                                                        "Lumo10k session key", hex.c_str(), call.cancellable,
                                                        &error, "purpose", "session-token", nullptr);
            if (error)
                g_error_free(error);
        },
        store);
    if (end == CallEnd::TimedOut)
        return KeyringAnswer::TimedOut;
    // The key was generated before storing. If the store fails it is discarded, and protectData
    // makes a file key instead.
    return end == CallEnd::Finished && store->succeeded ? KeyringAnswer::Kept : KeyringAnswer::Refused;
}

// ----------------------------------------------------------------- key file

std::string keyFilePath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string dir;
    // XDG_CONFIG_HOME is used only when it is absolute. Otherwise HOME=/home/u gives
    // /home/u/.config, and with no HOME the path is empty.
    if (config && *config == '/') {
        dir = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            return {};
        dir = std::string(home) + "/.config";
    }
    return dir + "/lumo10k/token.key";
}

bool readKeyFile(const std::string& path, Bytes& key)
{
    // O_NOFOLLOW refuses a symlink as the final path component. A single read must return a full
    // key, so a short file counts as no key.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    key.assign(kAes256KeySize, 0);
    const ssize_t n = read(fd, key.data(), key.size());
    close(fd);
    return n == ssize_t(kAes256KeySize);
}

std::mutex g_keyFileMutex;

// The mutex keeps two threads from each writing their own new key file.
bool fileKey(bool create, Bytes& key)
{
    std::lock_guard<std::mutex> lock(g_keyFileMutex);
    const std::string path = keyFilePath();
    if (path.empty())
        return false;
    if (readKeyFile(path, key))
        return true;
    if (!create)
        return false;
    // For a path ending in dir/token.key, dir is the key's directory and parent is the directory
    // above it. The parent's mkdir result is ignored, since it usually exists already.
    const std::string dir = path.substr(0, path.rfind('/'));
    const std::string parent = dir.substr(0, dir.rfind('/'));
    mkdir(parent.c_str(), 0700);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    key.assign(kAes256KeySize, 0);
    if (!randomBytes(key.data(), key.size()))
        return false;
    // Written under a temporary name, then renamed: a reader never sees half a key.
    const std::string tmp = path + ".new";
    // Clears a leftover temporary file so the O_EXCL open below can create the file with mode
    // 0600.
    unlink(tmp.c_str());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // fsync runs before the rename so the renamed file already holds the full key on disk.
    const bool written = write(fd, key.data(), key.size()) == ssize_t(key.size()) && fsync(fd) == 0;
    close(fd);
    if (!written || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

Clock::time_point keyringDeadline()
{
    return Clock::now() + std::chrono::milliseconds(kKeyringDeadlineMs);
}

} // namespace

bool protectData(const Bytes& plain, Bytes& blob, ProtectReport* report)
{
    Bytes key;
    std::uint8_t tag = kKeyringTag;
    const KeyringAnswer answer = keyringKey(true, keyringDeadline(), key);
    if (report) {
        report->keyring = answer;
        report->keyFile.clear();
    }
    // Any answer other than Kept, including a timeout, falls back to the file key, and the tag
    // records that choice.
    if (answer != KeyringAnswer::Kept) {
        tag = kFileTag;
        if (!fileKey(true, key))
            return false;
        if (report)
            report->keyFile = keyFilePath();
    }
    Bytes sealed;
    if (!aesGcmSeal(key, plain.data(), plain.size(), sealed))
        return false;
    // The blob is one tag byte followed by the GCM container.
    blob.assign(1, tag);
    blob.insert(blob.end(), sealed.begin(), sealed.end());
    return true;
}

bool unprotectData(const Bytes& blob, Bytes& plain)
{
    plain.clear();
    if (blob.empty())
        return false;
    Bytes key;
    // create is false on this path, so opening never makes a new key. An unknown tag fails.
    const bool haveKey = blob[0] == kKeyringTag ? keyringKey(false, keyringDeadline(), key) == KeyringAnswer::Kept
        : blob[0] == kFileTag                   ? fileKey(false, key)
                                                : false;
    return haveKey && aesGcmOpen(key, blob.data() + 1, blob.size() - 1, plain);
}

// Returns the path whether or not the file exists.
std::string dataProtectKeyFile()
{
    return keyFilePath();
}

// Stops further keyring calls and releases current waiters, which then return TimedOut.
void abandonKeyringCalls()
{
    std::vector<std::shared_ptr<KeyringCall>> pending;
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        g_abandoned = true;
        // Works on a copy so no call mutex is taken while g_pendingMutex is held.
        pending = g_pending;
    }
    for (const auto& call : pending) {
        {
            std::lock_guard<std::mutex> lock(call->mutex);
            call->abandoned = true;
        }
        call->changed.notify_all();
        // Cancelling also prompts a worker stuck in a libsecret call to return.
        g_cancellable_cancel(call->cancellable);
    }
}

} // namespace platform
