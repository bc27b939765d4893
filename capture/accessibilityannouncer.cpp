/*
 * Turns the desktop's accessibility status on from a thread-pool task when the bus reports it off,
 * and turns it off again on destruction only when that task switched it on.
 */
#include "capture/accessibilityannouncer.h"

#include "platform/accessibility.h"

#include <QtConcurrent/QtConcurrentRun>

namespace capture {

AccessibilityAnnouncer::AccessibilityAnnouncer()
    : m_announced(QtConcurrent::run([] {
        bool enabled = false;
        // A failed query or a status already on yields false, so nothing is restored later.
        if (!platform::accessibilityEnabled(&enabled, kBusTimeoutMs) || enabled)
            return false;
        return platform::setAccessibilityEnabled(true, kBusTimeoutMs);
    }))
{
}

AccessibilityAnnouncer::~AccessibilityAnnouncer()
{
    // Bounded: each bus call of the task gives up after kBusTimeoutMs.
    m_announced.waitForFinished();
    if (m_announced.result())
        platform::setAccessibilityEnabled(false, kBusTimeoutMs);
}

bool AccessibilityAnnouncer::switchedOn() const
{
    return m_announced.isFinished() && m_announced.result();
}

} // namespace capture
