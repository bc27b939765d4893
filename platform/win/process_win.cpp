/*
 * Returns the running program's path as narrow text, growing a wide buffer until the whole path
 * fits.
 */
#include "platform/process.h"

#include "wintext.h"

namespace platform {

std::string executablePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A length equal to the buffer size means the path was cut off, so the buffer doubles
        // until it exceeds 32768 characters.
        if (length < path.size())
            return win::narrow(path.data(), static_cast<int>(length));
        if (path.size() > 32768)
            return {};
        path.resize(path.size() * 2);
    }
}

} // namespace platform
