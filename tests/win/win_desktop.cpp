// The desktop services on Windows against windows of known content: window
// queries, screen capture, the IAccessible text of an edit control, the
// updater's progress window, DPAPI, libraries and thread priority.
#include "../platform/contract/check.h"
#include "wintest.h"

#include "platform/accessibility.h"
#include "platform/dataprotect.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/threadpriority.h"
#include "platform/updaterwindow.h"
#include "platform/windows.h"

#include <commctrl.h>

#include <cctype>

namespace {

// RGB() keeps red in the low byte, but captured BGRA pixels store blue first, so a probe pixel
// reads 0x56, 0x34, 0x12 in bytes 0 to 2. This is the order capture() compares.
constexpr COLORREF kProbeColour = RGB(0x12, 0x34, 0x56);

platform::WindowId idOf(HWND window)
{
    // The id carries the handle's numeric value. That lets raw handles go into platform calls, and
    // lets results such as windowAtPoint be compared with idOf of the expected handle.
    return static_cast<platform::WindowId>(reinterpret_cast<std::uintptr_t>(window));
}

// Fills the whole client area with the probe colour on every background erase and returns 1 to
// mark it erased. The brush is created and deleted on each call, so no GDI object outlives it; all
// other messages take the default path.
LRESULT CALLBACK probeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_ERASEBKGND) {
        RECT client;
        GetClientRect(window, &client);
        HBRUSH brush = CreateSolidBrush(kProbeColour);
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        DeleteObject(brush);
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Holds the two handles created on the probe thread; they are returned by value to the main
// thread, which only reads them.
struct ProbeWindows {
    HWND top = nullptr;
    HWND edit = nullptr;
};

// A popup (no frame, so its client area is its whole rectangle) filled with
// one colour, and an edit control on it, on a thread of their own that keeps
// pumping: accessibility and text queries send them messages.
ProbeWindows makeProbeOnThisThread()
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = probeProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    // The class name must match the CreateWindowExW call below and the name windowQueries expects
    // from windowClassName.
    windowClass.lpszClassName = L"LumoProbeWnd";
    RegisterClassW(&windowClass);
    ProbeWindows probe;
    // Screen rectangle x 100 to 500, y 120 to 360. It is topmost so point queries and captures
    // land on it rather than on another window.
    probe.top = CreateWindowExW(WS_EX_TOPMOST, L"LumoProbeWnd", L"查词 probe", WS_POPUP | WS_VISIBLE, 100, 120, 400,
                                240, nullptr, nullptr, windowClass.hInstance, nullptr);
    // Child coordinates are relative to the frameless popup, so on screen the edit spans x 120 to
    // 420 and y 270 to 310. The point (150, 290) used by the tests lies inside it.
    probe.edit = CreateWindowExW(0, L"EDIT", L"hello world", WS_CHILD | WS_VISIBLE | ES_LEFT, 20, 150, 300, 40,
                                 probe.top, nullptr, windowClass.hInstance, nullptr);
    // The system may refuse the foreground request; windowQueries only notes that case instead of
    // failing.
    SetForegroundWindow(probe.top);
    UpdateWindow(probe.top);
    return probe;
}

ProbeWindows makeProbe()
{
    // Static so the capture-free lambda, which converts to a thread procedure pointer for
    // CreateThread, can reach it. The manual-reset event starts unsignalled and is set once the
    // windows exist.
    struct Start {
        ProbeWindows probe;
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    };
    static Start start;
    CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
            // Windows belong to the thread that created them. This thread must keep dispatching
            // messages for them, because text and accessibility queries from the main thread are
            // answered here; the loop ends only when GetMessageW returns 0 or -1.
            start.probe = makeProbeOnThisThread();
            SetEvent(start.ready);
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            return 0;
        },
        nullptr, 0, nullptr);
    // Waits at most 10 s. On timeout the handles stay null and the later checks fail rather than
    // hang.
    WaitForSingleObject(start.ready, 10000);
    // The extra pumping gives the probe time to paint before capture() reads its pixels.
    wintest::pump(300);
    return start.probe;
}

