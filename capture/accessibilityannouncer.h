#pragma once
#include <QFuture>

namespace capture {

// Switches the desktop's accessibility status on for as long as it lives, as
// an assistive tool does, so that applications the user starts afterwards
// expose their text on the accessibility bus; puts back the status it found.
// The bus is asked on the thread pool at construction; the destructor waits
// at most for the bounded bus calls (about a second when the bus hangs).
class AccessibilityAnnouncer {
public:
    static constexpr int kBusTimeoutMs = 500;

    AccessibilityAnnouncer();
    ~AccessibilityAnnouncer();
    AccessibilityAnnouncer(const AccessibilityAnnouncer&) = delete;
    AccessibilityAnnouncer& operator=(const AccessibilityAnnouncer&) = delete;

    // True once the status was found off and switched on by this object.
    bool switchedOn() const;

private:
    QFuture<bool> m_announced;
};

} // namespace capture
