/*
 * Registers global key combinations on the X server through xcb and reports which one a key press
 * belongs to. registerHotkey turns a virtual key into a keysym, finds a keycode for it by scanning
 * the keyboard mapping, and grabs it on the root window once for each lock-modifier variant. It
 * records the grab under the caller's id only if every variant succeeded. unregisterHotkey drops
 * that record and releases the grabs. hotkeyIdFromEvent strips the ignored state bits from a key
 * press and matches it against the records. g_grabs is shared by all three and only touched while
 * g_mutex is held.
 */
#include "platform/hotkey.h"

#include <xcb/xcb.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace platform {
namespace {

struct Grab {
    xcb_window_t root = 0;
    xcb_keycode_t keycode = 0;
    std::uint16_t modifiers = 0;
};

std::mutex g_mutex;
// Keyed by the caller's id; registering an id again replaces its stored record.
std::map<int, Grab> g_grabs;

// Caps Lock and Num Lock must not stop the key from working, so every grab is
// made with each of their combinations.
constexpr std::uint16_t kLockCombos[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The lock bits plus every bit above the low eight modifier bits; for example, state 0x16 (Lock,
// Control, Mod2) leaves 0x04, plain Control.
constexpr std::uint16_t kIgnoredState = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2 | 0xff00;

// ASCII digits and lowercase letters have keysyms equal to their codes, so 'Q' (0x51) becomes 0x71
// and '7' stays 0x37; F1 to F12 map by offset from XK_F1. Any other key gives 0, which
// registerHotkey reports as BadValue.
xcb_keysym_t keysymFor(int virtualKey)
{
    if (virtualKey >= kVirtualKeyF1 && virtualKey < kVirtualKeyF1 + 12)
        return XK_F1 + xcb_keysym_t(virtualKey - kVirtualKeyF1);
    if ((virtualKey >= '0' && virtualKey <= '9'))
        return xcb_keysym_t(virtualKey);
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return xcb_keysym_t(virtualKey - 'A' + 'a');
    return 0;
}

// Fetches the mapping for every keycode from min to max in one request and returns the first
// keycode that lists the keysym in any column. Returns 0 when nothing matches or the reply fails.
// With min_keycode 8 and 7 keysyms per code, keycode 8+k owns syms[7k] to syms[7k+6].
xcb_keycode_t keycodeFor(xcb_connection_t* c, xcb_keysym_t sym)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, xcb_keycode_t(first), std::uint8_t(count)), nullptr);
    if (!reply)
        return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    for (int k = 0; k < count && !found; ++k) {
        for (int i = 0; i < perCode; ++i) {
            if (syms[k * perCode + i] == sym) {
                found = xcb_keycode_t(first + k);
                break;
            }
        }
    }
    // xcb replies are malloc'd and belong to the caller.
    std::free(reply);
    return found;
}

// Alt becomes Mod1 and Meta becomes Mod4; Control|Shift gives 0x05.
std::uint16_t modifierMask(int modifiers)
{
    std::uint16_t mask = 0;
    if (modifiers & HotkeyAlt)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & HotkeyControl)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & HotkeyShift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & HotkeyMeta)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

// Releases all four lock variants; the flush is needed because xcb only queues the requests.
void ungrab(xcb_connection_t* c, const Grab& g)
{
    for (const std::uint16_t lock : kLockCombos)
        xcb_ungrab_key(c, g.keycode, g.root, std::uint16_t(g.modifiers | lock));
    xcb_flush(c);
}

} // namespace

// Returns 0 on success, or an X error code (XCB_CONN_ERROR for an unusable connection).
int registerHotkey(void* nativeConnection, int id, int virtualKey, int modifiers)
{
    auto* c = static_cast<xcb_connection_t*>(nativeConnection);
    if (!c || xcb_connection_has_error(c))
        return XCB_CONN_ERROR;
    const xcb_keysym_t sym = keysymFor(virtualKey);
    const xcb_keycode_t keycode = sym ? keycodeFor(c, sym) : 0;
    if (!keycode)
        return XCB_VALUE; // BadValue: no such key on this keyboard
    Grab g;
    // Grabs always go on the first screen's root window.
    g.root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    g.keycode = keycode;
    g.modifiers = modifierMask(modifiers);

    // All four checked requests are sent before any is waited on, so they travel to the server
    // together.
    xcb_void_cookie_t cookies[4];
    int i = 0;
    for (const std::uint16_t lock : kLockCombos) {
        cookies[i++] = xcb_grab_key_checked(c, 1, g.root, std::uint16_t(g.modifiers | lock), keycode,
                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
    int error = 0;
    for (const xcb_void_cookie_t& cookie : cookies) {
        if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
            // Only the first error code is kept, but every error struct is freed.
            if (!error)
                error = e->error_code;
            std::free(e);
        }
    }
    if (error) {
        // Variants that did succeed would otherwise stay grabbed with no record to release them.
        ungrab(c, g);
        return error;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_grabs[id] = g;
    return 0;
}

// An unknown id returns without touching the server. The record is removed under the lock and the
// ungrab happens outside it. A broken connection still drops the record.
void unregisterHotkey(void* nativeConnection, int id)
{
    auto* c = static_cast<xcb_connection_t*>(nativeConnection);
    Grab g;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = g_grabs.find(id);
        if (it == g_grabs.end())
            return;
        g = it->second;
        g_grabs.erase(it);
    }
    if (c && !xcb_connection_has_error(c))
        ungrab(c, g);
}

int hotkeyIdFromEvent(const void* nativeEvent)
{
    const auto* ev = static_cast<const xcb_generic_event_t*>(nativeEvent);
    // Masking with 0x7f clears the bit that marks events sent by another client, so those match
    // too.
    if (!ev || (ev->response_type & 0x7f) != XCB_KEY_PRESS)
        return 0;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(ev);
    const std::uint16_t state = std::uint16_t(key->state & ~kIgnoredState);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& [id, g] : g_grabs) {
        // Keycode, cleaned state and root must all match. A miss returns 0, so an id of 0 cannot
        // be told apart from no match.
        if (g.keycode == key->detail && g.modifiers == state && g.root == key->root)
            return id;
    }
    return 0;
}

} // namespace platform
