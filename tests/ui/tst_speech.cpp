// Pronunciation with the real synthesiser and Qt Multimedia. Under the test
// services the default output is a null sink of a private sound server, so
// audio really plays; without a sound server the cases that need one skip.
#include "ui/speech/audioengine.h"
#include "ui/speech/audiooutput.h"
#include "ui/speech/ttsengine.h"

#include <QMediaPlayer>
#include <QtEndian>
#include <QtTest>

#include <cmath>

namespace {

// A mono 16-bit WAV file of a tone lasting `ms`.
bool writeTone(const QString& path, int ms)
{
    const int rate = 22050;
    const int count = rate * ms / 1000;
    QByteArray pcm(count * 2, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        qToLittleEndian<qint16>(qint16(8000 * std::sin(i * 0.1)), pcm.data() + 2 * i);
    QByteArray wav("RIFF");
    auto u32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    u32(36 + quint32(pcm.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(quint32(pcm.size()));
    wav.append(pcm);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(wav) == wav.size();
}

// The sound server's answer, once it came.
bool haveAudioOutput()
{
    ui::startAudioOutputProbe();
    (void)QTest::qWaitFor([] { return ui::audioOutputState() != ui::AudioOutputState::Pending; }, 40000);
    return ui::audioOutputState() == ui::AudioOutputState::Ready;
}

} // namespace

class TstSpeech : public QObject {
    Q_OBJECT
private slots:
    void recordingSearchOrder_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("only British mp3") << QStringList {"apple_uk.mp3"} << "apple_uk.mp3";
        QTest::newRow("only plain ogg") << QStringList {"apple.ogg"} << "apple.ogg";
        QTest::newRow("mp3 before wav") << QStringList {"apple_us.wav", "apple.mp3"} << "apple.mp3";
        QTest::newRow("American first")
            << QStringList {"apple.wav", "apple_uk.wav", "apple_us.wav"} << "apple_us.wav";
        QTest::newRow("other word") << QStringList {"pear.mp3"} << "";
        QTest::newRow("none") << QStringList {} << "";
    }
    void recordingSearchOrder()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, chosen);
        QTemporaryDir dir;
        for (const QString& name : files) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        AudioEngine engine;
        engine.setAudioDir(dir.path());
        // Names come from the lower-cased word.
        QCOMPARE(engine.recordingFor("Apple"), chosen.isEmpty() ? QString() : dir.filePath(chosen));
    }

    void noRecordingAndNoSpeechIsAnError()
    {
        AudioEngine engine;
        QSignalSpy errors(&engine, &AudioEngine::error);
        engine.play("spectator", 1000);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), QString("Audio file not found: spectator"));
        QVERIFY(!engine.isLooping());
    }

    // A word without a recording is synthesised, and again at each interval
    // until stop().
    void speechRepeatsUntilStopped()
    {
        TtsEngine tts;
        AudioEngine engine;
        engine.setTtsEngine(&tts);
        QSignalSpy spoken(&tts, &TtsEngine::synthesized);
        engine.play("spectator", 1000);
        QVERIFY(engine.isUsingTts());
        QTRY_COMPARE_WITH_TIMEOUT(spoken.count(), 3, 5000);
        for (const QList<QVariant>& utterance : spoken) {
            QCOMPARE(utterance.at(0).toString(), QString("spectator"));
            QVERIFY(utterance.at(1).toInt() > 2000);
        }
        engine.stop();
        QVERIFY(!tts.isSpeaking());
        const int after = spoken.count();
        QTest::qWait(1500);
        QCOMPARE(spoken.count(), after);
    }

    // Synthesised samples reach the sound server and play.
    void speechPlaysOnTheOutput()
    {
        if (!haveAudioOutput())
            QSKIP("no sound server (scripts/services/test-pulseaudio.sh)");
        TtsEngine tts;
        tts.speak("international", 0);
        QTRY_VERIFY_WITH_TIMEOUT(tts.isSpeaking(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(tts.playedUSecs() > 100000, 5000);
        tts.stop();
        QVERIFY(!tts.isSpeaking());
        QCOMPARE(tts.playedUSecs(), 0);
    }

    // stop() drops an utterance still being synthesised; a later speak()
    // replaces an earlier one.
    void stopAndReplaceDropPendingSpeech()
    {
        TtsEngine tts;
        QSignalSpy spoken(&tts, &TtsEngine::synthesized);
        tts.speak("first", 0);
        tts.stop();
        tts.speak("second", 0);
        tts.speak("third", 0);
        QTRY_COMPARE_WITH_TIMEOUT(spoken.count(), 1, 5000);
        QTest::qWait(300);
        QCOMPARE(spoken.count(), 1);
        QCOMPARE(spoken.at(0).at(0).toString(), QString("third"));
    }

    // A recording plays, and after it ended it starts again at the interval.
    void recordingRepeats()
    {
        if (!haveAudioOutput())
            QSKIP("no sound server (scripts/services/test-pulseaudio.sh)");
        QTemporaryDir dir;
        QVERIFY(writeTone(dir.filePath("tone_us.wav"), 300));
        AudioEngine engine;
        engine.setAudioDir(dir.path());
        engine.play("Tone", 1000);
        QVERIFY(!engine.isUsingTts());
        QVERIFY(engine.player());
        QSignalSpy states(engine.player(), &QMediaPlayer::playbackStateChanged);
        // It ends, then starts again.
        auto endedThenStarted = [&] {
            bool ended = false;
            for (const QList<QVariant>& s : states) {
                const auto state = s.at(0).value<QMediaPlayer::PlaybackState>();
                ended = ended || state == QMediaPlayer::StoppedState;
                if (ended && state == QMediaPlayer::PlayingState)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(endedThenStarted(), 6000);
        engine.stop();
        QCOMPARE(engine.player()->playbackState(), QMediaPlayer::StoppedState);
        QVERIFY(!engine.isLooping());
    }
};

QTEST_GUILESS_MAIN(TstSpeech)
#include "tst_speech.moc"
