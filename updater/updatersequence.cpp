/*
 * Runs the updater's whole sequence and reports it through a small progress tracker. runUpdate
 * checks both directories, waits for the old process or pauses, copies each hand-over file into
 * the application directory, then restarts the program. Progress holds the one status line and
 * percentage, pushes every change to the window when there is one, and always echoes it to stderr.
 * Timing decides every pause, so a brief run keeps the same steps and order.
 */
#include "updater/updatersequence.h"

#include "platform/updaterhost.h"
#include "platform/updaterwindow.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace updater {
namespace {

// Zero or negative values skip the sleep, so Timing::brief()'s zeros cost nothing.
void sleepFor(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The window state of the program: one status line and one percentage,
// logged as they change so that a run can be followed without a display.
class Progress {
public:
    // The window opens with the default status at 0%, and that state is logged once even when no
    // window is asked for.
    explicit Progress(bool withWindow)
    {
        if (withWindow)
            m_window = platform::UpdaterWindow::open(m_status, m_percent);
        log();
    }

    void setStatus(const std::string& status)
    {
        m_status = status;
        show();
    }

    void setProgress(long long done, long long total)
    {
        m_percent = progressPercent(done, total);
        show();
    }

    // Later setStatus or setProgress calls still log, and show skips the window once it is gone.
    void close() { m_window.reset(); }

private:
    // The window is touched only while m_window is set, so a run without a display still gets
    // every line on stderr.
    void show()
    {
        if (m_window)
            m_window->update(m_status, m_percent);
        log();
    }

    void log() const { std::fprintf(stderr, "lumo_updater: %d%% %s\n", m_percent, m_status.c_str()); }

    std::string m_status = "正在升级，请稍候…";
    int m_percent = 0;
    std::unique_ptr<platform::UpdaterWindow> m_window;
};

} // namespace

// Text such as "12a" or an empty argument gives pid 0, which means no waiting; "1234" gives 1234.
std::optional<Arguments> parseArguments(int argc, const char* const* argv)
{
    if (argc < 3)
        return std::nullopt;
    Arguments arguments;
    arguments.appDir = argv[1];
    arguments.handoverDir = argv[2];
    if (argc > 3) {
        const std::string text = argv[3];
        long pid = 0;
        for (const char c : text) {
            // The bound is checked before multiplying, so pid stays under 0x3fffffff and a
            // too-long number counts as none rather than overflowing.
            if (c < '0' || c > '9' || pid > 0x3fffffff / 10) {
                pid = 0;
                break;
            }
            pid = pid * 10 + (c - '0');
        }
        arguments.pid = pid;
    }
    return arguments;
}

// For example, 3 of 8 gives 300 / 8 = 37, and 1 of 0 counts total as 1 and gives 100.
int progressPercent(long long done, long long total)
{
    if (total <= 0)
        total = 1;
    if (done <= 0)
        return 0;
    if (done >= total)
        return 100;
    if (total > std::numeric_limits<long long>::max() / 100)
        return static_cast<int>(static_cast<long double>(done) * 100 / total); // done * 100 would overflow
    return static_cast<int>(done * 100 / total);
}

Timing Timing::brief()
{
    Timing timing;
    timing.noPidPauseMs = 50;
    timing.lateExitPauseMs = 50;
    timing.beforeCopyMs = 0;
    timing.perFileMs = 0;
    timing.donePauseMs = 0;
    return timing;
}

int runUpdate(const Arguments& arguments, const Timing& timing, bool withWindow)
{
    // Both checks run before any window or wait, so an unfit directory leaves nothing shown or
    // copied.
    for (const std::string& problem :
         {platform::checkDirectory(arguments.appDir), platform::checkPrivateDirectory(arguments.handoverDir)}) {
        if (!problem.empty()) {
            std::fprintf(stderr, "lumo_updater: refusing to install: %s\n", problem.c_str());
            return 2;
        }
    }

    Progress progress(withWindow);
    progress.setStatus("正在等待程序退出…");
    if (arguments.pid <= 0) {
        sleepFor(timing.noPidPauseMs);
    } else if (!platform::waitForProcessExit(arguments.pid, kExitWaitSeconds * 1000)) {
        std::fprintf(stderr, "lumo_updater: process %ld still runs; installing anyway\n", arguments.pid);
        sleepFor(timing.lateExitPauseMs);
    }

    const std::vector<std::string> names = platform::regularFileNames(arguments.handoverDir);
    // With no files, total 1 makes the final setProgress(1, 1) show 100; a total of 0 would show
    // 0.
    const long long total = names.empty() ? 1 : static_cast<long long>(names.size());
    progress.setProgress(0, total);
    sleepFor(timing.beforeCopyMs);

    long long done = 0;
    for (const std::string& name : names) {
        progress.setStatus("正在更新 " + name);
        const platform::InstallResult result
            = platform::installFile(arguments.handoverDir + "/" + name, arguments.appDir + "/" + name);
        if (result.outcome == platform::InstallOutcome::ReplacedAfterBackup)
            std::fprintf(stderr, "lumo_updater: %s replaced, the old one kept as %s.bak\n", name.c_str(),
                         name.c_str());
        else if (result.outcome == platform::InstallOutcome::Failed)
            std::fprintf(stderr, "lumo_updater: %s not installed: %s\n", name.c_str(), result.error.c_str());
        progress.setProgress(++done, total);
        sleepFor(timing.perFileMs);
    }

    progress.setProgress(total, total);
    progress.setStatus("升级完成");
    sleepFor(timing.donePauseMs);
    // The window closes before the restart.
    progress.close();

#ifdef _WIN32
    const std::string program = arguments.appDir + "/Lumo10k.exe";
#else
    const std::string program = arguments.appDir + "/Lumo10k";
#endif
    // A failed restart is only logged; the run still returns 0.
    const std::string failure = platform::startDetached(program, arguments.appDir);
    if (!failure.empty())
        std::fprintf(stderr, "lumo_updater: %s\n", failure.c_str());
    return 0;
}

} // namespace updater
