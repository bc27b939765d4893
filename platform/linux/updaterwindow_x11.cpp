/*
 * Shows a small borderless progress window for an update on an X11 display, driven from a detached
 * thread so the caller never blocks on the X server. open() starts runWindow with a Shared block
 * and waits up to openTimeoutMs for it to report opened or finished. update() and the destructor
 * then write status, percent or closing under the mutex and push a byte into the wake pipe.
 * runWindow owns the Display and the X11ProgressWindow. It repaints into an off-screen pixmap when
 * the values change or an Expose arrives, and otherwise sleeps in poll on the X socket and the
 * pipe until closing is set or the display is lost.
 */
#include "platform/updaterwindow.h"

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace platform {

// State shared by the caller's thread and the window thread, held through shared_ptr so the
// detached thread can outlive the UpdaterWindow; the flags, status and percent are only touched
// under mutex, while the pipe ends are set before the thread starts.
struct UpdaterWindow::Shared {
    std::mutex mutex;
    // Notified when opened or finished becomes true; open() and the destructor wait on it.
    std::condition_variable changed;
    std::string status;
    int percent = 0;
    // Set by the window thread once the window is mapped and synced; open() hands out an
    // UpdaterWindow only after it.
    bool opened = false;
    // Only ever raised: finish() ORs into it, so a later finish(false) keeps an earlier failure.
    bool failed = false;
    // Set by the caller; the window loop checks it at the top of every pass, before painting or
    // polling, and then leaves.
    bool closing = false;
    // Set once, by finish(), on every path out of runWindow.
    bool finished = false;
    // Non-blocking pipe: a byte written by update() or the destructor wakes the thread out of
    // poll.
    int wakeRead = -1;
    int wakeWrite = -1;
};

namespace {

constexpr int kWidth = UpdaterWindow::width;
constexpr int kHeight = UpdaterWindow::height;
// Colours are 0xRRGGBB, turned into core pixels by pixel() and into XRenderColor values by
// drawCentred().
constexpr unsigned kWhite = 0xFFFFFF;
constexpr unsigned kGreen = 0x16A34A;
constexpr unsigned kFillTop = 0x4ADE80;
constexpr unsigned kFillBottom = 0x22C55E;
constexpr unsigned kStatusGrey = 0x555555;
constexpr const char* kTitle = "升级";
// The family the program names, then the CJK faces that stand in for it.
constexpr const char* kFamilies = "Microsoft YaHei,WenQuanYi Micro Hei,Noto Sans CJK SC,AR PL UKai CN";

// Installed with XSetErrorHandler so a failed request is logged and drawing goes on, instead of
// Xlib's default handler ending the process.
int ignoreXError(Display*, XErrorEvent* event)
{
    std::fprintf(stderr, "lumo_updater: X error %d on request %d\n", event->error_code, event->request_code);
    return 0;
}

// Instead of Xlib's default (ending the process): the display is gone, the
// window thread stops and the installation goes on.
void markDisplayLost(Display*, void* lost)
{
    *static_cast<bool*>(lost) = true;
}

// The rectangle of the monitor under the pointer (the nearest one when the
// pointer is between monitors), the whole screen without RandR 1.5.
XRectangle monitorUnderPointer(Display* display, Window root)
{
    // The whole default screen is the fallback, returned when the pointer query fails, RandR is
    // missing or older than 1.5, or no monitor is listed.
    XRectangle area {0, 0, static_cast<unsigned short>(DisplayWidth(display, DefaultScreen(display))),
                     static_cast<unsigned short>(DisplayHeight(display, DefaultScreen(display)))};
    Window rootReturn = 0, child = 0;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, root, &rootReturn, &child, &px, &py, &wx, &wy, &mask))
        return area;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // The version is compared as major * 100 + minor: 1.5 gives 105 and passes, 1.4 gives 104 and
    // falls back to the whole screen.
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor)
        || major * 100 + minor < 105)
        return area;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    long best = -1;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        // dx is 0 when px lies in the monitor's column span, else the gap to its nearest edge
        // column; e.g. m.x = 1920, width 1920, px = 4000 gives 4000 - 3839 = 161. The squared
        // distance with a strict < keeps the first listed monitor on a tie, and the monitor
        // holding the pointer wins with 0.
        const long dx = px < m.x ? m.x - px : (px >= m.x + m.width ? px - (m.x + m.width - 1) : 0);
        const long dy = py < m.y ? m.y - py : (py >= m.y + m.height ? py - (m.y + m.height - 1) : 0);
        const long distance = dx * dx + dy * dy;
        if (best < 0 || distance < best) {
            best = distance;
            area = {static_cast<short>(m.x), static_cast<short>(m.y), static_cast<unsigned short>(m.width),
                    static_cast<unsigned short>(m.height)};
        }
    }
    // The list may be null, so it is freed only when present.
    if (monitors)
        XRRFreeMonitors(monitors);
    return area;
}

