#pragma once
// Speech synthesis. Plain C++; see platform/linux/ for espeak-ng.
//
// Synthesis returns the samples instead of playing them: the caller plays
// them on its own audio output and decides when to drop them. Any thread may
// call; the synthesiser is shared, so calls run one after another. The first
// call loads the voice data from disk.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Mono signed 16-bit samples at sampleRate Hz.
struct SpeechAudio {
    std::vector<std::int16_t> samples;
    int sampleRate = 0;
};

// Loads the synthesiser and its default English voice once; false when
// either is missing (the later calls then return nothing at once).
bool initializeSpeech();

// `utf8Text` spoken by the default voice. `rate` in -10 … 10 moves the
// speed away from the voice's own (0). Empty samples when the synthesiser
// is unavailable or the text gives no sound.
SpeechAudio synthesizeSpeech(const std::string& utf8Text, int rate = 0);

} // namespace platform
