#pragma once

namespace ui {

// Picks Qt's FFmpeg media backend unless QT_MEDIA_BACKEND names one: the
// GStreamer backend crashes on a machine that lacks its plugins, while the
// FFmpeg one needs only libraries Qt itself links. Has an effect only before
// the process's first media object; idempotent.
void selectMediaBackend();

// Whether the sound server has told its default output.
enum class AudioOutputState {
    Pending, // still asking
    Ready, // an output device exists
    None, // no sound server or no device
};

// Asks the sound server once, on a thread of its own: a stalled server keeps
// that first question waiting for the sound library's timeout (30 s), which
// must hold neither the GUI nor the thread pool. While the answer is pending
// nothing may touch Qt Multimedia, whose set-up the question holds.
// Idempotent; needs the application object.
void startAudioOutputProbe();
AudioOutputState audioOutputState();

} // namespace ui