std::string lower(std::string text)
{
    // The char is cast to unsigned char because std::tolower on a negative char value is
    // undefined. Class names and paths are compared case-insensitively, as Windows treats them.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void windowQueries(const ProbeWindows& probe)
{
    contract::section("window queries");
    CHECK(platform::desktopSessionAvailable());
    const platform::WindowId top = idOf(probe.top), edit = idOf(probe.edit);
    CHECK(platform::windowText(top) == "查词 probe");
    CHECK(platform::windowText(edit) == "hello world");
    CHECK(platform::windowClassName(top) == "LumoProbeWnd");
    CHECK(lower(platform::windowClassName(edit)) == "edit");
    platform::Rect r;
    // The popup's rectangle equals its creation rectangle because it has no frame.
    CHECK(platform::windowRect(top, &r) && r.x == 100 && r.y == 120 && r.width == 400 && r.height == 240);
    // Edit position worked through: 100 + 20 = 120 and 120 + 150 = 270, with the size unchanged at
    // 300 by 40.
    CHECK(platform::windowRect(edit, &r) && r.x == 120 && r.y == 270 && r.width == 300 && r.height == 40);
    CHECK(platform::windowVisible(top) && platform::windowVisible(edit));
    // (150, 290) is inside the edit; (150, 150) is inside the popup but above the edit, which
    // starts at y 270.
    CHECK(platform::windowAtPoint({150, 290}) == edit);
    CHECK(platform::windowAtPoint({150, 150}) == top);
    CHECK(platform::topLevelWindow(edit) == top);
    CHECK(platform::parentWindow(edit) == top);
    // A top-level window reports parent 0.
    CHECK(platform::parentWindow(top) == 0);
    CHECK(!platform::windowIsNotification(top));
    // A tray balloon is a tooltip with the balloon style; a plain tooltip is not.
    INITCOMMONCONTROLSEX controls {sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // The same tooltip is made once with the balloon style and once without, and only the balloon
    // must count as a notification. Each is destroyed before the next.
    for (const bool balloon : {true, false}) {
        HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                   WS_POPUP | TTS_NOPREFIX | (balloon ? TTS_BALLOON : 0), 0, 0, 10, 10, nullptr,
                                   nullptr, nullptr, nullptr);
        CHECK_MSG(tip && platform::windowIsNotification(idOf(tip)) == balloon, balloon ? "balloon" : "tooltip");
        DestroyWindow(tip);
    }
    // The edit was created by another thread of this same process, so its process id is this
    // process's id.
    CHECK(platform::windowProcessId(edit) == static_cast<int>(GetCurrentProcessId()));
    const std::string self = platform::executablePath();
    CHECK(!self.empty()
          && lower(platform::processImagePath(static_cast<int>(GetCurrentProcessId()))) == lower(self));
    // The foreground image path is compared only when the probe actually holds the foreground.
    if (platform::foregroundWindow() == top)
        CHECK(lower(platform::foregroundProcessImagePath()) == lower(self));
    else
        contract::note("the probe did not become the foreground window");
    // A window that has gone gives empty values.
    HWND gone = CreateWindowExW(0, L"STATIC", L"x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // The handle is destroyed before use, so every query below hits a dead handle. Each must
    // return its empty value: empty text, false for the rectangle, 0 for the top-level window and
    // 0 for the process id.
    DestroyWindow(gone);
    CHECK(platform::windowText(idOf(gone)).empty() && !platform::windowRect(idOf(gone), &r)
          && platform::topLevelWindow(idOf(gone)) == 0 && platform::windowProcessId(idOf(gone)) == 0);
    // Process id 0 yields an empty image path.
    CHECK(platform::processImagePath(0).empty());
}

void capture(const ProbeWindows&)
{
    contract::section("screen capture");
    const std::vector<platform::ScreenRect> monitors = platform::screenMonitors();
    const platform::ScreenRect desktop = platform::virtualScreen();
    // There must be at least one monitor, and every monitor must lie inside the virtual screen.
    CHECK(!monitors.empty() && !desktop.isEmpty());
    for (const platform::ScreenRect& m : monitors)
        CHECK(desktop.contains(m));
    // The area x 110 to 310, y 130 to 230 lies inside the popup and above the edit, which starts
    // at y 270. So every pixel should be the probe colour.
    const platform::BgraImage image = platform::grabScreenArea({110, 130, 200, 100});
    CHECK(image.width == 200 && image.height == 100 && image.bytes.size() == 200u * 100u * 4u);
    int wrong = 0;
    // Bytes go blue, green, red, alpha per pixel; alpha is not compared. The i + 3 bound keeps
    // each read inside the buffer.
    for (std::size_t i = 0; i + 3 < image.bytes.size(); i += 4)
        wrong += image.bytes[i] != 0x56 || image.bytes[i + 1] != 0x34 || image.bytes[i + 2] != 0x12;
    CHECK_MSG(wrong == 0, std::to_string(wrong) + " pixels differ from the probe colour");
    // An area that crosses the right edge of the virtual screen gives a null image rather than a
    // clipped one, and so does a zero width.
    CHECK(platform::grabScreenArea({desktop.right() - 10, 0, 20, 20}).isNull());
    CHECK(platform::grabScreenArea({0, 0, 0, 10}).isNull());
}

void accessibleEdit(const ProbeWindows& probe)
{
    contract::section("IAccessible text at a point");
    // The point lies inside the edit. The last argument is the time budget in milliseconds, as
    // hungWindow's checks treat it.
    const platform::AccessibleElement element = platform::accessibleAt({150, 290}, 3000);
    // Status 0 is success; hungWindow expects kA11yTimedOut for a window that does not answer.
    CHECK_MSG(element.status == 0, "status " + std::to_string(element.status));
    CHECK(element.kind == platform::AccessibleKind::Edit);
    CHECK_MSG(element.value == "hello world", "value \"" + element.value + "\" name \"" + element.name + "\"");
    CHECK(element.bounds.contains({150, 290}));
    CHECK(!element.invisible);
    // A long text is not read as a value.
    std::wstring longText(300, L'x');
    SetWindowTextW(probe.edit, longText.c_str());
    const platform::AccessibleElement longOne = platform::accessibleAt({150, 290}, 3000);
    CHECK(longOne.status == 0 && longOne.valueTooLong && longOne.value.empty());
    SetWindowTextW(probe.edit, L"hello world");
}

// A window whose thread stops answering: accessibility and text queries
// still return within their budget, and the reads work again after.
void hungWindow()
{
    contract::section("a window that does not answer");
    // Static so the capture-free thread lambda can reach it. Both events are manual-reset: one
    // reports that the windows exist, the other lets the thread resume pumping.
    struct Hung {
        HWND window = nullptr;
        HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE resume = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    };
    static Hung hung;
    CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
            WNDCLASSW windowClass {};
            windowClass.lpfnWndProc = DefWindowProcW;
            windowClass.lpszClassName = L"LumoHungWnd";
            RegisterClassW(&windowClass);
            // The window spans x 600 to 800 and y 500 to 560, and its edit child fills it, so
            // (700, 530) hits the edit. It does not overlap the probe, which ends at x 500.
            hung.window = CreateWindowExW(WS_EX_TOPMOST, L"LumoHungWnd", L"卡住 stuck", WS_POPUP | WS_VISIBLE, 600,
                                          500, 200, 60, nullptr, nullptr, nullptr, nullptr);
            CreateWindowExW(0, L"EDIT", L"stuck", WS_CHILD | WS_VISIBLE, 0, 0, 200, 60, hung.window, nullptr,
                            nullptr, nullptr);
            // Messages are pumped before the window is reported as created, so creation finishes.
            // Then the thread stops dispatching until resume is set or 20 s pass.
            wintest::pump(200);
            SetEvent(hung.created);
            WaitForSingleObject(hung.resume, 20000); // hangs without pumping
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0)
                DispatchMessageW(&message);
            return 0;
        },
        nullptr, 0, nullptr);
    WaitForSingleObject(hung.created, 10000);
    // A short pause so the main thread queries only after the other thread has entered its wait.
    Sleep(100);

    ULONGLONG start = GetTickCount64();
    // Budget of 500 ms against a window whose thread dispatches nothing.
    const platform::AccessibleElement stuck = platform::accessibleAt({700, 530}, 500);
    CHECK_MSG(stuck.status == platform::kA11yTimedOut, "status " + std::to_string(stuck.status));
    CHECK(GetTickCount64() - start < 3000); // budget plus a wide margin
    start = GetTickCount64();
    CHECK(platform::windowText(idOf(hung.window)) == "卡住 stuck"); // the caption the system keeps
    CHECK(GetTickCount64() - start < 3000); // budget plus a wide margin

    // Lets the hung thread enter its message loop and answer again.
    SetEvent(hung.resume);
    // The call that timed out finishes on its own; later ones answer again.
    platform::AccessibleElement again;
    // Retries up to 20 times with a 1000 ms budget each until the status is 0. The loop body runs
    // only if a default-constructed element has a non-zero status.
    for (int i = 0; i < 20 && again.status != 0; ++i)
        again = platform::accessibleAt({700, 530}, 1000);
    CHECK(again.status == 0 && again.kind == platform::AccessibleKind::Edit && again.value == "stuck");
    // The default window procedure destroys the window on WM_CLOSE.
    PostMessageW(hung.window, WM_CLOSE, 0, 0);
}

