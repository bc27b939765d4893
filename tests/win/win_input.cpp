// The low-level mouse hook and the hot key on Windows, with input injected
// by SendInput. Wine delivers injected input to hooks and hot keys only
// inside its virtual desktop, where ctest runs this test.
#include "../platform/contract/check.h"
#include "wintest.h"

#include "platform/hotkey.h"
#include "platform/pointer.h"

#include <winsock2.h>

#include <vector>

namespace {

void moveBy(int dx, int dy)
{
    INPUT input {};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.dwFlags = MOUSEEVENTF_MOVE;
    SendInput(1, &input, sizeof input);
}

void keys(std::initializer_list<WORD> down)
{
    std::vector<INPUT> inputs;
    for (WORD key : down) {
        INPUT input {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        inputs.push_back(input);
    }
    for (auto it = down.end(); it != down.begin();) {
        INPUT input {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = *--it;
        input.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

bool readable(int descriptor, int ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<SOCKET>(descriptor), &set);
    timeval wait {ms / 1000, (ms % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &wait) > 0;
}

// Pumps this thread's messages while waiting: the hook calls its thread
// only, but Wine routes injected input through the sender's queue.
bool motionWithin(platform::PointerMotionWatch& watch, int ms)
{
    for (int waited = 0; waited < ms; waited += 20) {
        wintest::pump(10);
        if (readable(watch.descriptor(), 10) && watch.takeMotion())
            return true;
    }
    return watch.takeMotion();
}

void pointerWatch()
{
    contract::section("pointer and low-level mouse hook");
    CHECK(SetCursorPos(200, 300));
    platform::Point p;
    CHECK(platform::pointerPosition(&p) && p.x == 200 && p.y == 300);
    // The tick never goes back and moves on.
    const std::uint64_t before = platform::tickCountMs();
    Sleep(200);
    const std::uint64_t after = platform::tickCountMs();
    CHECK(after > before && platform::tickCountMs() >= after);

    platform::PointerMotionWatch watch;
    CHECK(watch.isValid() && watch.descriptor() >= 0);
    // Disabled: no hook, nothing arrives.
    moveBy(5, 5);
    CHECK(!motionWithin(watch, 300));
    watch.setEnabled(true);
    wintest::pump(200);
    moveBy(7, 3);
    CHECK(motionWithin(watch, 2000));
    CHECK(!watch.takeMotion()); // taken once
    watch.setEnabled(false);
    wintest::pump(200);
    moveBy(-7, -3);
    CHECK(!motionWithin(watch, 300));
}

void hotkeys()
{
    contract::section("hot keys");
    HWND window
        = CreateWindowExW(0, L"STATIC", L"hotkeys", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    const int f9 = platform::kVirtualKeyF1 + 8;
    CHECK(platform::registerHotkey(window, 7, f9, platform::HotkeyControl | platform::HotkeyAlt) == 0);
    // The same keys a second time are refused with the system's reason.
    CHECK(platform::registerHotkey(window, 8, f9, platform::HotkeyControl | platform::HotkeyAlt) != 0);

    keys({VK_CONTROL, VK_MENU, static_cast<WORD>(f9)});
    int pressed = 0;
    for (int i = 0; i < 200 && !pressed; ++i) {
        MSG message;
        while (!pressed && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            pressed = platform::hotkeyIdFromEvent(&message);
            DispatchMessageW(&message);
        }
        Sleep(10);
    }
    CHECK_MSG(pressed == 7, "id " + std::to_string(pressed));

    MSG other {};
    other.message = WM_HOTKEY;
    other.wParam = 8; // never registered
    CHECK(platform::hotkeyIdFromEvent(&other) == 0);
    other.message = WM_KEYDOWN;
    other.wParam = 7;
    CHECK(platform::hotkeyIdFromEvent(&other) == 0);
    platform::unregisterHotkey(window, 7);
    CHECK(platform::registerHotkey(window, 9, f9, platform::HotkeyControl | platform::HotkeyAlt) == 0);
    platform::unregisterHotkey(window, 9);
    DestroyWindow(window);
}

} // namespace

int main()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    pointerWatch();
    hotkeys();
    return contract::finish();
}
