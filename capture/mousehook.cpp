/*
 * Implements the dwell trigger: install() reads the pointer once and sets up a watch timer plus,
 * when the platform offers one, a motion-event notifier. Every wake-up goes through watchTick,
 * which records a changed position with its time and a trail sample. poll(), called from outside,
 * emits wordCaptureRequested once the pointer has rested dwellMs, outside any foreground-change
 * pause, and no sooner than kRefireGateMs after the previous request.
 */
#include "capture/mousehook.h"

#include "platform/pointer.h"
#include "platform/windows.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cmath>

MouseHookEnvironment MouseHookEnvironment::system()
{
    MouseHookEnvironment env;
    env.pointerPosition = [](QPoint* out) {
        platform::Point p;
        if (!platform::pointerPosition(&p))
            return false;
        *out = QPoint(p.x, p.y);
        return true;
    };
    env.tickCount = [] { return quint64(platform::tickCountMs()); };
    env.foregroundWindow = [] { return quint64(platform::foregroundWindow()); };
    env.openMotionWatch = [] { return std::make_unique<platform::PointerMotionWatch>(); };
    return env;
}

MouseHook::MouseHook(QObject* parent, MouseHookEnvironment env)
    : QObject(parent)
    , m_env(std::move(env))
{
}

MouseHook::~MouseHook()
{
    uninstall();
    // The notifier goes before the connection whose descriptor it watches.
    delete m_motionNotifier;
    m_motionNotifier = nullptr;
}

bool MouseHook::install()
{
    if (m_installed)
        return true;
    QPoint pos;
    // Without a readable pointer the hook stays uninstalled, so a later install() can try again.
    if (!m_env.pointerPosition || !m_env.pointerPosition(&pos)) {
        // Error 1: no desktop session whose pointer can be read.
        qWarning().nospace() << "MouseHook: SetWindowsHookEx failed, error:" << 1;
        return false;
    }
    if (!m_watch) {
        m_watch = new QTimer(this);
        connect(m_watch, &QTimer::timeout, this, &MouseHook::watchTick);
    }
    if (!m_motion && m_env.openMotionWatch) {
        m_motion = m_env.openMotionWatch();
        if (m_motion && m_motion->isValid()) {
            m_motionNotifier = new QSocketNotifier(qintptr(m_motion->descriptor()), QSocketNotifier::Read, this);
            connect(m_motionNotifier, &QSocketNotifier::activated, this, &MouseHook::onMotion);
        } else {
            // An invalid watch is dropped, and the hook falls back to the fast timer poll.
            m_motion.reset();
        }
    }
    m_installed = true;
    m_lastPos = pos;
    // Starting the dwell clock here lets a pointer that never moves fire dwellMs after install.
    lastMoveTick = m_env.tickCount();
    m_lastForeground = m_env.foregroundWindow();
    if (m_watching)
        startWatch();
    qDebug() << "MouseHook: installed successfully";
    return true;
}

void MouseHook::uninstall()
{
    if (!m_installed)
        return;
    stopWatch();
    m_installed = false;
    qDebug() << "MouseHook: uninstalled";
}

void MouseHook::setWatching(bool watching)
{
    if (watching == m_watching)
        return;
    m_watching = watching;
    if (!m_installed)
        return;
    if (watching) {
        // Reading the pointer before restarting records a move made while paused, which restarts
        // the dwell.
        watchTick();
        startWatch();
    } else {
        stopWatch();
    }
}

bool MouseHook::isWatching() const
{
    return m_installed && m_watching;
}

void MouseHook::startWatch()
{
    if (m_motionNotifier) {
        m_motion->setEnabled(true);
        m_motionNotifier->setEnabled(true);
        // With motion events the timer only has to catch warped pointers, so a coarse, slow one
        // suffices; without events a precise 16 ms poll takes their place.
        m_watch->setTimerType(Qt::CoarseTimer);
        m_watch->start(warpPollMs);
    } else {
        m_watch->setTimerType(Qt::PreciseTimer);
        m_watch->start(kWatchIntervalMs);
    }
}