// A rounded rectangle in core drawing: two half-discs and a body, or four
// corner quarters and two bars for a small corner.
void fillRoundRect(Display* display, Drawable target, GC gc, int x, int y, int w, int h, int diameter)
{
    // The diameter is clamped to the shorter side so the corners never cross. For the 26-high bar
    // with diameter 26, r = 13: each pair of side quarters forms a half-disc, the first rectangle
    // covers the w - 26 middle and the second has height 0.
    diameter = std::min({diameter, w, h});
    const int r = diameter / 2;
    // Angles are in 64ths of a degree; each call fills one quarter, from 90 (top-left), 0
    // (top-right), 180 (bottom-left) and 270 (bottom-right).
    XFillArc(display, target, gc, x, y, diameter, diameter, 90 * 64, 90 * 64);
    XFillArc(display, target, gc, x + w - diameter, y, diameter, diameter, 0, 90 * 64);
    XFillArc(display, target, gc, x, y + h - diameter, diameter, diameter, 180 * 64, 90 * 64);
    XFillArc(display, target, gc, x + w - diameter, y + h - diameter, diameter, diameter, 270 * 64, 90 * 64);
    XFillRectangle(display, target, gc, x + r, y, w - 2 * r, h);
    XFillRectangle(display, target, gc, x, y + r, w, h - 2 * r);
}

// Owns the Display passed in and everything created on it, and is used only on the window thread.
// create() must succeed before paint(); the destructor closes the display as well.
class X11ProgressWindow {
public:
    explicit X11ProgressWindow(Display* display)
        : m_display(display)
        , m_screen(DefaultScreen(display))
        , m_visual(DefaultVisual(display, m_screen))
        , m_colormap(DefaultColormap(display, m_screen))
    {
    }

    ~X11ProgressWindow()
    {
        if (m_lost)
            return; // Xlib must not be called on a dead connection
        // Fonts and the Xft draw go before the pixmap they draw on, the window last, then the
        // connection; each handle is checked, so this also cleans up after a create() that failed
        // part way.
        for (XftFont* font : {m_titleFont, m_statusFont})
            if (font)
                XftFontClose(m_display, font);
        if (m_draw)
            XftDrawDestroy(m_draw);
        if (m_gc)
            XFreeGC(m_display, m_gc);
        if (m_buffer)
            XFreePixmap(m_display, m_buffer);
        if (m_window)
            XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }

    bool lost() const { return m_lost; }

