#pragma once
// Top-level windows of the desktop. Plain C++; see platform/linux/ for X11.
#include <string>

namespace platform {

// Full path of the executable that owns the foreground window (UTF-8),
// empty when there is none or it cannot be told.
std::string foregroundProcessImagePath();

} // namespace platform
