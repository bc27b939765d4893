// Interfaces that some systems lack (Wine has no UI Automation, no SAPI
// synthesis and no RSA-OAEP encryption): where they are missing the calls
// fail cleanly and in time; where present they give well-formed results.
#include "../platform/contract/check.h"
#include "wintest.h"

#include "platform/accessibility.h"
#include "platform/speech.h"

#include <chrono>

int main()
{
    contract::section("document word without UI Automation");
    HWND window = CreateWindowExW(0, L"STATIC", L"no document", WS_POPUP | WS_VISIBLE, 50, 50, 200, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    wintest::pump(200);
    const auto start = std::chrono::steady_clock::now();
    const platform::AccessibleWord word = platform::documentWordAt(
        static_cast<platform::WindowId>(reinterpret_cast<std::uintptr_t>(window)), {100, 100}, 2000);
    CHECK(!word.found && word.text.empty());
    CHECK(std::chrono::steady_clock::now() - start < std::chrono::seconds(10));
    // Nothing under a point off every window.
    const platform::AccessibleElement none = platform::accessibleAt({-5000, -5000}, 2000);
    CHECK(none.status != 0);
    DestroyWindow(window);

    contract::section("speech");
    const bool voice = platform::initializeSpeech();
    const platform::SpeechAudio audio = platform::synthesizeSpeech("dictionary", 0);
    if (audio.samples.empty()) {
        contract::note(voice ? "the voice loaded but did not speak (no synthesis here)" : "no voice here");
        CHECK(audio.sampleRate == 0);
    } else {
        CHECK(audio.sampleRate > 0 && audio.samples.size() > static_cast<std::size_t>(audio.sampleRate) / 10);
    }
    CHECK(platform::synthesizeSpeech("", 0).samples.empty());
    return contract::finish();
}
