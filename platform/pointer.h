#pragma once
// The pointer and the system tick count. Plain C++; see platform/linux/.
#include "platform/geometry.h"

#include <cstdint>

namespace platform {

// Milliseconds from a fixed point in the past; never goes backwards.
std::uint64_t tickCountMs();

// Where the pointer is now, in screen pixels. False without a display.
// Cheap enough (one round trip) to be polled every few milliseconds, and it
// sees every kind of move, including a pointer warped by a program.
bool pointerPosition(Point* out);

} // namespace platform