    bool create()
    {
        // Set first, so a connection lost during any later request is seen through m_lost, which
        // lost(), paint() and takeEvents() check.
        XSetIOErrorExitHandler(m_display, markDisplayLost, &m_lost);
        const Window root = RootWindow(m_display, m_screen);
        const XRectangle monitor = monitorUnderPointer(m_display, root);
        // Centred on that monitor, e.g. a monitor at x 1920, 1920 wide, and a window 400 wide give
        // x = 1920 + 760 = 2680; the result is negative relative to the monitor when the monitor
        // is smaller than the window.
        const int x = monitor.x + (monitor.width - kWidth) / 2;
        const int y = monitor.y + (monitor.height - kHeight) / 2;

        // No frame and above the others without asking a window manager; the
        // background is never erased, every paint covers the whole window.
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixmap = None;
        attributes.event_mask = ExposureMask;
        // Parent's depth and visual; Expose is the only selected event, so key and button events
        // are not delivered to this client.
        m_window = XCreateWindow(m_display, root, x, y, kWidth, kHeight, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
        if (!m_window)
            return false;
        // Properties and shape are set before mapping so the window appears with them.
        setIdentity();
        setRoundedShape();

        // All drawing goes to this off-screen buffer of the window's size and depth; paint()
        // copies it in one request, so the window never shows a half-drawn frame.
        m_buffer = XCreatePixmap(m_display, m_window, kWidth, kHeight, DefaultDepth(m_display, m_screen));
        m_gc = XCreateGC(m_display, m_buffer, 0, nullptr);
        m_draw = XftDrawCreate(m_display, m_buffer, m_visual, m_colormap);
        m_titleFont = openFont(16, FC_WEIGHT_BOLD);
        m_statusFont = openFont(13, FC_WEIGHT_REGULAR);
        // On any failure the partial resources are left for the destructor to free.
        if (!m_buffer || !m_gc || !m_draw || !m_titleFont || !m_statusFont)
            return false;

        XMapRaised(m_display, m_window);
        // XSync does a round trip, so a lost connection shows up in m_lost before create() reports
        // success.
        XSync(m_display, False);
        return !m_lost;
    }

    void paint(const std::string& status, int percent)
    {
        if (m_lost)
            return;
        // Each paint starts with a white fill over the whole buffer, which is why the window can
        // go without a background.
        fillRect(0, 0, kWidth, kHeight, kWhite);
        fillRect(24, 20, 36, 4, kGreen);
        drawCentred(m_titleFont, kTitle, 60, 10, 120, 24, kGreen);

        XSetForeground(m_display, m_gc, pixel(kGreen));
        // The green rounded track spans x 18 to kWidth - 18 at y 60, 26 high; the fill is drawn
        // over it as 26 one-pixel gradient rows with square ends.
        fillRoundRect(m_display, m_buffer, m_gc, 18, 60, kWidth - 36, 26, 26);
        // percent is clamped to 0..100 before scaling, e.g. a 300-wide track at 45% gives 135
        // pixels; fills of 2 pixels or less are skipped.
        const int fillWidth = (kWidth - 36) * std::clamp(percent, 0, 100) / 100;
        if (percent > 0 && fillWidth > 2) {
            for (int row = 0; row < 26; ++row)
                fillRect(18, 60 + row, fillWidth, 1, gradientRow(row));
        }
        // The status is centred in a box under the bar and clipped to it, so long text is cut at
        // the box edges.
        drawCentred(m_statusFont, status, 20, 96, kWidth - 40, 28, kStatusGrey);

        // One copy of the whole buffer. XRaiseWindow keeps the window above windows mapped since,
        // and XFlush sends the requests without waiting for replies.
        XCopyArea(m_display, m_buffer, m_window, m_gc, 0, 0, kWidth, kHeight, 0, 0);
        XRaiseWindow(m_display, m_window);
        XFlush(m_display);
    }

    // Handles what the server has sent; true when the window must be painted
    // again.
    bool takeEvents()
    {
        // Reads every event already queued or readable without blocking; Expose is the only
        // selected type, and anything else is dropped. It stops if the connection is lost
        // mid-loop.
        bool exposed = false;
        while (!m_lost && XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            exposed = exposed || event.type == Expose;
        }
        return exposed;
    }

    // QueuedAlready counts only events already in Xlib's queue, without reading the socket or
    // flushing.
    bool hasQueuedEvents() const { return !m_lost && XEventsQueued(m_display, QueuedAlready) > 0; }

    // The socket descriptor that runWindow polls next to the wake pipe.
    int connection() const { return ConnectionNumber(m_display); }

private:
    // Blends each channel linearly from kFillTop at row 0 to kFillBottom at row 25, matching the
    // 26 rows paint() draws. For red, 0x4A + (0x22 - 0x4A) * row / 25 gives 74 at row 0, 34 at row
    // 25, and at row 13 74 + (-520 / 25) = 74 - 20 = 54, since integer division truncates toward
    // zero.
    static unsigned gradientRow(int row)
    {
        unsigned colour = 0;
        for (int shift : {16, 8, 0}) {
            const int from = (kFillTop >> shift) & 0xFF;
            const int to = (kFillBottom >> shift) & 0xFF;
            colour |= static_cast<unsigned>(from + (to - from) * row / 25) << shift;
        }
        return colour;
    }

    // Each colour is allocated once in the default colormap and then served from m_pixels.
    // Multiplying an 8-bit channel by 0x101 spreads it over 16 bits, so 0xFF becomes 0xFFFF and
    // 0x80 becomes 0x8080.
    unsigned long pixel(unsigned rgb)
    {
        const auto known = m_pixels.find(rgb);
        if (known != m_pixels.end())
            return known->second;
        XColor colour {};
        colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 0x101);
        colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 0x101);
        colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 0x101);
        colour.flags = DoRed | DoGreen | DoBlue;
        XAllocColor(m_display, m_colormap, &colour);
        m_pixels.emplace(rgb, colour.pixel);
        return colour.pixel;
    }

    void fillRect(int x, int y, int w, int h, unsigned rgb)
    {
        XSetForeground(m_display, m_gc, pixel(rgb));
        XFillRectangle(m_display, m_buffer, m_gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    }

    // Builds a fontconfig pattern from the family list with pixel size, weight, the zh-cn language
    // and antialiasing, and lets Xft pick the best installed match. The pattern is freed here and
    // the match is handed to XftFontOpenPattern. Returns null when the list cannot be parsed or
    // nothing matches.
    XftFont* openFont(int pixelSize, int weight)
    {
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFamilies));
        if (!pattern)
            return nullptr;
        FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixelSize);
        FcPatternAddInteger(pattern, FC_WEIGHT, weight);
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
        FcPatternAddBool(pattern, FC_ANTIALIAS, FcTrue);
        XftResult result;
        FcPattern* match = XftFontMatch(m_display, m_screen, pattern, &result);
        FcPatternDestroy(pattern);
        return match ? XftFontOpenPattern(m_display, match) : nullptr;
    }

    // Centres UTF-8 text in the box: horizontally by its advance xOff, vertically by centring
    // ascent + descent. E.g. h = 28, ascent 14, descent 4 gives baseline = y + 5 + 14 = y + 19.
    // Text wider than w gets a left edge before x and is cut by the clip on both sides. The colour
    // is allocated and freed on each call.
    void drawCentred(XftFont* font, const std::string& text, int x, int y, int w, int h, unsigned rgb)
    {
        const auto* bytes = reinterpret_cast<const FcChar8*>(text.data());
        const int length = static_cast<int>(text.size());
        XGlyphInfo extents {};
        XftTextExtentsUtf8(m_display, font, bytes, length, &extents);
        XRenderColor value {static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 0x101),
                            static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 0x101),
                            static_cast<unsigned short>((rgb & 0xFF) * 0x101), 0xFFFF};
        XftColor colour;
        if (!XftColorAllocValue(m_display, m_visual, m_colormap, &value, &colour))
            return;
        XRectangle clip {static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(w),
                         static_cast<unsigned short>(h)};
        // The clip holds only for this string and is removed afterwards, so later drawing on
        // m_draw is not confined to the box.
        XftDrawSetClipRectangles(m_draw, 0, 0, &clip, 1);
        const int left = x + (w - extents.xOff) / 2;
        const int baseline = y + (h - (font->ascent + font->descent)) / 2 + font->ascent;
        XftDrawStringUtf8(m_draw, &colour, font, left, baseline, bytes, length);
        XftDrawSetClip(m_draw, nullptr);
        XftColorFree(m_display, m_visual, m_colormap, &colour);
    }

    // The override-redirect window is not managed by a window manager, but these properties still
    // give other clients its class, its UTF-8 title under both _NET_WM_NAME and WM_NAME, and the
    // splash window type.
    void setIdentity()
    {
        XClassHint classHint {const_cast<char*>("lumo_updater"), const_cast<char*>("LumoUpdaterWnd")};
        XSetClassHint(m_display, m_window, &classHint);
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        const auto* title = reinterpret_cast<const unsigned char*>(kTitle);
        const int titleLength = static_cast<int>(std::char_traits<char>::length(kTitle));
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_NAME", False), utf8, 8,
                        PropModeReplace, title, titleLength);
        XChangeProperty(m_display, m_window, XA_WM_NAME, utf8, 8, PropModeReplace, title, titleLength);
        const Atom splash = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_SPLASH", False);
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&splash), 1);
    }

    // Without the Shape extension the window stays rectangular. Otherwise a 1-bit mask is cleared
    // to 0 and a rounded rectangle with a 14-pixel corner diameter is drawn in 1, which marks the
    // visible outline. The mask and its GC are freed once set, since the server keeps the shape.
    void setRoundedShape()
    {
        int eventBase = 0, errorBase = 0;
        if (!XShapeQueryExtension(m_display, &eventBase, &errorBase))
            return;
        const Pixmap mask = XCreatePixmap(m_display, m_window, kWidth, kHeight, 1);
        const GC gc = XCreateGC(m_display, mask, 0, nullptr);
        XSetForeground(m_display, gc, 0);
        XFillRectangle(m_display, mask, gc, 0, 0, kWidth, kHeight);
        XSetForeground(m_display, gc, 1);
        fillRoundRect(m_display, mask, gc, 0, 0, kWidth, kHeight, 14);
        XShapeCombineMask(m_display, m_window, ShapeBounding, 0, 0, mask, ShapeSet);
        XFreeGC(m_display, gc);
        XFreePixmap(m_display, mask);
    }

    Display* m_display;
    int m_screen;
    Visual* m_visual;
    Colormap m_colormap;
    bool m_lost = false;
    Window m_window = 0;
    Pixmap m_buffer = 0;
    GC m_gc = nullptr;
    XftDraw* m_draw = nullptr;
    XftFont* m_titleFont = nullptr;
    XftFont* m_statusFont = nullptr;
    std::map<unsigned, unsigned long> m_pixels; // spares a round trip per fill
};

