#pragma once
// Pixels of the desktop. Plain C++; see platform/linux/ for X11.
#include <cstdint>
#include <vector>

namespace platform {

// A rectangle in virtual-desktop pixels; right and bottom are exclusive.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool contains(const ScreenRect& r) const
    {
        return r.x >= x && r.y >= y && r.right() <= right() && r.bottom() <= bottom();
    }
};

// Top-down 32-bit pixels, bytes blue, green, red, X (the fourth byte is not
// set); a row is width * 4 bytes.
struct BgraImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;

    bool isNull() const { return width <= 0 || height <= 0; }
};

// The monitors in virtual-desktop coordinates, in the system's order;
// empty when no display can be reached.
std::vector<ScreenRect> screenMonitors();

// The whole desktop; empty when no display can be reached.
ScreenRect virtualScreen();

// The pixels of `area`, which must lie inside the desktop; a null image
// otherwise or on any failure.
BgraImage grabScreenArea(const ScreenRect& area);

} // namespace platform
