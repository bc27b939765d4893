/*
 * Monitor geometry and screen capture through xcb. Each public function opens its own short-lived
 * Connection. monitorsOf tries Xinerama first, then RandR 1.5 monitors, then falls back to the
 * whole root screen. grabScreenArea fetches a ZPixmap of the root window and converts 32- or
 * 16-bit pixels into BGRA bytes.
 */
#include "platform/screen.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xinerama.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// One connection per call: the functions run on any thread and keep no
// state, and an X error arrives as a reply here instead of ending the process.
struct Connection {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;

    // xcb_connect reports the preferred screen number, and the iterator is advanced to it. If the
    // number is out of range, screen stays null and ok() is false.
    Connection()
    {
        int number = 0;
        c = xcb_connect(nullptr, &number);
        if (!c || xcb_connection_has_error(c))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; it.rem && i < number; ++i)
            xcb_screen_next(&it);
        if (it.rem)
            screen = it.data;
    }
    ~Connection()
    {
        if (c)
            xcb_disconnect(c);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return screen != nullptr; }
};

// xcb replies are malloc'd, so they are released with std::free.
template<typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T> Reply<T> reply(T* r)
{
    return Reply<T>(r, &std::free);
}

std::vector<ScreenRect> xineramaMonitors(xcb_connection_t* c)
{
    std::vector<ScreenRect> out;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xinerama_id);
    if (!ext || !ext->present)
        return out;
    // Xinerama can be present but inactive, which also yields an empty list.
    auto active = reply(xcb_xinerama_is_active_reply(c, xcb_xinerama_is_active(c), nullptr));
    if (!active || !active->state)
        return out;
    auto screens = reply(xcb_xinerama_query_screens_reply(c, xcb_xinerama_query_screens(c), nullptr));
    if (!screens)
        return out;
    const xcb_xinerama_screen_info_t* info = xcb_xinerama_query_screens_screen_info(screens.get());
    const int n = xcb_xinerama_query_screens_screen_info_length(screens.get());
    for (int i = 0; i < n; ++i)
        out.push_back({info[i].x_org, info[i].y_org, info[i].width, info[i].height});
    return out;
}

std::vector<ScreenRect> randrMonitors(xcb_connection_t* c, xcb_window_t root)
{
    std::vector<ScreenRect> out;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present)
        return out;
    // Monitors need RandR 1.5, so an older server yields an empty list.
    auto version = reply(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 5))
        return out;
    // The 1 asks for active monitors only.
    auto monitors = reply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (!monitors)
        return out;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
         xcb_randr_monitor_info_next(&it))
        out.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
    return out;
}

// Example: with Xinerama inactive and RandR 1.4, the result is the single rectangle 0,0 by the
// root's pixel size.
std::vector<ScreenRect> monitorsOf(const Connection& x)
{
    std::vector<ScreenRect> out = xineramaMonitors(x.c);
    if (out.empty())
        out = randrMonitors(x.c, x.screen->root);
    if (out.empty())
        out.push_back({0, 0, x.screen->width_in_pixels, x.screen->height_in_pixels});
    return out;
}

// Looks up the pixmap format for a depth. Returns 0 when none matches, which grabScreenArea turns
// into an empty image.
int bitsPerPixel(xcb_connection_t* c, int depth)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth)
            return it.data->bits_per_pixel;
    return 0;
}

} // namespace

std::vector<ScreenRect> screenMonitors()
{
    Connection x;
    if (!x.ok())
        return {};
    return monitorsOf(x);
}

ScreenRect virtualScreen()
{
    Connection x;
    if (!x.ok())
        return {};
    return {0, 0, x.screen->width_in_pixels, x.screen->height_in_pixels};
}

BgraImage grabScreenArea(const ScreenRect& area)
{
    BgraImage out;
    // Widths and heights above 0x7fff are rejected, keeping the 16-bit casts below in range.
    if (area.isEmpty() || area.width > 0x7fff || area.height > 0x7fff)
        return out;
    Connection x;
    if (!x.ok())
        return out;
    const ScreenRect root {0, 0, x.screen->width_in_pixels, x.screen->height_in_pixels};
    // Only areas lying fully inside the root are requested.
    if (!root.contains(area))
        return out;

    xcb_generic_error_t* error = nullptr;
    auto image = reply(
        xcb_get_image_reply(x.c,
                            xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.screen->root, int16_t(area.x),
                                          int16_t(area.y), uint16_t(area.width), uint16_t(area.height), ~0u),
                            &error));
    // The error is freed whether or not one was set; failure shows only as a null reply.
    std::free(error);
    if (!image)
        return out;

    const int bpp = bitsPerPixel(x.c, image->depth);
    const bool msbFirst = xcb_get_setup(x.c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    const uint8_t* data = xcb_get_image_data(image.get());
    const size_t length = size_t(xcb_get_image_data_length(image.get()));
    const size_t w = size_t(area.width), h = size_t(area.height);
    // Rows are padded to 32 bits, which 32- and 16-bit pixels fill exactly
    // or to the next even pixel.
    const size_t stride = bpp == 32 ? w * 4 : bpp == 16 ? ((w * 2 + 3) / 4) * 4 : 0;
    // Other pixel sizes, such as packed 24-bit or 8-bit, give stride 0 and an empty image.
    if (stride == 0 || length < stride * h)
        return out;

    out.width = area.width;
    out.height = area.height;
    out.bytes.resize(w * h * 4);
    uint8_t* dst = out.bytes.data();
    for (size_t row = 0; row < h; ++row) {
        const uint8_t* src = data + row * stride;
        uint8_t* d = dst + row * w * 4;
        // LSB-first 32-bit pixels already lie in memory as blue, green, red, pad, so a row copies
        // straight across, the fourth byte included.
        if (bpp == 32 && !msbFirst) {
            std::memcpy(d, src, w * 4);
        } else if (bpp == 32) {
            // MSB-first order reverses each pixel's four bytes.
            for (size_t i = 0; i < w; ++i) {
                d[4 * i] = src[4 * i + 3];
                d[4 * i + 1] = src[4 * i + 2];
                d[4 * i + 2] = src[4 * i + 1];
                d[4 * i + 3] = src[4 * i];
            }
        } else {
            for (size_t i = 0; i < w; ++i) {
                const unsigned v = msbFirst ? (unsigned(src[2 * i]) << 8) | src[2 * i + 1]
                                            : (unsigned(src[2 * i + 1]) << 8) | src[2 * i];
                // RGB565 channels are widened by repeating their top bits: r = 31 gives 255, and r
                // = 16 gives 128 | 4 = 132.
                const unsigned r = (v >> 11) & 0x1f, g = (v >> 5) & 0x3f, b = v & 0x1f;
                d[4 * i] = uint8_t((b << 3) | (b >> 2));
                d[4 * i + 1] = uint8_t((g << 2) | (g >> 4));
                d[4 * i + 2] = uint8_t((r << 3) | (r >> 2));
                d[4 * i + 3] = 0xff;
            }
        }
    }
    return out;
}

} // namespace platform
