#pragma once
#include "capture/ocr/ocritem.h"

#include <QImage>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>

class PaddleOCR;

// Reads English text from a picture with the PP-OCR pipeline. Loaded once on
// a worker thread (init); afterwards recognize() may run on several threads
// at once without a lock. init() must not run while a recognition does.
class OcrEngine {
public:
    OcrEngine();
    virtual ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    // Where the runtime library is looked for; the program's directory
    // unless set.
    void setRuntimeDirectory(const QString& dir);
    QString runtimeDirectory() const;

    // Builds and loads a new pipeline (replacing the old one) from the two
    // models and the character list.
    bool init(const QString& detModelPath, const QString& recModelPath, const QString& dictPath);

    virtual bool isReady() const { return m_ready.load(); }
    // Text lines of `image` with rectangles in its pixels; empty unless ready.
    virtual QList<OcrItem> recognize(const QImage& image) const;

    // Long side of the detection input (the default is measured; benchmarks
    // vary it). Takes effect at the next init().
    void setDetectionLongSide(int pixels);

    // Runs of the models and the time spent inside them since the last
    // reset (tests and benchmarks).
    qint64 modelRunNanoseconds() const;
    int modelRuns() const;
    void resetModelRunTime();

private:
    std::unique_ptr<PaddleOCR> m_pipeline;
    std::atomic<bool> m_ready {false};
    QString m_runtimeDir;
    int m_detectionLongSide = 0;
};
