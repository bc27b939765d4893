#pragma once
// Small screen-geometry values shared by the OS seam. Physical pixels.

namespace platform {

struct Point {
    int x = 0;
    int y = 0;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool contains(Point p) const
    {
        return width > 0 && height > 0 && p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
    }
};

} // namespace platform
