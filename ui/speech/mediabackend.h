#pragma once

namespace ui {

// Picks Qt's FFmpeg media backend unless QT_MEDIA_BACKEND names one: the
// GStreamer backend crashes on a machine that lacks its plugins, while the
// FFmpeg one needs only libraries Qt itself links. Has an effect only before
// the process's first media object; idempotent.
void selectMediaBackend();

} // namespace ui