unsigned pixelAt(const platform::BgraImage& image, int x, int y)
{
    // Rows are stored one after another, 4 bytes per pixel. Pixel (x, y) starts at (y * width + x)
    // * 4.
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
    // Repacks blue, green, red as 0xRRGGBB so results compare with hex colours; a probe pixel
    // gives 0x123456.
    return (unsigned(image.bytes[i + 2]) << 16) | (unsigned(image.bytes[i + 1]) << 8) | image.bytes[i];
}

// Each channel is interpolated from 0x4ADE80 toward 0x22C55E over 25 rows, with integer division.
// For red at row 13: 74 + (34 - 74) * 13 / 25 = 74 - 20 = 54, which is 0x36, because -520 / 25
// truncates to -20.
unsigned gradientRow(int row)
{
    unsigned colour = 0;
    for (int shift : {16, 8, 0}) {
        const int from = (0x4ADE80 >> shift) & 0xFF;
        const int to = (0x22C55E >> shift) & 0xFF;
        colour |= static_cast<unsigned>(from + (to - from) * row / 25) << shift;
    }
    return colour;
}

void updaterWindow()
{
    contract::section("updater progress window");
    // Puts the cursor at a known point before the window opens. The window is then expected
    // centred on the first listed monitor.
    SetCursorPos(640, 400);
    // Opened at 50, so only part of the bar is filled when it is first captured.
    auto window = platform::UpdaterWindow::open("正在更新 dictionary.db", 50);
    CHECK(window != nullptr);
    if (!window)
        return;
    wintest::pump(300);
    HWND found = FindWindowW(L"LumoUpdaterWnd", nullptr);
    CHECK(found != nullptr);
    RECT r {};
    GetWindowRect(found, &r);
    CHECK(r.right - r.left == 480 && r.bottom - r.top == 150);
    const platform::ScreenRect monitor = platform::screenMonitors().front();
    // Centring worked through: on a 1024 by 768 monitor at (0, 0) the expected corner is (272,
    // 309).
    CHECK(r.left == monitor.x + (monitor.width - 480) / 2 && r.top == monitor.y + (monitor.height - 150) / 2);
    const LONG_PTR exStyle = GetWindowLongPtrW(found, GWL_EXSTYLE);
    CHECK((exStyle & WS_EX_TOPMOST) && (exStyle & WS_EX_LAYERED));
    // The caption is fixed, independent of the text passed to open().
    CHECK(platform::windowText(idOf(found)) == "升级");

    // Captures the window's own rectangle, so the coordinates below are relative to the window.
    const platform::BgraImage half = platform::grabScreenArea({r.left, r.top, 480, 150});
    CHECK(!half.isNull());
    if (!half.isNull()) {
        CHECK(pixelAt(half, 40, 22) == 0x16A34A); // the accent bar
        CHECK(pixelAt(half, 240, 45) == 0xFFFFFF);
        // At 50 the fill covers x 100 but not x 400, which still shows the track colour.
        CHECK(pixelAt(half, 100, 73) == gradientRow(13)); // filled half
        CHECK(pixelAt(half, 400, 73) == 0x16A34A); // the empty track
        // The Chinese title and status line are drawn (a font maps the family).
        auto ink = [&](int x, int y, int w, int h) {
            int count = 0;
            for (int row = y; row < y + h; ++row)
                for (int column = x; column < x + w; ++column)
                    count += pixelAt(half, column, row) != 0xFFFFFF;
            return count;
        };
        CHECK_MSG(ink(60, 10, 120, 24) > 30, "title ink " + std::to_string(ink(60, 10, 120, 24)));
        CHECK_MSG(ink(20, 96, 440, 28) > 60, "status ink " + std::to_string(ink(20, 96, 440, 28)));
    }
    // Moving to 100 fills the bar, so x 400 must now show the same gradient colour as the filled
    // part did.
    window->update("升级完成", 100);
    wintest::pump(300);
    const platform::BgraImage full = platform::grabScreenArea({r.left, r.top, 480, 150});
    if (!full.isNull())
        CHECK(pixelAt(full, 400, 73) == gradientRow(13));
    // Destroying the object must remove the window once its messages have been pumped.
    window.reset();
    wintest::pump(100);
    CHECK(FindWindowW(L"LumoUpdaterWnd", nullptr) == nullptr);
}

