/*
 * Registers global hotkeys with Windows, turning the portable modifier flags into system ones, and
 * records each id that registered successfully in a mutex-guarded set. Unregistering and reading a
 * WM_HOTKEY message both check that set, so an id that never registered is neither unregistered
 * nor reported.
 */
#include "platform/hotkey.h"

#include <windows.h>

#include <mutex>
#include <set>

// The native connection is the window that receives WM_HOTKEY (null: the
// calling thread's queue), and the native event a MSG.
namespace platform {
namespace {

std::mutex g_mutex;
std::set<int> g_registered;

// MOD_NOREPEAT is always added, so holding the keys down sends one WM_HOTKEY rather than a
// repeating stream.
UINT systemModifiers(int modifiers)
{
    UINT result = MOD_NOREPEAT;
    if (modifiers & HotkeyAlt)
        result |= MOD_ALT;
    if (modifiers & HotkeyControl)
        result |= MOD_CONTROL;
    if (modifiers & HotkeyShift)
        result |= MOD_SHIFT;
    if (modifiers & HotkeyMeta)
        result |= MOD_WIN;
    return result;
}

} // namespace

int registerHotkey(void* nativeConnection, int id, int virtualKey, int modifiers)
{
    if (!RegisterHotKey(static_cast<HWND>(nativeConnection), id, systemModifiers(modifiers),
                        static_cast<UINT>(virtualKey))) {
        const DWORD err = GetLastError();
        // If the system gives no error code, a nonzero code is still returned, because 0 means
        // success.
        return err ? static_cast<int>(err) : ERROR_HOTKEY_ALREADY_REGISTERED;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_registered.insert(id);
    return 0;
}

void unregisterHotkey(void* nativeConnection, int id)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_registered.erase(id))
        UnregisterHotKey(static_cast<HWND>(nativeConnection), id);
}

int hotkeyIdFromEvent(const void* nativeEvent)
{
    const auto* message = static_cast<const MSG*>(nativeEvent);
    if (!message || message->message != WM_HOTKEY)
        return 0;
    const int id = static_cast<int>(message->wParam);
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_registered.count(id) ? id : 0;
}

} // namespace platform
