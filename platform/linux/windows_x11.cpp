#include "platform/windows.h"

namespace platform {

// Filled in with the X11 window services; until then no window is known.
std::string foregroundProcessImagePath()
{
    return {};
}

} // namespace platform
