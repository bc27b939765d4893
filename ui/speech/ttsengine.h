#pragma once
#include <QObject>
#include <QString>

#include <memory>

class QAudioSink;
class QBuffer;

namespace platform {
struct SpeechAudio;
}

// Speaks text with the system synthesiser (platform/speech.h) on the default
// audio output. speak() returns at once: the synthesis runs on a worker
// thread of the process's own (loading the synthesiser may wait on the sound
// server, which must not hold Qt's thread pool) and its samples are played
// when they come back, unless a later speak() or stop() has dropped them
// meanwhile. Without a synthesiser or an audio device nothing is heard and
// nothing fails. GUI thread only.
class TtsEngine : public QObject {
    Q_OBJECT
public:
    explicit TtsEngine(QObject* parent = nullptr);
    ~TtsEngine() override;

    // Drops what is being said, then says `text`; `rate` in -10 … 10, 0 for
    // the voice's own speed.
    void speak(const QString& text, int rate);
    // Silences the current utterance and drops one still being synthesised.
    void stop();

    // Audio of an utterance is going to the output.
    bool isSpeaking() const;
    // Microseconds of the current utterance the output has taken; 0 when none.
    qint64 playedUSecs() const;

signals:
    // The samples for `text` came back and went to the output; a count of 0
    // means the synthesiser gave nothing.
    void synthesized(const QString& text, int sampleCount);

private:
    void play(const QString& text, const platform::SpeechAudio& audio);
    void releaseOutput();

    quint64 m_generation = 0;
    QAudioSink* m_sink = nullptr;
    std::unique_ptr<QBuffer> m_buffer;
    bool m_warnedNoDevice = false;
};
