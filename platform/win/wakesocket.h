#pragma once
// A connected pair of loopback sockets: Windows has no pipe that an event
// loop's socket notifier can watch, so the seam's "descriptor that turns
// readable" is the read end of this pair.
#include <cstdint>

namespace platform::win {

struct WakeSocket {
    std::uintptr_t readEnd = ~std::uintptr_t(0);
    std::uintptr_t writeEnd = ~std::uintptr_t(0);

    bool isValid() const { return readEnd != ~std::uintptr_t(0); }
};

// Both ends non-blocking; invalid on failure.
WakeSocket openWakeSocket();
void closeWakeSocket(WakeSocket& wake);
// One byte; never blocks (a full buffer already wakes the reader).
void signalWakeSocket(const WakeSocket& wake);
// Reads what is there without blocking; true when anything was.
bool drainWakeSocket(std::uintptr_t readEnd);

} // namespace platform::win
