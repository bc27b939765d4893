/*
 * Repeats a word until stopped, from a recording file when one is found and otherwise through the
 * speech engine, with one single-shot timer driving every repetition. play() sets the loop state
 * and makes the first sound, onLoopTimeout() replays and rearms the timer, and stop() clears the
 * state and silences both the player and the speech engine. The media player is created only for
 * the first recording played while the output probe reports a device, so Qt Multimedia is not
 * touched before that answer.
 */
#include "ui/speech/audioengine.h"

#include "ui/speech/audiooutput.h"
#include "ui/speech/ttsengine.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDebug>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

namespace {

// A recording still playing is looked at again this soon.
constexpr int kStillPlayingRecheckMs = 200;

} // namespace

AudioEngine::AudioEngine(QObject* parent)
    : QObject(parent)
{
    // Starts the device probe that playFile() consults; later calls from other objects do nothing.
    ui::startAudioOutputProbe();
    m_loopTimer = new QTimer(this);
    m_loopTimer->setSingleShot(true);
    connect(m_loopTimer, &QTimer::timeout, this, &AudioEngine::onLoopTimeout);
}

QStringList AudioEngine::recordingCandidates(const QString& dir, const QString& word)
{
    const QString stem = dir + QLatin1Char('/') + word.toLower();
    QStringList names;
    // The extension is the outer loop: for dir "/a" and word "Hello" the nine names begin
    // /a/hello_us.mp3, /a/hello_uk.mp3, /a/hello.mp3, then the three .wav names.
    for (const char* extension : {".mp3", ".wav", ".ogg"})
        for (const char* suffix : {"_us", "_uk", ""})
            names << stem + QLatin1String(suffix) + QLatin1String(extension);
    return names;
}

QString AudioEngine::recordingFor(const QString& word) const
{
    if (m_audioDir.isEmpty())
        return QString();
    for (const QString& path : recordingCandidates(m_audioDir, word))
        if (QFileInfo::exists(path))
            return path;
    return QString();
}

void AudioEngine::play(const QString& word, int intervalMs)
{
    m_loopTimer->stop();
    m_loopWord = word;
    m_intervalMs = intervalMs;
    m_looping = true;
    const QString path = recordingFor(word);
    if (path.isEmpty() && m_tts) {
        m_tts->speak(word, 0);
        m_usingTts = true;
        m_loopTimer->start(m_intervalMs);
        emit playing(word);
        return;
    }
    if (path.isEmpty()) {
        m_looping = false;
        emit error(QStringLiteral("Audio file not found: ") + word);
        return;
    }
    m_usingTts = false;
    playFile(path);
    emit playing(word);
    m_loopTimer->start(m_intervalMs);
}

void AudioEngine::stop()
{
    m_looping = false;
    m_loopWord.clear();
    m_loopTimer->stop();
    if (m_player)
        m_player->stop();
    if (m_tts)
        m_tts->stop();
}

void AudioEngine::onLoopTimeout()
{
    if (!m_looping)
        return;
    if (m_usingTts && m_tts) {
        m_tts->speak(m_loopWord, 0);
        m_loopTimer->start(m_intervalMs);
        return;
    }
    // A recording longer than the interval is not restarted over itself: the timer polls every
    // kStillPlayingRecheckMs until it ends, and the next play then starts at once.
    if (m_player && m_player->playbackState() == QMediaPlayer::PlayingState) {
        m_loopTimer->start(kStillPlayingRecheckMs);
        return;
    }
    const QString path = recordingFor(m_loopWord);
    if (path.isEmpty())
        return; // the recording went away: the repetition ends quietly
    playFile(path);
    m_loopTimer->start(m_intervalMs);
}

void AudioEngine::playFile(const QString& path)
{
    const ui::AudioOutputState output = ui::audioOutputState();
    const QAudioDevice device
        = output == ui::AudioOutputState::Ready ? QMediaDevices::defaultAudioOutput() : QAudioDevice();
    // Pending and None both skip playback, but only None warns, once per engine, because Pending
    // may still turn into Ready; the caller rearms the timer either way.
    if (device.isNull()) {
        if (output == ui::AudioOutputState::None && !m_warnedNoDevice) {
            qWarning() << "AudioEngine: no audio output device; recordings are not played";
            m_warnedNoDevice = true;
        }
        return;
    }
    if (!m_player) {
        m_player = new QMediaPlayer(this);
        m_output = new QAudioOutput(this);
        m_player->setAudioOutput(m_output);
        m_output->setVolume(0.8f);
    }
    m_output->setDevice(device);
    m_player->setSource(QUrl::fromLocalFile(path));
    m_player->play();
}
