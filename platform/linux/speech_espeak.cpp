/*
 * Turns text into PCM samples with espeak-ng in synchronous mode. The synth callback appends
 * samples to the vector passed as user data, so synthesizeSpeech collects audio by handing over
 * its own sample vector. Initialisation is tried once and its result remembered. Every entry point
 * holds g_lock.
 */
#include "platform/speech.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace platform {

namespace {

// espeak-ng keeps one global synthesiser; this lock makes its calls take turns.
std::mutex g_lock;
bool g_tried = false;
bool g_ready = false;
int g_sampleRate = 0;

// Called repeatedly during synthesis; null audio, zero count or a missing vector are skipped.
int collectSamples(short* wav, int count, espeak_EVENT* events)
{
    if (wav && count > 0 && events) {
        auto* out = static_cast<std::vector<std::int16_t>*>(events->user_data);
        if (out)
            out->insert(out->end(), wav, wav + count);
    }
    return 0; // go on
}

// Holds g_lock.
bool initializeLocked()
{
    // Only one attempt is made: a failed initialisation stays failed for the life of the process.
    if (g_tried)
        return g_ready;
    g_tried = true;
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (rate <= 0)
        return false;
    espeak_SetSynthCallback(collectSamples);
    // Falls back to plain "en" when the US voice is missing.
    if (espeak_SetVoiceByName("en-us") != EE_OK && espeak_SetVoiceByName("en") != EE_OK)
        return false;
    g_sampleRate = rate;
    g_ready = true;
    return true;
}

// rate 5 gives a factor of 3^0.5 ≈ 1.73 times espeakRATE_NORMAL; -10 gives a third. The result is
// clamped to espeak's allowed range.
int wordsPerMinute(int rate)
{
    // As a desktop voice's -10 … 10: a third of the normal speed to three times it.
    const double factor = std::pow(3.0, std::clamp(rate, -10, 10) / 10.0);
    return std::clamp(int(std::lround(espeakRATE_NORMAL * factor)), espeakRATE_MINIMUM, espeakRATE_MAXIMUM);
}

} // namespace

bool initializeSpeech()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return initializeLocked();
}

SpeechAudio synthesizeSpeech(const std::string& utf8Text, int rate)
{
    std::lock_guard<std::mutex> guard(g_lock);
    SpeechAudio audio;
    if (utf8Text.empty() || !initializeLocked())
        return audio;
    espeak_SetParameter(espeakRATE, wordsPerMinute(rate), 0);
    // The size includes the terminator, and the sample vector is passed as user data for
    // collectSamples.
    const espeak_ERROR result = espeak_Synth(utf8Text.c_str(), utf8Text.size() + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_UTF8, nullptr, &audio.samples);
    // Partial output is dropped on failure, so the caller gets either all samples or none.
    if (result != EE_OK)
        audio.samples.clear();
    audio.sampleRate = g_sampleRate;
    return audio;
}

} // namespace platform
