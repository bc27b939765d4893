#pragma once
#include "ui/speech/ttsengine.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAudioOutput;
class QMediaPlayer;
class QTimer;

// Pronounces a word and repeats it until stopped: a recording from the audio
// folder when one exists (first of w_us, w_uk, w with .mp3, then .wav, then
// .ogg, w the word in lower case), else the speech engine. A recording is
// repeated intervalMs after it started, never over itself; speech every
// intervalMs. Recordings play once the sound server has named an output
// (ui/speech/audiooutput.h); until then and without one they are skipped
// silently (Qt's player cannot run without a device) and the repetition goes
// on. GUI thread only.
class AudioEngine : public QObject {
    Q_OBJECT
public:
    explicit AudioEngine(QObject* parent = nullptr);

    void setAudioDir(const QString& dir) { m_audioDir = dir; }
    // Speech for words without a recording; not owned.
    void setTtsEngine(TtsEngine* tts) { m_tts = tts; }

    // Replaces whatever is being repeated.
    void play(const QString& word, int intervalMs);
    void stop();

    // The recording names for `word` in `dir`, in the order they are tried.
    static QStringList recordingCandidates(const QString& dir, const QString& word);
    // The first of them that exists; empty when none.
    QString recordingFor(const QString& word) const;

    bool isLooping() const { return m_looping; }
    bool isUsingTts() const { return m_usingTts; }
    QString loopWord() const { return m_loopWord; }
    int intervalMs() const { return m_intervalMs; }
    // Null until the first recording played.
    QMediaPlayer* player() const { return m_player; }

signals:
    void playing(const QString& word);
    void error(const QString& message);

public slots:
    void onLoopTimeout();

private:
    void playFile(const QString& path);

    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    QString m_audioDir;
    QString m_loopWord;
    QTimer* m_loopTimer = nullptr;
    int m_intervalMs = 2000;
    QPointer<TtsEngine> m_tts;
    bool m_usingTts = false;
    bool m_looping = false;
    bool m_warnedNoDevice = false;
};