// Body of the window thread. It opens its own Display, so no other thread uses the connection, and
// reports opened or finished. Each pass copies status and percent under the lock, repaints when
// they changed or an Expose came in, then blocks in poll on the X socket and the wake pipe. It
// leaves when closing is set or the display is lost.
void runWindow(const std::shared_ptr<UpdaterWindow::Shared>& shared)
{
    // Every exit path calls this, so waiters in open() and the destructor are always woken.
    auto finish = [&](bool failed) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->failed = shared->failed || failed;
        shared->finished = true;
        shared->changed.notify_all();
    };
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        finish(true);
        return;
    }
    // Xlib's error handler is process-wide, not tied to this Display.
    XSetErrorHandler(ignoreXError);
    X11ProgressWindow window(display);
    if (!window.create()) {
        finish(true);
        return;
    }
    std::string status;
    int percent = -1;
    // Starts true so the first pass paints even if the shared values equal these locals.
    bool dirty = true;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->opened = true;
        shared->changed.notify_all();
    }
    while (!window.lost()) {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->closing)
                break;
            // Values are copied out so painting runs without the mutex, leaving update() free
            // meanwhile.
            if (shared->status != status || shared->percent != percent) {
                status = shared->status;
                percent = shared->percent;
                dirty = true;
            }
        }
        if (window.takeEvents() || dirty) {
            window.paint(status, percent);
            dirty = false;
            // Painting may have read events into Xlib's queue, where poll
            // cannot see them.
            if (window.hasQueuedEvents())
                continue;
        }
        // Waits with no timeout for the X socket or a wake byte. The pipe is non-blocking, so the
        // drain loop stops once every byte written so far is read, and several updates collapse
        // into one repaint. A poll error such as EINTR just starts another pass.
        pollfd waits[2] = {{window.connection(), POLLIN, 0}, {shared->wakeRead, POLLIN, 0}};
        if (::poll(waits, 2, -1) > 0 && (waits[1].revents & POLLIN)) {
            char drained[64];
            while (::read(shared->wakeRead, drained, sizeof drained) > 0) { }
        }
    }
    // finished is reported before the window is destroyed and the display closed, which happens
    // when the function returns.
    finish(false);
}

} // namespace

