// The blob is an AES-256-GCM container under a random per-user key, behind a
// one-byte tag saying where that key lives: in the Secret Service when a
// keyring answers, else in a file only the user can read.
#include "platform/dataprotect.h"

#include <libsecret/secret.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::uint8_t kKeyringTag = 'K';
constexpr std::uint8_t kFileTag = 'F';

const SecretSchema* keySchema()
{
    static const SecretSchema schema = {
        "org.lumo10k.TokenKey", SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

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
    auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (; text[0] && text[1]; text += 2) {
        const int hi = nibble(text[0]), lo = nibble(text[1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(std::uint8_t(hi * 16 + lo));
    }
    return out.size() == kAes256KeySize;
}

bool keyringKey(bool create, Bytes& key)
{
    GError* error = nullptr;
    gchar* stored = secret_password_lookup_sync(keySchema(), nullptr, &error, "purpose", "session-token", nullptr);
    if (error) {
        g_error_free(error);
        return false; // no Secret Service answering
    }
    if (stored) {
        const bool ok = fromHex(stored, key);
        secret_password_free(stored);
        return ok;
    }
    if (!create)
        return false;
    key.assign(kAes256KeySize, 0);
    if (!randomBytes(key.data(), key.size()))
        return false;
    const std::string hex = toHex(key);
    const gboolean saved = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, "Lumo10k session key",
                                                      hex.c_str(), nullptr, &error, "purpose", "session-token",
                                                      nullptr);
    if (error)
        g_error_free(error);
    return saved;
}

std::string keyFilePath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string dir;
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
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    key.assign(kAes256KeySize, 0);
    const ssize_t n = read(fd, key.data(), key.size());
    close(fd);
    return n == ssize_t(kAes256KeySize);
}

bool fileKey(bool create, Bytes& key)
{
    const std::string path = keyFilePath();
    if (path.empty())
        return false;
    if (readKeyFile(path, key))
        return true;
    if (!create)
        return false;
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
    unlink(tmp.c_str());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool written = write(fd, key.data(), key.size()) == ssize_t(key.size()) && fsync(fd) == 0;
    close(fd);
    if (!written || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace

bool protectData(const Bytes& plain, Bytes& blob)
{
    Bytes key;
    std::uint8_t tag = kKeyringTag;
    if (!keyringKey(true, key)) {
        tag = kFileTag;
        if (!fileKey(true, key))
            return false;
    }
    Bytes sealed;
    if (!aesGcmSeal(key, plain.data(), plain.size(), sealed))
        return false;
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
    const bool haveKey = blob[0] == kKeyringTag ? keyringKey(false, key)
                       : blob[0] == kFileTag    ? fileKey(false, key)
                                                : false;
    return haveKey && aesGcmOpen(key, blob.data() + 1, blob.size() - 1, plain);
}

} // namespace platform
