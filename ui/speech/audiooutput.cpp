/*
 * Asks once for the default audio output on a detached thread and publishes the answer in an
 * atomic that any thread may read.
 */
#include "ui/speech/audiooutput.h"

#include <QAudioDevice>
#include <QByteArray>
#include <QMediaDevices>
#include <QtGlobal>

#include <atomic>
#include <thread>

namespace ui {

namespace {

std::atomic<int> g_state {int(AudioOutputState::Pending)};
std::atomic<bool> g_probeStarted {false};

} // namespace

void selectMediaBackend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", QByteArrayLiteral("ffmpeg"));
}

void startAudioOutputProbe()
{
    // exchange makes the first caller the only one that starts a thread.
    if (g_probeStarted.exchange(true))
        return;
    // Runs before the probe's first media call, the only point at which the backend choice counts.
    selectMediaBackend();
    // Detached: a probe still waiting at quit must not hold the program.
    std::thread([] {
        const bool found = !QMediaDevices::defaultAudioOutput().isNull();
        g_state.store(int(found ? AudioOutputState::Ready : AudioOutputState::None));
    }).detach();
}

AudioOutputState audioOutputState()
{
    return AudioOutputState(g_state.load());
}

} // namespace ui