UpdaterWindow::UpdaterWindow(std::shared_ptr<Shared> shared)
    : m_shared(std::move(shared))
{
}

// Returns null, and the caller goes on without a window, when DISPLAY is unset or empty, the pipe
// cannot be made, the thread reports failure, or nothing comes within openTimeoutMs. Shared stays
// alive while either this side or the detached thread holds it.
std::unique_ptr<UpdaterWindow> UpdaterWindow::open(const std::string& status, int percent)
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return nullptr;
    auto shared = std::make_shared<Shared>();
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    shared->wakeRead = wake[0];
    shared->wakeWrite = wake[1];
    shared->status = status;
    shared->percent = percent;
    // The pipe stays open for the life of the process: a thread stuck on a
    // display that stopped answering may still hold it.
    std::thread(runWindow, shared).detach();

    // The predicate covers spurious wakeups and a thread that answered before the wait began.
    std::unique_lock<std::mutex> lock(shared->mutex);
    const bool answered = shared->changed.wait_for(lock, std::chrono::milliseconds(openTimeoutMs),
                                                   [&] { return shared->opened || shared->finished; });
    if (!answered || !shared->opened) {
        if (!answered)
            std::fprintf(stderr, "lumo_updater: the display did not answer; going on without a window\n");
        // On a timeout the thread may still be stuck opening the display; it checks closing before
        // its first paint, so it leaves if it ever gets that far.
        shared->closing = true;
        return nullptr;
    }
    return std::unique_ptr<UpdaterWindow>(new UpdaterWindow(shared));
}

// Sets closing and wakes the thread, then waits at most closeTimeoutMs for finished; wait_for
// releases the lock so the thread can take it. If time runs out, the destructor returns anyway and
// the thread ends on its own with its reference to Shared.
UpdaterWindow::~UpdaterWindow()
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->closing = true;
    const char wake = 1;
    // With the pipe full, the write fails without blocking; the bytes already unread still wake
    // the thread, so the result is ignored.
    [[maybe_unused]] const ssize_t written = ::write(m_shared->wakeWrite, &wake, 1);
    m_shared->changed.wait_for(lock, std::chrono::milliseconds(closeTimeoutMs), [&] { return m_shared->finished; });
}

// Only stores the values and wakes the thread, so update() never waits on the X server; calls
// between two repaints overwrite each other, and only the latest values are drawn.
void UpdaterWindow::update(const std::string& status, int percent)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->status = status;
    m_shared->percent = percent;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_shared->wakeWrite, &wake, 1);
}

} // namespace platform