void dataProtection()
{
    contract::section("DPAPI");
    for (const platform::Bytes& plain :
         {platform::Bytes {'t', 'o', 'k', 'e', 'n'}, platform::Bytes(4096, 0xA5), platform::Bytes {0}}) {
        platform::Bytes blob, back;
        platform::ProtectReport report;
        // An empty keyFile in the report means no key file was involved, as dataProtectKeyFile
        // also reports below.
        CHECK(platform::protectData(plain, blob, &report) && report.keyFile.empty());
        CHECK(blob != plain && blob.size() > plain.size());
        CHECK(platform::unprotectData(blob, back) && back == plain);
        // Any changed byte of the sealed part and a cut blob are refused.
        // (The last bytes are the signature or the ciphertext it covers.)
        for (std::size_t at : {blob.size() - 1, blob.size() - 30, blob.size() - plain.size() / 2 - 30}) {
            platform::Bytes changed = blob;
            // Flips one bit at each offset on a fresh copy, so each check tests exactly one
            // change.
            changed[at] ^= 0x40;
            platform::Bytes out;
            CHECK_MSG(!platform::unprotectData(changed, out), "byte " + std::to_string(at) + " changed");
        }
        // Dropping the last 8 bytes must also be refused.
        platform::Bytes cut(blob.begin(), blob.end() - 8), out;
        CHECK(!platform::unprotectData(cut, out));
    }
    platform::Bytes out;
    // An empty blob is refused as well.
    CHECK(!platform::unprotectData(platform::Bytes(), out));
    CHECK(platform::dataProtectKeyFile().empty());
}

