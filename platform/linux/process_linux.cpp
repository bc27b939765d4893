/*
 * Reads the /proc/self/exe link; returns empty on failure, or when the result fills the whole
 * buffer and may be truncated.
 */
#include "platform/process.h"

#include <climits>
#include <unistd.h>

namespace platform {

std::string executablePath()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf))
        return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

} // namespace platform
