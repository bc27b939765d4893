#pragma once
// The pointer and the system tick count. Plain C++; see platform/linux/.
#include "platform/geometry.h"

#include <cstdint>
#include <memory>

namespace platform {

// Milliseconds from a fixed point in the past; never goes backwards.
std::uint64_t tickCountMs();

// Where the pointer is now, in screen pixels. False without a display.
// Cheap enough (one round trip) to be polled every few milliseconds, and it
// sees every kind of move, including a pointer warped by a program.
bool pointerPosition(Point* out);

// Tells that the pointer moved without polling it: on X11 the raw motion
// events of every pointer device (XInput2), read on a connection of the
// watch's own. A pointer that a program warps sends none, so a caller still
// polls now and then. Use from one thread.
class PointerMotionWatch {
public:
    PointerMotionWatch();
    ~PointerMotionWatch();
    PointerMotionWatch(const PointerMotionWatch&) = delete;
    PointerMotionWatch& operator=(const PointerMotionWatch&) = delete;

    // The events are available (a display with XInput 2.2 or later).
    bool isValid() const;
    // A descriptor that turns readable when events arrive; -1 when invalid.
    int descriptor() const;
    // Motion events are asked for only while enabled (starts disabled), so
    // that none pile up unread on the connection meanwhile.
    void setEnabled(bool enabled);
    // Reads every event that has arrived, without blocking; true when one
    // of them was pointer motion.
    bool takeMotion();

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

} // namespace platform
