/*
 * Gives each thread one Xlib connection, opened on that thread's first display() call and closed
 * by a thread-local destructor when the thread ends. A failed open is remembered and not retried,
 * and the error-ignoring handler is set once per process.
 */
#include "platform/linux/x11connection.h"

#include <mutex>

namespace platform::x11 {
namespace {

int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

struct ThreadDisplay {
    Display* display = nullptr;
    bool tried = false;
    ~ThreadDisplay()
    {
        if (display)
            XCloseDisplay(display);
    }
};

thread_local ThreadDisplay t_display;

} // namespace

Display* display()
{
    if (!t_display.tried) {
        static std::once_flag handlerOnce;
        std::call_once(handlerOnce, [] { XSetErrorHandler(ignoreXError); });
        t_display.tried = true;
        t_display.display = XOpenDisplay(nullptr);
    }
    return t_display.display;
}

} // namespace platform::x11
