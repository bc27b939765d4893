/*
 * Wraps a PaddleOCR pipeline behind a readiness flag: init builds and loads a fresh pipeline, and
 * recognize returns an empty list until a load has succeeded. The run-count and timing accessors
 * forward to the pipeline and report zero before the first init.
 */
#include "capture/ocr/ocrengine.h"

#include "capture/ocr/paddleocr.h"

#include <QCoreApplication>
#include <QDebug>

OcrEngine::OcrEngine() = default;
OcrEngine::~OcrEngine() = default;

void OcrEngine::setRuntimeDirectory(const QString& dir)
{
    m_runtimeDir = dir;
}

QString OcrEngine::runtimeDirectory() const
{
    // An empty runtime directory means the application's own directory.
    return m_runtimeDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_runtimeDir;
}

bool OcrEngine::init(const QString& detModelPath, const QString& recModelPath, const QString& dictPath)
{
    m_ready.store(false);
    m_pipeline = std::make_unique<PaddleOCR>();
    // A long side of zero or less keeps the pipeline's own default.
    if (m_detectionLongSide > 0)
        m_pipeline->setDetectionLongSide(m_detectionLongSide);
    const bool ok = m_pipeline->load(runtimeDirectory(), detModelPath, recModelPath, dictPath);
    m_ready.store(ok);
    qDebug() << "OcrEngine: PP-OCRv6" << (ok ? "loaded" : "failed");
    return ok;
}

QList<OcrItem> OcrEngine::recognize(const QImage& image) const
{
    if (!m_ready.load() || !m_pipeline)
        return {};
    return m_pipeline->run(image);
}

void OcrEngine::setDetectionLongSide(int pixels)
{
    m_detectionLongSide = pixels;
}

int OcrEngine::modelRuns() const
{
    return m_pipeline ? m_pipeline->modelRuns() : 0;
}

qint64 OcrEngine::modelRunNanoseconds() const
{
    return m_pipeline ? m_pipeline->modelRunNanoseconds() : 0;
}

void OcrEngine::resetModelRunTime()
{
    if (m_pipeline)
        m_pipeline->resetModelRunTime();
}
