/*
 * Answers questions about other windows on an X11 display: the active one, the one under a point,
 * parents, geometry, visibility, title, class, notification type and owning process. It uses the
 * connection from x11::display() and returns 0, false or empty when there is none. property()
 * reads raw property bytes, and the other helpers build on it. clientWindow() walks from a frame
 * down to the window carrying WM_STATE, so the application's own hints are read. The process path
 * comes from the pid's /proc exe link.
 */
#include "platform/windows.h"

#include "platform/linux/x11connection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace platform {
namespace {

// False means the atom is created when missing, so lookups of standard names never return None.
Atom atom(Display* d, const char* name)
{
    return XInternAtom(d, name, False);
}

// One property value as raw bytes; empty when absent.
std::string property(Display* d, Window w, Atom name, Atom type, int* format = nullptr)
{
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads at most 4096 32-bit units and ignores what is left after, so longer values are cut
    // off. A value of another type than the one asked for yields no items and so comes back empty.
    if (XGetWindowProperty(d, w, name, 0, 4096, False, type, &actualType, &actualFormat, &count, &after, &data)
            != Success
        || !data) {
        return {};
    }
    std::string bytes;
    if (actualType != None && count > 0) {
        // Format-32 items are longs in Xlib's memory, whatever their size.
        const std::size_t unit = actualFormat == 32 ? sizeof(long) : std::size_t(actualFormat / 8);
        bytes.assign(reinterpret_cast<const char*>(data), count * unit);
    }
    if (format)
        *format = actualFormat;
    XFree(data);
    return bytes;
}

// Returns the first item of a format-32 property as a long; *ok is false, and the result 0, when
// the property is absent, of another format or empty.
long cardinal(Display* d, Window w, Atom name, Atom type, bool* ok)
{
    int format = 0;
    const std::string bytes = property(d, w, name, type, &format);
    *ok = format == 32 && bytes.size() >= sizeof(long);
    if (!*ok)
        return 0;
    long value = 0;
    bytes.copy(reinterpret_cast<char*>(&value), sizeof value);
    return value;
}

// Window managers put WM_STATE on the client windows they manage, which marks an application's own
// top-level inside a frame.
bool hasWmState(Display* d, Window w)
{
    const Atom wmState = atom(d, "WM_STATE");
    return !property(d, w, wmState, wmState).empty();
}

// The application's own window at or below `w` (inside a frame), else `w`.
Window clientWindow(Display* d, Window w, int depth = 0)
{
    // The search stops four levels below the first call and hands back the window it reached.
    if (hasWmState(d, w) || depth > 4)
        return w;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n))
        return w;
    Window found = 0;
    // Direct children are checked first, from the last listed, which XQueryTree gives as the
    // topmost, and only then each child's subtree in the same order. A subtree that finds nothing
    // returns its own root and is passed over.
    for (unsigned int i = n; i-- > 0 && !found;) {
        if (hasWmState(d, children[i]))
            found = children[i];
    }
    for (unsigned int i = n; i-- > 0 && !found;) {
        const Window inner = clientWindow(d, children[i], depth + 1);
        if (inner != children[i])
            found = inner;
    }
    if (children)
        XFree(children);
    return found ? found : w;
}

// Asks the X-Resource extension for the pid of the client that created w; 0 when the extension is
// missing, the query fails or no pid is reported.
int pidFromXRes(Display* d, Window w)
{
    int eventBase = 0, errorBase = 0;
    if (!XResQueryExtension(d, &eventBase, &errorBase))
        return 0;
    XResClientIdSpec spec {};
    spec.client = w;
    spec.mask = XRES_CLIENT_ID_PID_MASK;
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(d, 1, &spec, &count, &values) != Success)
        return 0;
    int pid = 0;
    for (long i = 0; i < count && pid <= 0; ++i) {
        if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID)
            pid = int(XResGetClientPid(&values[i]));
    }
    XResClientIdsDestroy(count, values);
    return pid > 0 ? pid : 0;
}

} // namespace

bool desktopSessionAvailable()
{
    // True whenever the shared connection could be opened.
    return x11::display() != nullptr;
}

WindowId foregroundWindow()
{
    Display* d = x11::display();
    if (!d)
        return 0;
    bool ok = false;
    // _NET_ACTIVE_WINDOW holds a window id on the root; 0 means no window is active and falls
    // through to the input focus.
    const long active = cardinal(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW, &ok);
    if (ok && active != 0)
        return WindowId(static_cast<unsigned long>(active));
    // No window manager keeps the active window: the focus tells it instead.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // None, PointerRoot and the root name no application window, so these give 0.
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(d))
        return 0;
    return WindowId(focus);
}

