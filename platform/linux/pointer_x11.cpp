/*
 * Pointer queries on X. pointerPosition asks the shared display for the root coordinates.
 * PointerMotionWatch opens its own Xlib connection, requiring XInput 2.1 or later. setEnabled
 * selects raw motion on the root for all master devices. The caller then watches descriptor() and
 * calls takeMotion to drain the events and learn whether the pointer moved.
 */
#include "platform/pointer.h"

#include "platform/linux/x11connection.h"

#include <X11/extensions/XInput2.h>

#include <ctime>

namespace platform {

std::uint64_t tickCountMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // tv_sec 2 and tv_nsec 345678901 give 2345 ms.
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
    // XQueryPointer returns false when the pointer is on another screen than the default root.
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
        return false;
    out->x = rootX;
    out->y = rootY;
    return true;
}

struct PointerMotionWatch::Connection {
    Display* display = nullptr;
    int xinputOpcode = 0;
};

PointerMotionWatch::PointerMotionWatch()
    : m_connection(std::make_unique<Connection>())
{
    // The thread's connection sets up the error handler this one shares.
    if (!x11::display())
        return;
    // A separate connection keeps raw events and the descriptor apart from the shared display's
    // traffic.
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return;
    // major and minor go in as the version asked for and come back as the server's version.
    int event = 0, error = 0, major = 2, minor = 2;
    // Raw events reach the root window whatever grabs there are from 2.1 on.
    if (!XQueryExtension(d, "XInputExtension", &m_connection->xinputOpcode, &event, &error)
        || XIQueryVersion(d, &major, &minor) != Success || (major == 2 && minor < 1)) {
        XCloseDisplay(d);
        return;
    }
    m_connection->display = d;
}

void PointerMotionWatch::setEnabled(bool enabled)
{
    Display* d = m_connection->display;
    if (!d)
        return;
    // When disabling, the mask stays all zero, so the same call clears raw motion on the root.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (enabled)
        XISetMask(bits, XI_RawMotion);
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    XFlush(d);
    // Discards motion already queued, so the next enable does not report stale movement.
    if (!enabled)
        takeMotion();
}

PointerMotionWatch::~PointerMotionWatch()
{
    if (m_connection->display)
        XCloseDisplay(m_connection->display);
}

bool PointerMotionWatch::isValid() const
{
    return m_connection->display != nullptr;
}

int PointerMotionWatch::descriptor() const
{
    // Returns -1 when no connection was opened, so callers must check before polling.
    return m_connection->display ? ConnectionNumber(m_connection->display) : -1;
}

bool PointerMotionWatch::takeMotion()
{
    Display* d = m_connection->display;
    if (!d)
        return false;
    bool moved = false;
    // XPending reads what the socket holds, so the descriptor is quiet again
    // afterwards and no event waits unseen in the queue.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        XGenericEventCookie& cookie = event.xcookie;
        // Everything that is not an XInput generic event is skipped.
        if (cookie.type != GenericEvent || cookie.extension != m_connection->xinputOpcode)
            continue;
        if (cookie.evtype == XI_RawMotion)
            moved = true;
    }
    return moved;
}

} // namespace platform
