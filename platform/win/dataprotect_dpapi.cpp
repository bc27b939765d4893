#include "platform/dataprotect.h"

#include <windows.h>

#include <dpapi.h>

#include <mutex>

// DPAPI binds the blob to the user's logon secret: the system keeps the key,
// so there is no keyring to wait for and no key file.
namespace platform {
namespace {

std::mutex g_mutex;

DATA_BLOB blobOf(const Bytes& bytes)
{
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = const_cast<BYTE*>(bytes.data());
    return blob;
}

bool take(DATA_BLOB& result, Bytes& out)
{
    out.assign(result.pbData, result.pbData + result.cbData);
    SecureZeroMemory(result.pbData, result.cbData);
    LocalFree(result.pbData);
    return true;
}

} // namespace

bool protectData(const Bytes& plain, Bytes& blob, ProtectReport* report)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB out {};
    if (!CryptProtectData(&in, L"Lumo10k", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    if (report) {
        report->keyring = KeyringAnswer::Kept;
        report->keyFile.clear();
    }
    return take(out, blob);
}

bool unprotectData(const Bytes& blob, Bytes& plain)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (blob.empty())
        return false;
    DATA_BLOB in = blobOf(blob);
    DATA_BLOB out {};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    return take(out, plain);
}

std::string dataProtectKeyFile()
{
    return {};
}

void abandonKeyringCalls()
{
    // DPAPI calls never prompt and answer from the local security service.
}

} // namespace platform
