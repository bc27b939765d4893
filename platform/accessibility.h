#pragma once
// Text of other applications through the accessibility bus (AT-SPI2 on
// Linux). Plain C++, UTF-8 strings, screen pixels.
//
// Every function returns within its time budget even when the application
// asked has hung: the calls run on one accessibility thread, each bus call is
// bounded, and the caller stops waiting at the deadline. Safe on any thread.
#include "platform/geometry.h"
#include "platform/windows.h"

#include <string>
#include <vector>

namespace platform {

// Failure codes in AccessibleElement::status (0 = found).
constexpr int kA11yNoElement = -1; // nothing accessible at the point
constexpr int kA11yTimedOut = -2; // the application did not answer in time
constexpr int kA11yUnavailable = -3; // no accessibility bus

// The kinds of control that matter to word capture; everything else is Other.
enum class AccessibleKind {
    Other,
    Button,
    Edit,
    ToolBar,
    ScrollBar,
    TitleBar,
    MenuBar,
    Menu,
    TabItem,
    Document,
};

// One element under a point, read in one go.
struct AccessibleElement {
    int status = kA11yNoElement;
    bool offscreen = true; // not showing on the screen
    bool invisible = true; // hidden (the visible state is off)
    Rect bounds;
    AccessibleKind kind = AccessibleKind::Other;
    int nativeRole = 0; // the bus's own role number, for the trace
    bool contentElement = false; // carries content (not a layout container)
    bool controlElement = false;
    bool hasText = false; // offers the text interface
    bool wordRead = false; // a word range at the point was read (never for controls)
    std::string wordText; // that range's text as the application gives it
    std::vector<Rect> wordRects; // the range's boxes on screen
    std::string value; // the element's value text, when it has one
    bool valueTooLong = false; // a value exists but was 256 characters or more
    std::string name;
};

// The deepest element under the point.
AccessibleElement accessibleAt(Point p, int timeoutMs);

// A word range found by a search.
struct AccessibleWord {
    bool found = false;
    std::string text;
};

// In the application that owns `window`, the first document element that
// offers text; its word at the point.
AccessibleWord documentWordAt(WindowId window, Point p, int timeoutMs);

// The desktop's accessibility status (the "IsEnabled" status of the session
// bus's accessibility service), which assistive tools switch on: toolkits
// that keep their accessibility off until then (Qt among them) expose their
// text to applications started after it is on. Each call returns false when
// the bus did not answer within `timeoutMs`.
bool accessibilityEnabled(bool* enabled, int timeoutMs);
bool setAccessibilityEnabled(bool enabled, int timeoutMs);

} // namespace platform
