#include "platform/pointer.h"

#include "platform/linux/x11connection.h"

#include <ctime>

namespace platform {

std::uint64_t tickCountMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
}

bool pointerPosition(Point* out)
{
    Display* d = x11::display();
    if (!d || !out)
        return false;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
        return false;
    out->x = rootX;
    out->y = rootY;
    return true;
}

} // namespace platform
