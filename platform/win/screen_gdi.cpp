/*
 * Lists the monitors, reports the bounding box of the whole desktop, and copies a part of that
 * desktop into a 32-bit BGRA image. grabScreenArea checks its area against virtualScreen before it
 * touches GDI, and it releases every handle it took on each path out.
 */
#include "platform/screen.h"

#include <windows.h>

#include <cstring>

namespace platform {
namespace {

BOOL CALLBACK addMonitor(HMONITOR, HDC, LPRECT r, LPARAM list)
{
    // The callback's RECT gives right and bottom edges, so width and height are their differences.
    // A monitor from (-1920, 0) to (0, 1080) becomes {-1920, 0, 1920, 1080}.
    reinterpret_cast<std::vector<ScreenRect>*>(list)->push_back(
        ScreenRect {r->left, r->top, r->right - r->left, r->bottom - r->top});
    // TRUE keeps the enumeration going to the next monitor.
    return TRUE;
}

} // namespace

std::vector<ScreenRect> screenMonitors()
{
    std::vector<ScreenRect> monitors;
    EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}

ScreenRect virtualScreen()
{
    return ScreenRect {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                       GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

BgraImage grabScreenArea(const ScreenRect& area)
{
    BgraImage image;
    // An area of zero size, or one only partly on the desktop, yields an empty image.
    if (area.isEmpty() || !virtualScreen().contains(area))
        return image;
    HDC screen = GetDC(nullptr);
    if (!screen)
        return image;
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = area.width;
    // Because the rows are top-down, row 0 of the bits is the top of the area and the buffer can
    // be copied straight into image.bytes.
    info.bmiHeader.biHeight = -area.height; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = memory ? CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        // CAPTUREBLT takes layered windows (other programs' popups) too.
        if (BitBlt(memory, 0, 0, area.width, area.height, screen, area.x, area.y, SRCCOPY | CAPTUREBLT)) {
            // Pending GDI work is flushed so the DIB bits hold the finished copy before they are
            // read.
            GdiFlush();
            image.width = area.width;
            image.height = area.height;
            image.bytes.resize(static_cast<std::size_t>(area.width) * area.height * 4);
            std::memcpy(image.bytes.data(), bits, image.bytes.size());
        }
        SelectObject(memory, old);
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (memory)
        DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return image;
}

} // namespace platform