void MouseHook::stopWatch()
{
    if (m_watch)
        m_watch->stop();
    if (m_motionNotifier) {
        m_motionNotifier->setEnabled(false);
        m_motion->setEnabled(false);
    }
}

void MouseHook::onMotion()
{
    if (m_motion->takeMotion())
        watchTick();
}

void MouseHook::watchTick()
{
    if (!m_installed)
        return;
    QPoint pos;
    if (!m_env.pointerPosition(&pos) || pos == m_lastPos)
        return;
    recordMove(pos, m_env.tickCount());
}

void MouseHook::recordMove(const QPoint& point, quint64 now)
{
    const quint64 foreground = m_env.foregroundWindow();
    if (foreground != m_lastForeground) {
        m_lastForeground = foreground;
        // A move that finds a new foreground window suppresses requests for kForegroundPauseMs: a
        // change seen at 2000 ms keeps poll silent until 2700 ms.
        m_suppressUntil = now + kForegroundPauseMs;
        lastMoveTick = now;
    }
    if (point != m_lastPos) {
        m_lastPos = point;
        lastMoveTick = now;
        // Clearing the fire time lets the first rest after a move fire without waiting out the
        // refire gate.
        m_lastFireTime = 0;
        addTrailSample(point, now);
    }
}

void MouseHook::addTrailSample(const QPoint& point, quint64 now)
{
    // Samples less than 16 ms after the previous one are dropped, and only the newest kMaxTrail
    // are kept.
    if (now - m_lastSampleTime < 16)
        return;
    m_lastSampleTime = now;
    m_trail.append(TrailSample {point.x(), point.y(), now});
    while (m_trail.size() > kMaxTrail)
        m_trail.removeFirst();
}

void MouseHook::poll()
{
    // A lastMoveTick of 0 means disarmed or nothing recorded yet, so there is no rest to measure.
    if (!armed || lastMoveTick == 0)
        return;
    const quint64 now = m_env.tickCount();
    if (now < m_suppressUntil)
        return;
    if (now - lastMoveTick < quint64(dwellMs))
        return;
    // A pointer warped since the last look sent no event: a request goes
    // only where the pointer really rests.
    const QPoint before = m_lastPos;
    watchTick();
    if (m_lastPos != before)
        return;
    m_humanConfidence = confidenceFromTrail(m_trail);
    // A pointer still resting asks again no sooner than kRefireGateMs after the last request; with
    // 150 ms polls that is about every second poll.
    if (now - m_lastFireTime < kRefireGateMs)
        return;
    m_lastFireTime = now;
    emit wordCaptureRequested(m_lastPos);
}

void MouseHook::setArmed(bool on)
{
    armed = on;
    if (!on) {
        // Zeroing the move time forgets the pending dwell, so poll stays silent until the next
        // recorded move.
        lastMoveTick = 0;
        return;
    }
    // The pointer may have left the card by a warp, which sends no event:
    // a move made meanwhile counts, an unmoved pointer still asks nothing.
    if (isWatching())
        watchTick();
}

double MouseHook::confidenceFromTrail(const QList<TrailSample>& trail)
{
    const qsizetype n = trail.size();
    if (n < 6)
        return 1.0;
    double smallest = 180.0;
    // Four turns at trail[n-5..n-2], each between the segment into it and the one out of it, use
    // the last six samples; a zero-length segment skips its turn.
    for (qsizetype i = n - 5; i <= n - 2; ++i) {
        const double ax = trail[i].x - trail[i - 1].x, ay = trail[i].y - trail[i - 1].y;
        const double bx = trail[i + 1].x - trail[i].x, by = trail[i + 1].y - trail[i].y;
        const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
        if (la < 1e-6 || lb < 1e-6)
            continue;
        const double cosine = std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0);
        smallest = std::min(smallest, std::acos(cosine) * 180.0 / M_PI);
    }
    // The gentlest turn decides: at most 20 degrees, or none measurable, gives 1.0; at least 150
    // gives 0.0; between them it falls linearly, so 85 gives (150 - 85) / 130 = 0.5.
    if (smallest >= 180.0 || smallest <= 20.0)
        return 1.0;
    if (smallest >= 150.0)
        return 0.0;
    return (150.0 - smallest) / 130.0;
}
