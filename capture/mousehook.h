#pragma once
#include <QList>
#include <QObject>
#include <QPoint>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace platform {
class PointerMotionWatch;
}

// What the mouse trigger reads from the desktop: the pointer, the system tick
// count (ms), the foreground window and, optionally, a source of motion
// events. system() is the real desktop; tests drive a fake to cross the time
// limits without waiting.
struct MouseHookEnvironment {
    std::function<bool(QPoint*)> pointerPosition;
    std::function<quint64()> tickCount;
    std::function<quint64()> foregroundWindow;
    // Opened on install(); null or invalid: the pointer is polled instead.
    std::function<std::unique_ptr<platform::PointerMotionWatch>()> openMotionWatch;

    static MouseHookEnvironment system();
};

// Turns pointer movement anywhere on the desktop into capture requests: when
// the pointer has rested dwellMs, the next poll() emits wordCaptureRequested
// with the resting point. The watch itself only records moves: it wakes on
// the desktop's pointer motion events and reads the pointer then, and polls
// it every warpPollMs for pointers that programs warp (which send no event);
// without motion events it polls every kWatchIntervalMs. The capture session
// calls poll() every 150 ms while capture is on, and pauses the watch while
// capture is off, so that nothing wakes then. It also keeps a short trail of
// the pointer and derives a human-confidence value from it.
// GUI thread only.
class MouseHook : public QObject {
    Q_OBJECT
public:
    struct TrailSample {
        int x = 0;
        int y = 0;
        quint64 time = 0;
    };

    static constexpr int kWatchIntervalMs = 16;
    static constexpr int kMaxTrail = 32;
    static constexpr quint64 kForegroundPauseMs = 700;
    static constexpr quint64 kRefireGateMs = 250;

    explicit MouseHook(QObject* parent = nullptr, MouseHookEnvironment env = MouseHookEnvironment::system());
    ~MouseHook() override;

    // Starts watching the pointer (true if it already watches). Fails, with a
    // warning, when there is no desktop to watch.
    bool install();
    void uninstall();
    bool isInstalled() const { return m_installed; }

    // Capture off: the watch stops (no timer, no wake-up) until resumed;
    // resuming reads the pointer once, so a move made meanwhile counts.
    void setWatching(bool watching);
    bool isWatching() const;
    // Whether moves arrive as events (else by the fast poll).
    bool hasMotionEvents() const { return m_motionNotifier != nullptr; }

    // The dwell check; emits at most one request.
    void poll();

    // The session disarms the trigger while a card is shown and re-arms it
    // when the card hides. Disarming also forgets the pending dwell, so after
    // the card hides nothing fires until the pointer moves again.
    void setArmed(bool armed);
    bool isArmed() const { return armed; }

    double humanConfidence() const { return m_humanConfidence; }

    // One step of the watch: reads the pointer and records a move. The
    // installed watch calls it on its timer; public so tests can step it.
    void watchTick();

    // 1.0 for a trail that once runs nearly straight (or is too short to
    // judge), 0.0 for one that reverses at each of its last four turns.
    static double confidenceFromTrail(const QList<TrailSample>& trail);

    const QList<TrailSample>& trail() const { return m_trail; }

    int dwellMs = 500;
    // Read when the watch starts.
    int warpPollMs = 1000;

signals:
    void wordCaptureRequested(const QPoint& globalPos);

private:
    void recordMove(const QPoint& point, quint64 now);
    void addTrailSample(const QPoint& point, quint64 now);

    void startWatch();
    void stopWatch();
    void onMotion();

    MouseHookEnvironment m_env;
    QTimer* m_watch = nullptr;
    std::unique_ptr<platform::PointerMotionWatch> m_motion;
    QSocketNotifier* m_motionNotifier = nullptr;
    bool m_installed = false;
    bool m_watching = true;
    QPoint m_lastPos;
    quint64 lastMoveTick = 0;
    bool armed = true;
    QList<TrailSample> m_trail;
    quint64 m_lastSampleTime = 0;
    double m_humanConfidence = 1.0;
    quint64 m_lastForeground = 0;
    quint64 m_suppressUntil = 0;
    quint64 m_lastFireTime = 0;
};