WindowId windowAtPoint(Point p)
{
    Display* d = x11::display();
    if (!d)
        return 0;
    const Window root = DefaultRootWindow(d);
    Window current = root;
    // XTranslateCoordinates names the mapped child under the point; walk down
    // to the innermost one.
    for (int depth = 0; depth < 32; ++depth) {
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(d, root, current, p.x, p.y, &x, &y, &child) || child == None)
            break;
        current = child;
    }
    return current == root ? 0 : WindowId(current);
}

// Gives 0 when the parent is the root or the query fails, so topLevelWindow stops at a child of
// the root, which under a reparenting window manager is the frame.
WindowId parentWindow(WindowId window)
{
    Display* d = x11::display();
    if (!d || !window)
        return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, Window(window), &root, &parent, &children, &n))
        return 0;
    if (children)
        XFree(children);
    return parent == root ? 0 : WindowId(parent);
}

// Climbs while a parent exists, at most 64 steps; 0 in gives 0 out.
WindowId topLevelWindow(WindowId window)
{
    WindowId current = window;
    for (int depth = 0; current && depth < 64; ++depth) {
        const WindowId parent = parentWindow(current);
        if (!parent)
            return current;
        current = parent;
    }
    return current;
}

// Gives the window's inside size and the root position of its inside origin; for a client inside a
// frame this is the client's area, not the frame's.
bool windowRect(WindowId window, Rect* out)
{
    Display* d = x11::display();
    if (!d || !window || !out)
        return false;
    XWindowAttributes attrs {};
    if (!XGetWindowAttributes(d, Window(window), &attrs))
        return false;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, Window(window), attrs.root, 0, 0, &x, &y, &child))
        return false;
    *out = Rect {x, y, attrs.width, attrs.height};
    return true;
}

bool windowVisible(WindowId window)
{
    Display* d = x11::display();
    if (!d || !window)
        return false;
    XWindowAttributes attrs {};
    // IsViewable means the window and all its ancestors are mapped; it stays true when the window
    // is covered.
    return XGetWindowAttributes(d, Window(window), &attrs) && attrs.map_state == IsViewable;
}

std::string windowText(WindowId window)
{
    Display* d = x11::display();
    if (!d || !window)
        return {};
    // The UTF-8 name comes first; otherwise WM_NAME of any type is returned as raw bytes in
    // whatever encoding it has.
    std::string text = property(d, Window(window), atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING"));
    if (text.empty())
        text = property(d, Window(window), XA_WM_NAME, AnyPropertyType);
    return text;
}

std::string windowClassName(WindowId window)
{
    Display* d = x11::display();
    if (!d || !window)
        return {};
    // WM_CLASS holds the instance name and the class name, each ending in NUL.
    const std::string bytes = property(d, Window(window), XA_WM_CLASS, XA_STRING);
    // E.g. "app\0App\0" gives "App"; a value with no NUL gives an empty string.
    const std::size_t split = bytes.find('\0');
    if (split == std::string::npos)
        return {};
    std::string cls = bytes.substr(split + 1);
    const std::size_t end = cls.find('\0');
    if (end != std::string::npos)
        cls.resize(end);
    return cls;
}

bool windowIsNotification(WindowId window)
{
    Display* d = x11::display();
    if (!d || !window)
        return false;
    const Atom notification = atom(d, "_NET_WM_WINDOW_TYPE_NOTIFICATION");
    // The type is looked for on three windows: the given one, its top level (the frame under a
    // reparenting manager) and the client found inside that.
    const Window top = Window(topLevelWindow(window));
    for (const Window w : {Window(window), top, clientWindow(d, top)}) {
        const std::string types = property(d, w, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM);
        // Atoms are stored as longs, so the list is stepped in sizeof(long) units, and any match
        // counts.
        for (std::size_t at = 0; at + sizeof(long) <= types.size(); at += sizeof(long)) {
            long type = 0;
            types.copy(reinterpret_cast<char*>(&type), sizeof type, at);
            if (Atom(type) == notification)
                return true;
        }
    }
    return false;
}

int windowProcessId(WindowId window)
{
    Display* d = x11::display();
    if (!d || !window)
        return 0;
    const Window client = clientWindow(d, Window(window));
    bool ok = false;
    // _NET_WM_PID is read from the client window, since a frame belongs to the window manager's
    // process.
    const long pid = cardinal(d, client, atom(d, "_NET_WM_PID"), XA_CARDINAL, &ok);
    if (ok && pid > 0)
        return int(pid);
    // Windows without the hint (or no window manager to expect it): ask the
    // server which client created the window.
    return pidFromXRes(d, client);
}

// Reads the target of /proc/<pid>/exe. The result is empty when the link cannot be read, for
// instance when the process is gone or access is denied, and also when the target fills buf, since
// readlink neither reports truncation nor adds a NUL.
std::string processImagePath(int pid)
{
    if (pid <= 0)
        return {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf))
        return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string foregroundProcessImagePath()
{
    // A 0 at any step, whether no foreground window or no pid, ends in an empty path.
    return processImagePath(windowProcessId(foregroundWindow()));
}

} // namespace platform
