/*
 * Turns UTF-8 text into 16-bit mono PCM samples with the SAPI voice. Each public call posts one
 * task to the Speech object's worker and hands back what that task wrote. The voice is created at
 * most once, on first use, and a failed creation is not tried again.
 */
#include "platform/speech.h"

#include "comworker.h"
#include "wintext.h"

#include <objbase.h>
#include <sapi.h>

#include <cstring>
#include <memory>

// The system voice speaks into a memory stream in a fixed wave format, so
// the caller gets samples as from any other synthesiser. All calls run on
// one worker that owns the voice.
namespace platform {
namespace {

constexpr int kSampleRate = 22050;
// {C31ADBAE-527F-4ff5-A230-F62BB61FF70C}: the stream carries a WAVEFORMATEX.
constexpr GUID kWaveFormatExFormat = {0xc31adbae, 0x527f, 0x4ff5, {0xa2, 0x30, 0xf6, 0x2b, 0xb6, 0x1f, 0xf7, 0x0c}};

struct Speech {
    win::ComWorker worker {false};
    ISpVoice* voice = nullptr; // on the worker only; kept for the process
    // Set by the first loadVoice, so a failed CoCreateInstance is remembered and later calls
    // report no voice at once.
    bool tried = false;
};

Speech& speech()
{
    // Allocated once and never deleted, so the worker and the voice are not torn down during
    // static destruction.
    static Speech* instance = new Speech;
    return *instance;
}

// On the worker.
bool loadVoice(Speech& s)
{
    if (!s.tried) {
        s.tried = true;
        if (FAILED(CoCreateInstance(CLSID_SpVoice, nullptr, CLSCTX_ALL, IID_ISpVoice,
                                    reinterpret_cast<void**>(&s.voice))))
            s.voice = nullptr;
    }
    return s.voice != nullptr;
}

// On the worker.
SpeechAudio speak(Speech& s, const std::string& utf8Text, int rate)
{
    SpeechAudio audio;
    if (!loadVoice(s) || utf8Text.empty())
        return audio;
    IStream* memory = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &memory)))
        return audio;
    std::unique_ptr<IStream, void (*)(IStream*)> memoryOwner(memory, [](IStream* p) { p->Release(); });
    ISpStream* stream = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SpStream, nullptr, CLSCTX_ALL, IID_ISpStream,
                                reinterpret_cast<void**>(&stream))))
        return audio;
    std::unique_ptr<ISpStream, void (*)(ISpStream*)> streamOwner(stream, [](ISpStream* p) { p->Release(); });
    WAVEFORMATEX format {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = kSampleRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = kSampleRate * 2;
    // The SpStream wraps the memory stream with the PCM format above: 22050 samples a second, two
    // bytes each. The voice's output goes to that wrapper.
    if (FAILED(stream->SetBaseStream(memory, kWaveFormatExFormat, &format))
        || FAILED(s.voice->SetOutput(stream, TRUE)))
        return audio;
    // Clamped to -10..10, so a rate of 15 speaks at 10.
    s.voice->SetRate(rate < -10 ? -10 : (rate > 10 ? 10 : rate));
    const std::wstring text = win::widen(utf8Text);
    const HRESULT spoken = s.voice->Speak(text.c_str(), SPF_DEFAULT | SPF_IS_NOT_XML, nullptr);
    // The voice is detached from the stream whether or not Speak succeeded, before the stream is
    // read or released.
    s.voice->SetOutput(nullptr, TRUE);
    if (FAILED(spoken))
        return audio;
    HGLOBAL global = nullptr;
    if (FAILED(GetHGlobalFromStream(memory, &global)))
        return audio;
    STATSTG stat {};
    memory->Stat(&stat, STATFLAG_NONAME);
    const std::size_t bytes = static_cast<std::size_t>(stat.cbSize.QuadPart);
    if (const void* data = GlobalLock(global)) {
        // Two bytes make one sample: 44100 bytes give 22050 samples, one second of audio. An odd
        // last byte is dropped.
        audio.samples.resize(bytes / 2);
        std::memcpy(audio.samples.data(), data, audio.samples.size() * 2);
        GlobalUnlock(global);
    }
    // Only non-empty audio carries a sample rate.
    if (!audio.samples.empty())
        audio.sampleRate = kSampleRate;
    return audio;
}

} // namespace

bool initializeSpeech()
{
    Speech& s = speech();
    // The task writes its result into shared storage, and the caller reads it once run has
    // returned.
    auto loaded = std::make_shared<bool>(false);
    s.worker.run([&s, loaded] { *loaded = loadVoice(s); }, -1);
    return *loaded;
}

SpeechAudio synthesizeSpeech(const std::string& utf8Text, int rate)
{
    Speech& s = speech();
    auto audio = std::make_shared<SpeechAudio>();
    s.worker.run([&s, audio, utf8Text, rate] { *audio = speak(s, utf8Text, rate); }, -1);
    return *audio;
}

} // namespace platform
