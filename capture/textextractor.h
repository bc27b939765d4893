#pragma once
#include "platform/accessibility.h"
#include "platform/windows.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>

// Where TextExtractor reads from. The default is the desktop itself (the
// accessibility bus and the window system, through platform/); tests that
// need exact control over an element's geometry or text give a fake.
class TextSource {
public:
    virtual ~TextSource() = default;
    virtual platform::AccessibleElement elementAt(const QPoint& pos) = 0;
    virtual platform::AccessibleWord documentWordAt(platform::WindowId window, const QPoint& pos) = 0;
    virtual platform::WindowId windowAt(const QPoint& pos) = 0;
    virtual platform::WindowId foregroundWindow() = 0;
    virtual platform::WindowId parentWindow(platform::WindowId window) = 0;
    virtual bool windowVisible(platform::WindowId window) = 0;
    virtual bool windowRect(platform::WindowId window, QRect* out) = 0;
    virtual QString windowText(platform::WindowId window) = 0;
    virtual QString windowClassName(platform::WindowId window) = 0;

    // The desktop source; accessibility reads give up after `timeoutMs`.
    static std::shared_ptr<TextSource> system(int timeoutMs = 1000);
};

// Reads the word under a screen point from another application without
// looking at pixels. Four channels are tried in a fixed order and the first
// whose text passes validWord wins:
//   UIA          the accessible element at the point: its word range (with a
//                2-pixel geometry test and a fallback), else its value or name
//   Win32        the plain text of the window at the point (X11: its title),
//                or of an edit-like parent
//   IAccessible  the accessible object at the point: its name, else value
//   UiaDoc       the first document element (with text) of the window's
//                application, its word at the point
// Every step is traced to the take-word log. Safe on any thread, and bounded
// in time when the application asked has hung.
class TextExtractor {
public:
    static constexpr int kLongTextLimit = 200;

    explicit TextExtractor(std::shared_ptr<TextSource> source = TextSource::system());

    // The trimmed text of the first channel that yields a valid word, or "".
    QString extractAt(const QPoint& pos);

    // Not empty, not a framework or blocked class name, ASCII letters and
    // hyphens only, at least 2 characters; tested as given (not trimmed).
    static bool validWord(const QString& text);

    // The channels, each on its own (empty on any failure).
    QString uiaChannel(const QPoint& pos);
    QString win32Channel(const QPoint& pos);
    QString iaccessibleChannel(const QPoint& pos);
    QString uiaDocChannel(const QPoint& pos);

    // Geometry test of a word range: the point lies in one of the boxes, or
    // within 2 pixels of it.
    static bool pointInWordBoxes(const std::vector<platform::Rect>& boxes, const QPoint& pos);

private:
    std::shared_ptr<TextSource> m_source;
    // The element under the point, read once per extractAt: the UIA and
    // IAccessible channels read the same element of the accessibility bus.
    platform::AccessibleElement elementAt(const QPoint& pos);

    // Set by uiaChannel when the application did not answer in time; the later
    // accessibility channels of the same extractAt are then skipped.
    static thread_local bool t_peerTimedOut;
    // Within one extractAt, the element read by the first channel.
    static thread_local bool t_inRequest;
    static thread_local bool t_elementRead;
    static thread_local platform::AccessibleElement t_element;
};
