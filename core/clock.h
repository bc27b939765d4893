#pragma once
#include <QDateTime>
#include <functional>

// Milliseconds since the epoch. Caches, cool-downs and throttles take one of
// these so tests can cross their edges without sleeping.
using NowFunction = std::function<qint64()>;

inline qint64 systemNowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Lets an event through at most once per interval; the first one always passes
// (the stored time starts at 0).
class NoticeThrottle {
public:
    explicit NoticeThrottle(qint64 intervalMs)
        : m_intervalMs(intervalMs)
    {
    }
    bool pass(qint64 nowMs)
    {
        if (nowMs - m_lastMs < m_intervalMs)
            return false;
        m_lastMs = nowMs;
        return true;
    }

private:
    qint64 m_intervalMs;
    qint64 m_lastMs = 0;
};
