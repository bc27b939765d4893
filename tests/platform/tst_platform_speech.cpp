// Speech synthesis through the seam: real espeak-ng, samples checked.
#include "platform/speech.h"

#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <future>

namespace {

int peak(const platform::SpeechAudio& audio)
{
    int loudest = 0;
    for (const std::int16_t s : audio.samples)
        loudest = std::max(loudest, std::abs(int(s)));
    return loudest;
}

} // namespace

class TstPlatformSpeech : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(platform::initializeSpeech(), "espeak-ng with an English voice is installed"); }

    void wordsGiveAudibleSpeech_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("word") << "spectator";
        QTest::newRow("capitalised") << "Apple";
        QTest::newRow("non-ASCII text") << "café";
    }
    void wordsGiveAudibleSpeech()
    {
        QFETCH(QString, text);
        const platform::SpeechAudio audio = platform::synthesizeSpeech(text.toStdString());
        QVERIFY(audio.sampleRate >= 8000);
        // A spoken word lasts a few tenths of a second and is not silence.
        QVERIFY2(audio.samples.size() > std::size_t(audio.sampleRate / 10), qPrintable(text));
        QVERIFY(peak(audio) > 1000);
    }

    void emptyTextGivesNothing() { QVERIFY(platform::synthesizeSpeech(std::string()).samples.empty()); }

    void rateChangesTheSpeed()
    {
        const std::string text = "international cooperation";
        const std::size_t slow = platform::synthesizeSpeech(text, -10).samples.size();
        const std::size_t normal = platform::synthesizeSpeech(text, 0).samples.size();
        const std::size_t fast = platform::synthesizeSpeech(text, 10).samples.size();
        QVERIFY2(slow > normal && normal > fast,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(slow).arg(normal).arg(fast)));
    }

    // The synthesiser is one global object: calls from several threads take
    // turns and each gets its own samples (a run varies by a few samples).
    void callsFromSeveralThreadsDoNotMix()
    {
        const std::size_t alone = platform::synthesizeSpeech("wonderful").samples.size();
        std::vector<std::future<std::size_t>> runs;
        for (int i = 0; i < 4; ++i)
            runs.push_back(std::async(std::launch::async,
                                      [] { return platform::synthesizeSpeech("wonderful").samples.size(); }));
        for (auto& run : runs) {
            const std::size_t got = run.get();
            QVERIFY2(got > alone * 9 / 10 && got < alone * 11 / 10,
                     qPrintable(QStringLiteral("%1 samples, alone %2").arg(got).arg(alone)));
        }
    }
};

QTEST_GUILESS_MAIN(TstPlatformSpeech)
#include "tst_platform_speech.moc"
