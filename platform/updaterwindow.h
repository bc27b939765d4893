#pragma once
// The updater's progress window: a borderless, always-on-top 480 x 150 box
// centred on the monitor under the pointer, with the title, a progress bar
// and one status line. Plain C++, no Qt.
//
// The window lives on a thread of its own that alone talks to the display
// server, so a display that stops answering never holds up the installation:
// open() waits at most openTimeoutMs for the window, update() only hands over
// the new text and never waits, and the destructor waits at most
// closeTimeoutMs for the window to go.
#include <memory>
#include <string>

namespace platform {

class UpdaterWindow {
public:
    static constexpr int width = 480;
    static constexpr int height = 150;
    static constexpr int openTimeoutMs = 3000;
    static constexpr int closeTimeoutMs = 1000;

    // The shown window, or null when there is no display or the window could
    // not be made in time; the updater then goes on without one.
    static std::unique_ptr<UpdaterWindow> open(const std::string& status, int percent);
    ~UpdaterWindow();
    UpdaterWindow(const UpdaterWindow&) = delete;
    UpdaterWindow& operator=(const UpdaterWindow&) = delete;

    // Repaints with this status line (UTF-8) and progress (0 to 100).
    void update(const std::string& status, int percent);

    struct Shared;

private:
    explicit UpdaterWindow(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> m_shared;
};

} // namespace platform
