/*
 * Shows update progress in a frameless, always-on-top panel with a title, a progress bar and a
 * status line, run on a thread of its own. open starts runWindow on a detached thread and waits
 * until the window is up or has failed. update and the destructor reach that thread only through
 * the Shared block, under its mutex: they change status and percent and post messages to the
 * stored window handle. runWindow clears that handle and sets finished before it returns, so later
 * calls stop posting to it.
 */
#include "platform/updaterwindow.h"

#include "wintext.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace platform {

// Owned jointly by the UpdaterWindow and the window thread, so it outlives whichever of them ends
// first.
struct UpdaterWindow::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::string status;
    int percent = 0;
    bool opened = false;
    bool finished = false;
    // Tells a window that is still opening to close itself as soon as it is up.
    bool closing = false;
    HWND window = nullptr;
};

namespace {

constexpr int kWidth = UpdaterWindow::width;
constexpr int kHeight = UpdaterWindow::height;
constexpr unsigned kWhite = 0xFFFFFF;
constexpr unsigned kGreen = 0x16A34A;
constexpr unsigned kFillTop = 0x4ADE80;
constexpr unsigned kFillBottom = 0x22C55E;
constexpr unsigned kStatusGrey = 0x555555;
constexpr const wchar_t* kTitle = L"升级";
constexpr const wchar_t* kClassName = L"LumoUpdaterWnd";
constexpr const wchar_t* kFamily = L"Microsoft YaHei";
constexpr UINT kRepaint = WM_APP + 1;

COLORREF colour(unsigned rgb)
{
    // COLORREF keeps red in its low byte, so the 0xRRGGBB constants are split and reordered:
    // 0x16A34A becomes RGB(0x16, 0xA3, 0x4A).
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

unsigned gradientRow(int row)
{
    unsigned value = 0;
    for (int shift : {16, 8, 0}) {
        const int from = (kFillTop >> shift) & 0xFF;
        const int to = (kFillBottom >> shift) & 0xFF;
        // Blends each channel linearly over the bar's 26 rows and reaches kFillBottom at row 25.
        // Red goes from 0x4A (74) at row 0 to 74 - 40 * 12 / 25 = 55 at row 12, and to 34 at row
        // 25.
        value |= static_cast<unsigned>(from + (to - from) * row / 25) << shift;
    }
    return value;
}

void fillRect(HDC dc, int x, int y, int w, int h, unsigned rgb)
{
    const RECT area {x, y, x + w, y + h};
    HBRUSH brush = CreateSolidBrush(colour(rgb));
    FillRect(dc, &area, brush);
    DeleteObject(brush);
}

void fillRoundRect(HDC dc, int x, int y, int w, int h, int diameter, unsigned rgb)
{
    HBRUSH brush = CreateSolidBrush(colour(rgb));
    HPEN pen = CreatePen(PS_NULL, 0, 0);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // A null pen draws one pixel short on the right and bottom.
    RoundRect(dc, x, y, x + w + 1, y + h + 1, diameter, diameter);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    DeleteObject(brush);
}

void drawCentred(HDC dc, HFONT font, const std::wstring& text, int x, int y, int w, int h, unsigned rgb)
{
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, colour(rgb));
    SetBkMode(dc, TRANSPARENT);
    RECT box {x, y, x + w, y + h};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, old);
}

// Lives on runWindow's stack for the whole message loop; windowProc reaches it through the
// window's user data.
struct WindowState {
    std::shared_ptr<UpdaterWindow::Shared> shared;
    HFONT titleFont = nullptr;
    HFONT statusFont = nullptr;
};

