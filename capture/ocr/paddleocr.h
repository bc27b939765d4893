#pragma once
#include "capture/ocr/ocritem.h"
#include "capture/ocr/ortapi.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>
#include <vector>

namespace paddle {
// Long side of the detection input below 1600 px wide. Kept: word recall on
// 800x200 screen strips falls short of 3200-wide detection at every smaller size.
constexpr int kDetectionLongSide = 1280;
} // namespace paddle

// Text detection and recognition with two PP-OCR models on the OCR runtime,
// which is loaded at run time from a directory. After load() the pipeline is
// only read, so several threads may run() it at once.
class PaddleOCR {
public:
    PaddleOCR() = default;
    ~PaddleOCR();
    PaddleOCR(const PaddleOCR&) = delete;
    PaddleOCR& operator=(const PaddleOCR&) = delete;

    // Loads the runtime library from `runtimeDir` and the two models and the
    // character list. Every failure is logged as a warning; false then.
    bool load(const QString& runtimeDir, const QString& detModelPath, const QString& recModelPath,
              const QString& dictPath);
    bool isLoaded() const { return m_pipelineLoaded; }

    // Text lines of `picture` with their rectangles in its pixels.
    QList<OcrItem> run(const QImage& picture) const;

    // Long side of the detection input for pictures under 1600 pixels wide.
    void setDetectionLongSide(int pixels) { m_detectionLongSide = pixels; }

    // Runs of the two models and the time spent inside them since the last
    // reset, summed over all threads (tests and benchmarks).
    qint64 modelRunNanoseconds() const { return m_runNs.load(); }
    int modelRuns() const { return m_runs.load(); }
    void resetModelRunTime()
    {
        m_runNs.store(0);
        m_runs.store(0);
    }

private:
    using OutputUse = std::function<void(const std::vector<std::int64_t>& dims, const float* data)>;

    QString recognizeCrop(const QImage& crop) const;
    // Runs one model on a 1 x 3 x height x width tensor and hands its output
    // to `use` while the output lives: only an output of `minRank` or more
    // dimensions, all positive. False when nothing was handed over. `model`
    // names the model in warnings; null keeps failures quiet.
    bool runModel(ort::Session* session, const char* inName, const char* outName, std::vector<float>& input,
                  const QSize& size, std::size_t minRank, const char* model, const OutputUse& use) const;
    // Dimensions of a tensor output (at most 16); empty when unreadable.
    std::vector<std::int64_t> outputDimensions(ort::Value* output) const;
    // Releases a non-null status and returns its message.
    QString takeMessage(ort::Status* status) const;

    void* m_library = nullptr;
    ort::Api m_api;
    ort::Env* m_env = nullptr;
    ort::MemoryInfo* m_memoryInfo = nullptr;
    ort::SessionOptions* m_options = nullptr;
    ort::Session* m_det = nullptr;
    ort::Session* m_rec = nullptr;
    ort::Allocator* m_allocator = nullptr;
    char* m_detIn = nullptr;
    char* m_detOut = nullptr;
    char* m_recIn = nullptr;
    char* m_recOut = nullptr;
    QStringList m_dict;
    bool m_pipelineLoaded = false;
    int m_detectionLongSide = paddle::kDetectionLongSide;
    mutable std::atomic<qint64> m_runNs {0};
    mutable std::atomic<int> m_runs {0};
};

// The steps of the pipeline, free of the runtime so they can be checked alone.
namespace paddle {

constexpr float kTextThreshold = 0.3f;
constexpr double kDarkLuma = 60.0;

// Detection input size for a W x H picture (multiples of 32): the long side
// becomes `longSide` below 1600 pixels wide.
QSize detectionSize(int width, int height, int longSide = kDetectionLongSide);
// Mean channel value over the sampled grid of an RGB888 picture; 255 when
// nothing is sampled.
double averageLuma(const QImage& rgb888);
// A crop under 64 pixels high is scaled to this size before recognition.
QSize recognitionCropSize(const QSize& crop);
// Tensor width for a crop of the given size (after recognitionCropSize).
int recognitionWidth(const QSize& crop);

// Planes blue, green, red of `rgb888` scaled to `size`, normalised per plane.
std::vector<float> detectionTensor(const QImage& rgb888, const QSize& size);
std::vector<float> recognitionTensor(const QImage& rgb888, int width);

// Boxes of text components in a rows x cols probability map, in map pixels.
// A component is kept when it has at least 16 points and the mean map value
// over its bounding rectangle is at least 0.3.
QVector<QRect> extractBoxes(const float* map, int rows, int cols);
// Greedy CTC over `steps` rows of `classes` scores.
QString ctcDecode(const float* scores, qint64 steps, qint64 classes, const QStringList& dict);
// Joins pieces of one word that detection split apart.
QList<OcrItem> joinPieces(QList<OcrItem> items);
// Shaped like one English word (letters, inner hyphens and apostrophes, a vowel).
bool hasWordShape(const QString& text);
// What a reading must look like to be kept: over 18 characters, shaped like a
// word, or several words of which one is shaped like a word.
bool acceptableReading(const QString& text);
// Entry 0 is the blank; entry k is line k. Empty (with a warning) when the
// file cannot be read, is not UTF-8 or holds no character.
QStringList loadCharDict(const QString& path);

} // namespace paddle
