// espeak-ng synthesis of one word through the seam (platform/speech.h): the
// first call, which loads the voice, and the median of later calls, per word
// and overall, with the length of speech each gives.
#include "platform/speech.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns elapsed steady-clock time as fractional milliseconds, so sub-millisecond synthesis times
// keep their digits.
double millisSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, sorts it and returns the upper middle element. The vector must not be empty; each
// call here passes 50 or 150 times.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    const auto initStart = Clock::now();
    if (!platform::initializeSpeech()) {
        std::fprintf(stderr, "espeak-ng or its English voice is not installed\n");
        return 1;
    }
    // This time includes loading the voice, which the closing line reports apart from the first
    // word.
    const double init = millisSince(initStart);
    const auto firstStart = Clock::now();
    platform::synthesizeSpeech("hello");
    const double first = millisSince(firstStart);

    constexpr int kRounds = 50;
    std::vector<double> all;
    std::printf("espeak-ng synthesis, one word (median of %d):\n", kRounds);
    for (const char* word : {"go", "spectator", "internationalization"}) {
        std::vector<double> times;
        std::size_t samples = 0;
        int rate = 0;
        // Only the last round's sample count and rate are kept for the speech length: 22050
        // samples at 22050 Hz give 1000 ms.
        for (int i = 0; i < kRounds; ++i) {
            const auto start = Clock::now();
            const platform::SpeechAudio audio = platform::synthesizeSpeech(word);
            times.push_back(millisSince(start));
            samples = audio.samples.size();
            rate = audio.sampleRate;
        }
        // Pools every round of the three words, 150 times in all, for the overall median.
        all.insert(all.end(), times.begin(), times.end());
        std::printf("  %-22s %6.2f ms for %4.0f ms of speech\n", word, median(times),
                    rate ? 1000.0 * double(samples) / rate : 0.0);
    }
    std::printf("  all words              %6.2f ms median\n", median(all));
    std::printf("voice load %.1f ms, first word after it %.2f ms\n", init, first);
    return 0;
}
