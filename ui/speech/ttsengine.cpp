#include "ui/speech/ttsengine.h"

#include "platform/speech.h"
#include "ui/speech/audiooutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QDebug>
#include <QFutureWatcher>
#include <QMediaDevices>
#include <QThreadPool>
#include <QtConcurrent>

namespace {

// One worker for the process, never torn down: the synthesiser's first load
// opens the sound server too (espeak-ng 1.51 does so even when it only
// returns samples), and a stalled server must neither hold the quit nor
// take a thread of Qt's pool.
QThreadPool* speechWorker()
{
    static QThreadPool* const worker = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        return pool;
    }();
    return worker;
}

} // namespace

TtsEngine::TtsEngine(QObject* parent)
    : QObject(parent)
{
    ui::startAudioOutputProbe();
    // The voice data is read from disk: on the worker, so the GUI never waits.
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [watcher] {
        if (watcher->result())
            qDebug() << "TtsEngine: initialized (default voice)";
        else
            qWarning() << "TtsEngine: speech synthesiser unavailable (espeak-ng or its English voice missing)";
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(speechWorker(), &platform::initializeSpeech));
}

TtsEngine::~TtsEngine()
{
    releaseOutput();
}

void TtsEngine::speak(const QString& text, int rate)
{
    stop();
    const quint64 generation = m_generation;
    auto* watcher = new QFutureWatcher<platform::SpeechAudio>(this);
    connect(watcher, &QFutureWatcher<platform::SpeechAudio>::finished, this, [this, watcher, generation, text] {
        watcher->deleteLater();
        if (generation == m_generation)
            play(text, watcher->result());
    });
    // The task holds only values: an engine gone meanwhile takes its watcher along.
    watcher->setFuture(
        QtConcurrent::run([utf8 = text.toStdString(), rate] { return platform::synthesizeSpeech(utf8, rate); }));
}

void TtsEngine::stop()
{
    ++m_generation;
    releaseOutput();
}

bool TtsEngine::isSpeaking() const
{
    return m_sink && m_sink->state() == QAudio::ActiveState;
}

qint64 TtsEngine::playedUSecs() const
{
    return m_sink ? m_sink->processedUSecs() : 0;
}

void TtsEngine::play(const QString& text, const platform::SpeechAudio& audio)
{
    const int count = int(audio.samples.size());
    if (count == 0 || audio.sampleRate <= 0) {
        emit synthesized(text, 0);
        return;
    }
    const ui::AudioOutputState output = ui::audioOutputState();
    const QAudioDevice device
        = output == ui::AudioOutputState::Ready ? QMediaDevices::defaultAudioOutput() : QAudioDevice();
    if (device.isNull()) {
        if (output == ui::AudioOutputState::None && !m_warnedNoDevice) {
            qWarning() << "TtsEngine: no audio output device; words are synthesised but not heard";
            m_warnedNoDevice = true;
        }
        emit synthesized(text, count);
        return;
    }
    QAudioFormat format;
    format.setSampleRate(audio.sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    m_buffer = std::make_unique<QBuffer>();
    m_buffer->setData(reinterpret_cast<const char*>(audio.samples.data()), qsizetype(count) * 2);
    m_buffer->open(QIODevice::ReadOnly);
    m_sink = new QAudioSink(device, format, this);
    m_sink->start(m_buffer.get());
    if (m_sink->error() != QAudio::NoError)
        qWarning() << "TtsEngine: speak failed, audio error" << m_sink->error();
    emit synthesized(text, count);
}

void TtsEngine::releaseOutput()
{
    if (m_sink) {
        m_sink->stop();
        delete m_sink;
        m_sink = nullptr;
    }
    m_buffer.reset();
}
