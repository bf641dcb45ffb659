// Caps lock from the X server's keyboard state. Qt reports no lock state, so the XKB extension
// is asked directly over a connection of our own, opened on first use and kept for the process.

#include <AppKit/Event.h>

#include <xcb/xcb.h>
// The XKB header names a member "explicit", a C++ keyword.
#define explicit xkbExplicit
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <memory>

namespace AppKit
{

namespace
{

std::optional<bool>& capsLockForTesting()
{
    static std::optional<bool> value;
    return value;
}

// Null when there is no X display or it lacks XKB.
xcb_connection_t* keyboardConnection()
{
    static xcb_connection_t* connection = []() -> xcb_connection_t* {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return nullptr;
        xcb_connection_t* c = xcb_connect(display, nullptr);
        if (!c || xcb_connection_has_error(c)) {
            if (c)
                xcb_disconnect(c);
            return nullptr;
        }
        auto cookie = xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION);
        std::unique_ptr<xcb_xkb_use_extension_reply_t, decltype(&std::free)> reply(
            xcb_xkb_use_extension_reply(c, cookie, nullptr), &std::free);
        if (!reply || !reply->supported) {
            xcb_disconnect(c);
            return nullptr;
        }
        return c;
    }();
    return connection;
}

} // namespace

void setCapsLockForTesting(std::optional<bool> on)
{
    capsLockForTesting() = on;
}

bool capsLockIsOn()
{
    if (capsLockForTesting())
        return *capsLockForTesting();
    xcb_connection_t* c = keyboardConnection();
    if (!c)
        return false;
    auto cookie = xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD);
    std::unique_ptr<xcb_xkb_get_state_reply_t, decltype(&std::free)> state(
        xcb_xkb_get_state_reply(c, cookie, nullptr), &std::free);
    return state && (state->lockedMods & XCB_MOD_MASK_LOCK);
}

} // namespace AppKit