void paint(HWND window, WindowState& state)
{
    // Status and percent are copied under the lock, so update can change them while the frame is
    // drawn.
    std::wstring status;
    int percent = 0;
    {
        std::lock_guard<std::mutex> lock(state.shared->mutex);
        status = win::widen(state.shared->status);
        percent = state.shared->percent;
    }
    PAINTSTRUCT ps;
    HDC target = BeginPaint(window, &ps);
    // Drawn off screen and copied in one go, so the bar never flickers.
    HDC dc = CreateCompatibleDC(target);
    HBITMAP buffer = CreateCompatibleBitmap(target, kWidth, kHeight);
    HGDIOBJ oldBitmap = SelectObject(dc, buffer);

    fillRect(dc, 0, 0, kWidth, kHeight, kWhite);
    fillRect(dc, 24, 20, 36, 4, kGreen);
    drawCentred(dc, state.titleFont, kTitle, 60, 10, 120, 24, kGreen);
    fillRoundRect(dc, 18, 60, kWidth - 36, 26, 26, kGreen);
    // Out-of-range percentages are clamped, so 150 draws a full bar and -5 draws none. The
    // 18-pixel margin on each side leaves kWidth - 36 for the track.
    const int fillWidth = (kWidth - 36) * std::clamp(percent, 0, 100) / 100;
    if (percent > 0 && fillWidth > 2) {
        for (int row = 0; row < 26; ++row)
            fillRect(dc, 18, 60 + row, fillWidth, 1, gradientRow(row));
    }
    drawCentred(dc, state.statusFont, status, 20, 96, kWidth - 40, 28, kStatusGrey);

    BitBlt(target, 0, 0, kWidth, kHeight, dc, 0, 0, SRCCOPY);
    SelectObject(dc, oldBitmap);
    DeleteObject(buffer);
    DeleteDC(dc);
    EndPaint(window, &ps);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_NCCREATE has stored the pointer, so earlier messages go to DefWindowProcW.
    auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_NCCREATE:
        // lpCreateParams is the &state that runWindow passed to CreateWindowExW.
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        break;
    case WM_PAINT:
        if (state) {
            paint(window, *state);
            return 0;
        }
        break;
    case WM_ERASEBKGND:
        return 1; // every paint covers the whole window
    case kRepaint:
        // On each update, asks for a repaint without erasing and puts the window back on top
        // without activating it.
        InvalidateRect(window, nullptr, FALSE);
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        // Ends runWindow's message loop, because GetMessageW then returns zero.
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

RECT monitorUnderPointer()
{
    POINT pointer {0, 0};
    GetCursorPos(&pointer);
    MONITORINFO info {};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(MonitorFromPoint(pointer, MONITOR_DEFAULTTONEAREST), &info))
        return info.rcMonitor;
    return RECT {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

HFONT makeFont(int pixelSize, int weight)
{
    // A negative height asks for that character height in pixels rather than the cell height.
    return CreateFontW(-pixelSize, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, kFamily);
}

void runWindow(const std::shared_ptr<UpdaterWindow::Shared>& shared)
{
    auto finish = [&] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->finished = true;
        shared->window = nullptr;
        shared->changed.notify_all();
    };
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass); // fails harmlessly when a second window registers again

    WindowState state;
    state.shared = shared;
    state.titleFont = makeFont(16, FW_BOLD);
    state.statusFont = makeFont(13, FW_NORMAL);

    const RECT monitor = monitorUnderPointer();
    // Centred on the monitor under the pointer, whose left and top may be negative.
    const int x = monitor.left + (monitor.right - monitor.left - kWidth) / 2;
    const int y = monitor.top + (monitor.bottom - monitor.top - kHeight) / 2;
    // No frame, above the others, not in the task bar, never taking the focus.
    HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE, kClassName,
                                  kTitle, WS_POPUP, x, y, kWidth, kHeight, nullptr, nullptr, instance, &state);
    if (!window) {
        std::fprintf(stderr, "lumo_updater: no window: %s\n", win::errorText(GetLastError()).c_str());
        DeleteObject(state.titleFont);
        DeleteObject(state.statusFont);
        // Lets open stop waiting and see that no window opened.
        finish();
        return;
    }
    // A layered window stays invisible until its attributes are set; full alpha makes it opaque.
    SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
    // The system owns the region once it is set, so it is not deleted here. The extra pixel on the
    // right and bottom keeps the last column and row inside.
    SetWindowRgn(window, CreateRoundRectRgn(0, 0, kWidth + 1, kHeight + 1, 14, 14), FALSE);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->window = window;
        shared->opened = true;
        shared->changed.notify_all();
        // open sets closing when it gives up waiting, so a window that comes up late closes itself
        // at once.
        if (shared->closing)
            PostMessageW(window, WM_CLOSE, 0, 0);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DeleteObject(state.titleFont);
    DeleteObject(state.statusFont);
    finish();
}

} // namespace

UpdaterWindow::UpdaterWindow(std::shared_ptr<Shared> shared)
    : m_shared(std::move(shared))
{
}

std::unique_ptr<UpdaterWindow> UpdaterWindow::open(const std::string& status, int percent)
{
    auto shared = std::make_shared<Shared>();
    shared->status = status;
    shared->percent = percent;
    // The thread holds its own reference to shared, so nothing it touches is freed when open
    // returns or the object is destroyed first.
    std::thread(runWindow, shared).detach();

    std::unique_lock<std::mutex> lock(shared->mutex);
    // Wakes when the window is up, when runWindow has failed, or after openTimeoutMs.
    const bool answered = shared->changed.wait_for(lock, std::chrono::milliseconds(openTimeoutMs),
                                                   [&] { return shared->opened || shared->finished; });
    if (!answered || !shared->opened) {
        if (!answered)
            std::fprintf(stderr, "lumo_updater: the window did not open in time; going on without one\n");
        shared->closing = true;
        return nullptr;
    }
    return std::unique_ptr<UpdaterWindow>(new UpdaterWindow(shared));
}

UpdaterWindow::~UpdaterWindow()
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->closing = true;
    if (m_shared->window)
        PostMessageW(m_shared->window, WM_CLOSE, 0, 0);
    // Waits at most closeTimeoutMs for the thread to finish. The lock is released while waiting so
    // the thread can mark finished.
    m_shared->changed.wait_for(lock, std::chrono::milliseconds(closeTimeoutMs), [&] { return m_shared->finished; });
}

void UpdaterWindow::update(const std::string& status, int percent)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->status = status;
    m_shared->percent = percent;
    // Only a repaint is requested; paint reads the new values itself.
    if (m_shared->window)
        PostMessageW(m_shared->window, kRepaint, 0, 0);
}

} // namespace platform
