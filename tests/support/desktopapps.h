#pragma once
// Helpers for tests that drive real applications on the test desktop (the
// X server, window manager and accessibility bus that the test command
// starts). Header-only; the platform seam does the window queries.
#include "platform/windows.h"

#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

namespace desktoptest {

// The desktop test session is up (a display and the accessibility bus).
inline bool sessionAvailable()
{
    return platform::desktopSessionAvailable() && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

// Runs a short command line tool (xdotool, xprop) to its end.
inline bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline bool movePointer(int x, int y)
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
}

// An application started for one test and stopped (by its own pid) when the
// test ends.
class App {
public:
    App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App() { stop(); }

    // With `readOutput`, the test reads the program's standard output.
    bool start(const QString& program, const QStringList& args, bool readOutput = false)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!readOutput)
            m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(program, args);
        return m_process.waitForStarted(10000);
    }

    // The application's window is the foreground window, and it has stayed
    // the same window at the same place for a few reads (toolkits may replace
    // or move a window right after showing it). Returns that window.
    platform::WindowId waitForForeground(int timeoutMs = 15000)
    {
        const int pid = int(m_process.processId());
        platform::WindowId last = 0;
        QRect lastRect;
        int same = 0;
        (void)QTest::qWaitFor(
            [&] {
                const platform::WindowId fg = platform::foregroundWindow();
                platform::Rect r;
                const bool ours = fg && platform::windowProcessId(fg) == pid && platform::windowRect(fg, &r);
                const QRect rect = ours ? QRect(r.x, r.y, r.width, r.height) : QRect();
                same = ours && fg == last && rect == lastRect ? same + 1 : 0;
                last = ours ? fg : 0;
                lastRect = rect;
                if (same < 4)
                    QTest::qWait(50);
                return same >= 4;
            },
            timeoutMs);
        return same >= 4 ? last : 0;
    }

    // The window's screen rectangle, empty when it cannot be read.
    static QRect rectOf(platform::WindowId window)
    {
        platform::Rect r;
        return platform::windowRect(window, &r) ? QRect(r.x, r.y, r.width, r.height) : QRect();
    }

    int pid() const { return int(m_process.processId()); }
    QProcess& process() { return m_process; }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        run(QStringLiteral("kill"), {QStringLiteral("-CONT"), QString::number(pid())});
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

} // namespace desktoptest
