#pragma once
// Facts about the running process that are needed before any Qt object exists.
#include <string>

namespace platform {

// Absolute path of the running executable (UTF-8), empty when unknown.
std::string executablePath();

} // namespace platform