void librariesAndPriority()
{
    contract::section("libraries and thread priority");
    std::string error;
    // kernel32.dll is loaded in every Windows process, so loading it and finding an export must
    // succeed.
    void* kernel = platform::loadLibrary("kernel32.dll", &error);
    CHECK(kernel && platform::librarySymbol(kernel, "GetTickCount64"));
    CHECK(!platform::librarySymbol(kernel, "NoSuchExport"));
    platform::unloadLibrary(kernel);
    // A path that does not exist must fail and fill the error text.
    CHECK(!platform::loadLibrary("C:/no/such/library.dll", &error) && !error.empty());
    // Unloading a null handle must be tolerated.
    platform::unloadLibrary(nullptr);

    const int before = platform::currentThreadPriority();
    {
        // While this object lives the thread runs below its prior priority; leaving the scope must
        // restore it exactly.
        platform::BelowNormalPriority lowered;
        CHECK(lowered.lowered() && platform::currentThreadPriority() < before);
    }
    CHECK(platform::currentThreadPriority() == before);
}

} // namespace

int main()
{
    // The probe is created once and shared by the first three tests.
    const ProbeWindows probe = makeProbe();
    windowQueries(probe);
    capture(probe);
    accessibleEdit(probe);
    // The probe is closed once those tests are done, so its topmost popup is gone before the later
    // windows appear.
    PostMessageW(probe.top, WM_CLOSE, 0, 0);
    wintest::pump(200);
    hungWindow();
    updaterWindow();
    dataProtection();
    librariesAndPriority();
    return contract::finish();
}
