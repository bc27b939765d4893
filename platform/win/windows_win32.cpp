/*
 * Implements the desktop-window queries on Win32, where a WindowId is the HWND's bits widened to
 * 64 bits and converted back by handle and id. Each query calls user32 directly and maps failure
 * to 0, false or an empty string, with text passed through win::narrow to UTF-8.
 * windowIsNotification and foregroundProcessImagePath chain through windowProcessId into
 * processImagePath, which opens the owning process only long enough to read its image path.
 */
#include "platform/windows.h"

#include "wintext.h"

namespace platform {
namespace {

HWND handle(WindowId window)
{
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

WindowId id(HWND window)
{
    return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(window));
}

} // namespace

bool desktopSessionAvailable()
{
    return GetDesktopWindow() != nullptr && GetSystemMetrics(SM_CXVIRTUALSCREEN) > 0;
}

WindowId foregroundWindow()
{
    if (HWND window = GetForegroundWindow())
        return id(window);
    // With no foreground window, as can happen while activation is switching, the focus window of
    // the foreground GUI thread (thread 0) is used instead; 0 when that call fails too.
    GUITHREADINFO info {};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(0, &info) ? id(info.hwndFocus) : 0;
}

WindowId windowAtPoint(Point p)
{
    HWND window = WindowFromPoint(POINT {p.x, p.y});
    // WindowFromPoint skips disabled children; the innermost visible one
    // still names the control under the pointer.
    for (int depth = 0; window && depth < 32; ++depth) {
        POINT client {p.x, p.y};
        ScreenToClient(window, &client);
        HWND child = ChildWindowFromPointEx(window, client, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
        // ChildWindowFromPointEx returns the window itself when no child holds the point, so that
        // ends the descent.
        if (!child || child == window)
            break;
        window = child;
    }
    return id(window);
}

WindowId topLevelWindow(WindowId window)
{
    return IsWindow(handle(window)) ? id(GetAncestor(handle(window), GA_ROOT)) : 0;
}

WindowId parentWindow(WindowId window)
{
    if (!IsWindow(handle(window)))
        return 0;
    HWND parent = GetAncestor(handle(window), GA_PARENT);
    // GA_PARENT of a top-level window is the desktop window, which is reported as no parent.
    return parent == GetDesktopWindow() ? 0 : id(parent);
}

bool windowRect(WindowId window, Rect* out)
{
    RECT r;
    if (!out || !GetWindowRect(handle(window), &r))
        return false;
    *out = Rect {r.left, r.top, r.right - r.left, r.bottom - r.top};
    return true;
}

bool windowVisible(WindowId window)
{
    return IsWindowVisible(handle(window)) != FALSE;
}

std::string windowText(WindowId window)
{
    HWND hwnd = handle(window);
    if (!IsWindow(hwnd))
        return {};
    // Controls keep their text themselves, so it is asked for by message;
    // one that another program does not answer in time gives the caption
    // the system keeps.
    std::wstring text(512, L'\0');
    DWORD_PTR length = 0;
    // The 512-character buffer grows only when the control reports more; for example, 700
    // characters need 701 so there is room for the terminating null. A timed-out length request
    // leaves the buffer at 512.
    if (SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 200, &length)
        && length + 1 > text.size())
        text.resize(static_cast<std::size_t>(length) + 1);
    DWORD_PTR got = 0;
    if (SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                            SMTO_ABORTIFHUNG | SMTO_BLOCK, 200, &got))
        return win::narrow(text.data(), static_cast<int>(got));
    // InternalGetWindowText reads the system's copy without sending a message, so a hung owner
    // cannot stall this path.
    const int kept = InternalGetWindowText(hwnd, text.data(), static_cast<int>(text.size()));
    return win::narrow(text.data(), kept);
}

std::string windowClassName(WindowId window)
{
    wchar_t name[256];
    const int length = GetClassNameW(handle(window), name, 256);
    return length > 0 ? win::narrow(name, length) : std::string();
}

bool windowIsNotification(WindowId window)
{
    HWND hwnd = handle(window);
    if (!IsWindow(hwnd))
        return false;
    const std::string className = windowClassName(window);
    // A tray balloon is a tooltip with the balloon style; a toast is a
    // core window of the shell's notification host.
    constexpr LONG_PTR kBalloonStyle = 0x40;
    if (className == "tooltips_class32")
        return (GetWindowLongPtrW(hwnd, GWL_STYLE) & kBalloonStyle) != 0;
    if (className == "Windows.UI.Core.CoreWindow") {
        const std::string image = processImagePath(windowProcessId(window));
        const std::string host = "ShellExperienceHost.exe";
        // The image path is compared case-insensitively at its end, so the match depends only on
        // the file name.
        return image.size() >= host.size()
            && _stricmp(image.c_str() + image.size() - host.size(), host.c_str()) == 0;
    }
    return false;
}

int windowProcessId(WindowId window)
{
    DWORD pid = 0;
    if (!GetWindowThreadProcessId(handle(window), &pid))
        return 0;
    return static_cast<int>(pid);
}

std::string processImagePath(int pid)
{
    if (pid <= 0)
        return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return {};
    std::wstring path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    // On success, length comes back as the number of characters written, excluding the terminating
    // null.
    const BOOL ok = QueryFullProcessImageNameW(process, 0, path.data(), &length);
    CloseHandle(process);
    return ok ? win::narrow(path.data(), static_cast<int>(length)) : std::string();
}

std::string foregroundProcessImagePath()
{
    const WindowId window = foregroundWindow();
    return window ? processImagePath(windowProcessId(window)) : std::string();
}

} // namespace platform
