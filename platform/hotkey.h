#pragma once
// System-wide hot keys. Plain C++; see platform/linux/ for X11.
//
// The key is grabbed on the connection the GUI toolkit reads its events from
// (on X11 the xcb connection), so the press arrives in the toolkit's native
// event filter; `hotkeyIdFromEvent` recognises it there.

namespace platform {

// Modifier flags, combined by OR.
enum HotkeyModifier : int {
    HotkeyAlt = 1,
    HotkeyControl = 2,
    HotkeyShift = 4,
    HotkeyMeta = 8,
};

// Virtual key codes understood by registerHotkey: F1..F12 are 112..123,
// '0'..'9' and 'A'..'Z' are their ASCII codes.
constexpr int kVirtualKeyF1 = 112;

// Grabs the key with the given modifiers for `id` on `nativeConnection`
// (xcb_connection_t* on X11). Returns 0 on success, else a non-zero error
// code (for example the X error BadAccess, 10, when another client holds it).
int registerHotkey(void* nativeConnection, int id, int virtualKey, int modifiers);

// Releases the grab of `id`; nothing when it is not registered.
void unregisterHotkey(void* nativeConnection, int id);

// The id of a registered hot key that `nativeEvent` (an xcb_generic_event_t*
// on X11) presses, else 0.
int hotkeyIdFromEvent(const void* nativeEvent);

} // namespace platform
