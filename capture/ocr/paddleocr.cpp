/*
 * Reads text lines from a QImage with two models on a runtime library that load() opens at run
 * time: it finds and loads the library, builds one environment, shared session options and a
 * detection and a recognition session, reads their first input and output names and the character
 * list, and only then marks the pipeline loaded. run() converts the picture to RGB888, inverts it
 * when dark, runs detection on a resized copy, turns the probability map into boxes, scales them
 * back and reads each crop through recognizeCrop, then joins word fragments and filters the
 * readings. runModel wraps every model call and adds to the atomic run counters; the paddle
 * functions are the runtime-free steps.
 */
#include "capture/ocr/paddleocr.h"

#include "platform/library.h"
#include "platform/memory.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// Product of the dimensions, or -1 when one is not positive or it overflows.
qint64 elementCount(const std::vector<std::int64_t>& dims)
{
    qint64 n = 1;
    for (std::int64_t d : dims) {
        // Comparing n with 2^40/d before multiplying keeps the product at or below 2^40, so any
        // larger count is reported as -1 just like a zero or negative (dynamic) dimension; {1, 1,
        // 320, 1280} gives 409600.
        if (d <= 0 || n > (qint64(1) << 40) / d)
            return -1;
        n *= d;
    }
    return n;
}

QString quoted(const QString& path)
{
    // Paths are wrapped in double quotes in warnings so spaces and empty paths stay visible.
    return QLatin1Char('"') + path + QLatin1Char('"');
}

} // namespace

// ---------------------------------------------------------------- pipeline

PaddleOCR::~PaddleOCR()
{
    // Every handle is created after m_api gets its table, so without a table there is nothing to
    // release but the library; sessions go before the options and environment they were built
    // with.
    if (!m_api.isNull()) {
        if (m_rec)
            m_api.ReleaseSession()(m_rec);
        if (m_det)
            m_api.ReleaseSession()(m_det);
        if (m_options)
            m_api.ReleaseSessionOptions()(m_options);
        if (m_memoryInfo)
            m_api.ReleaseMemoryInfo()(m_memoryInfo);
        if (m_env)
            m_api.ReleaseEnv()(m_env);
        if (m_allocator) {
            // The four names came from m_allocator through SessionGetInputName and
            // SessionGetOutputName, so they are freed through it; a name left null by an early
            // return from load() is skipped.
            for (char* name : {m_detIn, m_detOut, m_recIn, m_recOut})
                if (name)
                    m_api.AllocatorFree()(m_allocator, name);
        }
    }
    // Unloaded last, because each release call above goes through a function pointer into this
    // library.
    platform::unloadLibrary(m_library);
}

// A null status stands for success and gives an empty string, which outputDimensions uses as its
// success test; calling this only to drop a status still releases it.
QString PaddleOCR::takeMessage(ort::Status* status) const
{
    if (!status)
        return {};
    const char* message = m_api.GetErrorMessage()(status);
    const QString text = QString::fromUtf8(message ? message : "");
    // The status is released only after its message is copied, because the message pointer was
    // read from the status.
    m_api.ReleaseStatus()(status);
    return text;
}

bool PaddleOCR::load(const QString& runtimeDir, const QString& detModelPath, const QString& recModelPath,
                     const QString& dictPath)
{
    const QString name = QString::fromLatin1(platform::ocrRuntimeLibraryName());
    // The directory itself is tried before its thirdparty subfolder; the first existing file wins,
    // and only existence is checked here, not whether it loads.
    const QStringList candidates {runtimeDir + QLatin1Char('/') + name,
                                  runtimeDir + QStringLiteral("/thirdparty/") + name};
    QString libraryPath;
    for (const QString& candidate : candidates) {
        if (QFile::exists(candidate)) {
            libraryPath = candidate;
            break;
        }
    }
    if (libraryPath.isEmpty()) {
        qWarning().noquote() << "PaddleOCR:" << name << "not found; looked for"
                             << candidates.join(QStringLiteral(", "));
        return false;
    }

    std::string error;
    m_library = platform::loadLibrary(QFile::encodeName(libraryPath).toStdString(), &error);
    if (!m_library) {
        qWarning().noquote() << "PaddleOCR: LoadLibrary failed, error:" << QString::fromStdString(error)
                             << "library:" << quoted(libraryPath);
        return false;
    }
    void* symbol = platform::librarySymbol(m_library, "OrtGetApiBase");
    if (!symbol) {
        qWarning().noquote() << "PaddleOCR: OrtGetApiBase not found in DLL" << quoted(libraryPath);
        return false;
    }
    ort::GetApiBaseFunction getApiBase = nullptr;
    static_assert(sizeof getApiBase == sizeof symbol, "function and data pointers differ in size");
    // C++ has no cast from an object pointer to a function pointer, so the bits are copied; the
    // static_assert makes sure both pointer kinds have the same size on this platform.
    std::memcpy(&getApiBase, &symbol, sizeof getApiBase);
    const ort::ApiBase* base = getApiBase();
    // A null base, a missing GetApi or a null table from it all end loading; the runtime's version
    // string, when it has one, is logged next to the wanted kApiVersion.
    const ort::AnyFunction* table = base && base->GetApi ? base->GetApi(ort::kApiVersion) : nullptr;
    if (!table) {
        const char* version = base && base->GetVersionString ? base->GetVersionString() : nullptr;
        qWarning().noquote() << "PaddleOCR: GetApi returned null; API version" << ort::kApiVersion
                             << "wanted, runtime" << (version ? version : "unknown") << "at" << quoted(libraryPath);
        return false;
    }
    m_api = ort::Api(table);
    qDebug().noquote() << "PaddleOCR: loaded" << libraryPath;

    // Both models share one pool of worker threads that sleep rather than
    // spin between runs; without the pool options each session gets its own.
    const int threads = std::clamp(QThread::idealThreadCount(), 2, 6);
    ort::ThreadingOptions* threading = nullptr;
    // If the threading options cannot be created, threading stays null and the plain CreateEnv
    // path below is taken, with per-session threads instead.
    takeMessage(m_api.CreateThreadingOptions()(&threading));
    if (threading) {
        // threads is the ideal thread count clamped to 2..6, so 16 cores give 6 and a single core
        // still gets 2; the same count sizes each session's own pool when no shared pool exists.
        takeMessage(m_api.SetGlobalIntraOpNumThreads()(threading, threads));
        takeMessage(m_api.SetGlobalSpinControl()(threading, 0));
    }
    ort::Status* envStatus = threading
        ? m_api.CreateEnvWithGlobalThreadPools()(ort::LoggingLevelError, "LumoOCR", threading, &m_env)
        : m_api.CreateEnv()(ort::LoggingLevelError, "LumoOCR", &m_env);
    // Kept so the session options below match the environment: with the shared pool each session
    // must give up its own threads, without it each session is sized and told not to spin by
    // itself.
    const bool sharedPool = threading != nullptr;
    if (threading)
        m_api.ReleaseThreadingOptions()(threading);
    if (envStatus) {
        qWarning().noquote() << "PaddleOCR: CreateEnv failed:" << takeMessage(envStatus);
        // Cleared so the destructor does not release a handle left by a failed create.
        m_env = nullptr;
        return false;
    }

    // These settings only tune speed and memory; the runtime's defaults are fine if one is refused.
    takeMessage(m_api.CreateSessionOptions()(&m_options));
    if (m_options) {
        takeMessage(m_api.SetSessionGraphOptimizationLevel()(m_options, ort::GraphOptimizationAll));
        if (sharedPool) {
            // Makes both sessions use the environment's shared pool instead of creating their own.
            takeMessage(m_api.DisablePerSessionThreads()(m_options));
        } else {
            // Without a shared pool, each session gets threads intra-op workers, a single inter-op
            // worker and no spinning in either.
            takeMessage(m_api.SetIntraOpNumThreads()(m_options, threads));
            takeMessage(m_api.SetInterOpNumThreads()(m_options, 1));
            takeMessage(m_api.AddSessionConfigEntry()(m_options, "session.intra_op.allow_spinning", "0"));
            takeMessage(m_api.AddSessionConfigEntry()(m_options, "session.inter_op.allow_spinning", "0"));
        }
        // Every picture and crop has its own shape, so an arena or a planned
        // memory pattern would only keep the largest run's memory for good.
        takeMessage(m_api.DisableCpuMemArena()(m_options));
        takeMessage(m_api.DisableMemPattern()(m_options));
    }
    // Describes CPU memory for the input tensors that runModel builds around its own float
    // buffers.
    takeMessage(m_api.CreateCpuMemoryInfo()(ort::ArenaAllocator, ort::MemTypeDefault, &m_memoryInfo));
    // Only these two are required; every tuning call above may fail without stopping load().
    if (!m_options || !m_memoryInfo) {
        qWarning() << "PaddleOCR: session options or memory info unavailable";
        return false;
    }

    // The runtime takes a wide-character path on Windows and a narrow one elsewhere, so the path
    // is converted per platform, using Qt's local file-name encoding off Windows.
    auto createSession = [this](const QString& path, ort::Session** out) -> ort::Status* {
#ifdef _WIN32
        const std::wstring native = path.toStdWString();
#else
        const std::string native = QFile::encodeName(path).toStdString();
#endif
        return m_api.CreateSession()(m_env, native.c_str(), m_options, out);
    };
    if (ort::Status* s = createSession(detModelPath, &m_det)) {
        qWarning().noquote() << "PaddleOCR: CreateSession(det) failed:" << takeMessage(s)
                             << "model:" << quoted(detModelPath);
        // Cleared for the same reason as m_env, so the destructor releases only sessions that were
        // made.
        m_det = nullptr;
        return false;
    }
    if (ort::Status* s = createSession(recModelPath, &m_rec)) {
        qWarning().noquote() << "PaddleOCR: CreateSession(rec) failed:" << takeMessage(s)
                             << "model:" << quoted(recModelPath);
        m_rec = nullptr;
        return false;
    }

    // Only input 0 and output 0 of each model are looked up, since runModel feeds one tensor and
    // reads one output.
    takeMessage(m_api.GetAllocatorWithDefaultOptions()(&m_allocator));
    if (m_allocator) {
        takeMessage(m_api.SessionGetInputName()(m_det, 0, m_allocator, &m_detIn));
        takeMessage(m_api.SessionGetOutputName()(m_det, 0, m_allocator, &m_detOut));
        takeMessage(m_api.SessionGetInputName()(m_rec, 0, m_allocator, &m_recIn));
        takeMessage(m_api.SessionGetOutputName()(m_rec, 0, m_allocator, &m_recOut));
    }
    // The statuses above are discarded, so a failed lookup shows up only as a null name here.
    if (!m_detIn || !m_detOut || !m_recIn || !m_recOut) {
        qWarning().noquote() << "PaddleOCR: model has no input or output:" << quoted(detModelPath)
                             << quoted(recModelPath);
        return false;
    }

    // The dictionary is read last; an unreadable, non-UTF-8 or all-blank file gives an empty list
    // and fails load().
    m_dict = paddle::loadCharDict(dictPath);
    if (m_dict.isEmpty()) {
        qWarning().noquote() << "PaddleOCR: empty char dict" << quoted(dictPath);
        return false;
    }

    qDebug().noquote() << "PaddleOCR: ready"
                       << "| det_in=" + QString::fromUtf8(m_detIn) << "| det_out=" + QString::fromUtf8(m_detOut)
                       << "| rec_in=" + QString::fromUtf8(m_recIn) << "| rec_out=" + QString::fromUtf8(m_recOut)
                       << "| dict=" + QString::number(m_dict.size());
    // Set only here, so any false return above leaves run() returning nothing, while the handles
    // created so far stay until the destructor.
    m_pipelineLoaded = true;
    return true;
}

QList<OcrItem> PaddleOCR::run(const QImage& picture) const
{
    // Before a successful load(), or for a null picture, no model runs.
    if (!m_pipelineLoaded || picture.isNull())
        return {};
    // The runtime's buffers for a large picture are freed after the run but
    // stay in the heap unless it is trimmed.
    struct TrimAfterRun {
        // As a local object its destructor trims the heap on every return below, the early ones
        // included.
        ~TrimAfterRun() { platform::releaseFreeHeapMemory(); }
    } trim;
    // averageLuma and the tensor builders read three bytes per pixel, so the picture is converted
    // once here.
    QImage work = picture.convertToFormat(QImage::Format_RGB888);
    if (work.isNull())
        return {};
    const int W = work.width();
    const int H = work.height();

    const double luma = paddle::averageLuma(work);
    // With an average below kDarkLuma (60) the whole picture is inverted, so light text on a dark
    // background reaches both models, and every crop, as dark text on light.
    if (luma < paddle::kDarkLuma) {
        work.invertPixels(QImage::InvertRgb);
        qDebug().nospace() << "PaddleOCR: dark bg detected (avgLuma=" << luma << "), inverted before OCR";
    }

    const QSize detSize = paddle::detectionSize(W, H, m_detectionLongSide);
    std::vector<float> input = paddle::detectionTensor(work, detSize);
    if (input.empty())
        return {};
    int rows = 0;
    int cols = 0;
    QVector<QRect> boxes;
    // Rank 4 is required because the callback reads dims[2] and dims[3] as the map's rows and
    // columns; extractBoxes answers a null data pointer with no boxes.
    const bool ran = runModel(m_det, m_detIn, m_detOut, input, detSize, 4, "det",
                              [&](const std::vector<std::int64_t>& dims, const float* data) {
                                  rows = int(dims[2]);
                                  cols = int(dims[3]);
                                  boxes = paddle::extractBoxes(data, rows, cols);
                              });
    if (!ran)
        return {};
    qDebug() << "PaddleOCR: det" << detSize.width() << "x" << detSize.height() << "->" << cols << "x" << rows
             << "boxes=" << boxes.size();
    if (boxes.isEmpty())
        return {};

    // Boxes are in detection pixels; for an 800 x 200 picture the detection size is 1280 x 320, so
    // rx = ry = 0.625 and a box at x = 128 lands at x = 80.
    const float rx = float(W) / float(detSize.width());
    const float ry = float(H) / float(detSize.height());
    QList<OcrItem> pieces;
    for (const QRect& box : boxes) {
        const int x = std::max(0, int(float(box.x()) * rx));
        const int y = std::max(0, int(float(box.y()) * ry));
        // Width and height are clipped so the crop ends inside the picture, and crops of 3 pixels
        // or less in either direction are skipped.
        const int w = std::min(W - x, int(float(box.width()) * rx));
        const int h = std::min(H - y, int(float(box.height()) * ry));
        if (w <= 3 || h <= 3)
            continue;
        const QRect rect(x, y, w, h);
        // recognizeCrop returns an empty string for a too-small crop or a failed run, and such
        // pieces are dropped before joining.
        const QString text = recognizeCrop(work.copy(rect));
        if (!text.isEmpty())
            pieces.append({text, rect});
    }

    QList<OcrItem> kept;
    for (const OcrItem& item : paddle::joinPieces(pieces)) {
        if (item.rect.width() <= 3 || item.rect.height() <= 3)
            continue;
        // A piece that joined nothing is the very crop read above; reading
        // it again gives the same text at the cost of another model run.
        const bool joined = std::none_of(pieces.cbegin(), pieces.cend(),
                                         [&item](const OcrItem& piece) { return piece.rect == item.rect; });
        const QString again = joined ? recognizeCrop(work.copy(item.rect)) : item.text;
        // The re-read is preferred; if it fails the check, the joined text is kept when that
        // passes, and the item is dropped when neither does.
        if (paddle::acceptableReading(again))
            kept.append({again, item.rect});
        else if (paddle::acceptableReading(item.text))
            kept.append(item);
    }
    return kept;
}

QString PaddleOCR::recognizeCrop(const QImage& crop) const
{
    // Crops under 4 pixels in either direction are not read.
    if (crop.isNull() || crop.width() < 4 || crop.height() < 4)
        return {};
    QImage image = crop;
    const QSize size = paddle::recognitionCropSize(crop.size());
    if (size != crop.size())
        image = crop.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A 100 x 20 crop is first scaled to 320 x 64, whose ratio of 5 gives a tensor width of 240,
    // so the model sees a 240 x 48 input.
    const int width = paddle::recognitionWidth(image.size());
    std::vector<float> input = paddle::recognitionTensor(image, width);
    if (input.empty())
        return {};

    QString text;
    // Rank 3 is required because dims[1] and dims[2] are read as time steps and classes; a null
    // model name keeps per-crop failures quiet, and the text then simply stays empty.
    runModel(m_rec, m_recIn, m_recOut, input, QSize(width, 48), 3, nullptr,
             [&](const std::vector<std::int64_t>& dims, const float* data) {
                 if (data)
                     text = paddle::ctcDecode(data, dims[1], dims[2], m_dict);
             });
    return text;
}

bool PaddleOCR::runModel(ort::Session* session, const char* inName, const char* outName, std::vector<float>& input,
                         const QSize& size, std::size_t minRank, const char* model, const OutputUse& use) const
{
    // Quiet for a model without a name: recognition runs once per crop.
    auto report = [this, model](const char* step, ort::Status* status) {
        const QString message = takeMessage(status);
        if (model)
            qWarning().noquote()
                << QStringLiteral("PaddleOCR: %1(%2) failed:").arg(QLatin1String(step), QLatin1String(model))
                << message;
    };
    // The tensor wraps input's own storage rather than a copy, which is why input is taken by
    // non-const reference; it must hold exactly 3 x height x width floats, as the tensor builders
    // produce.
    const std::int64_t shape[4] = {1, 3, size.height(), size.width()};
    ort::Value* inputValue = nullptr;
    if (ort::Status* s
        = m_api.CreateTensorWithDataAsOrtValue()(m_memoryInfo, input.data(), input.size() * sizeof(float), shape, 4,
                                                 ort::ElementTypeFloat, &inputValue)) {
        report("CreateTensor", s);
        return false;
    }
    ort::Value* output = nullptr;
    const char* inNames[1] = {inName};
    const char* outNames[1] = {outName};
    const auto started = std::chrono::steady_clock::now();
    // Only Run is timed; the counters are atomic, so runs on several threads add up.
    ort::Status* runStatus = m_api.Run()(session, nullptr, inNames, &inputValue, 1, outNames, 1, &output);
    m_runNs
        += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    ++m_runs;
    // The input value is released right after Run, on success and failure alike, while the float
    // buffer itself stays owned by the caller.
    m_api.ReleaseValue()(inputValue);
    if (runStatus) {
        report("Run", runStatus);
        m_api.ReleaseValue()(output);
        return false;
    }

    const std::vector<std::int64_t> dims = outputDimensions(output);
    // The output is handed on only when it has at least minRank dimensions and elementCount finds
    // every one positive within the 2^40 limit.
    const bool usable = dims.size() >= minRank && elementCount(dims) > 0;
    if (usable) {
        void* data = nullptr;
        // The status is discarded, so data can stay null; both callbacks check for that.
        takeMessage(m_api.GetTensorMutableData()(output, &data));
        use(dims, static_cast<const float*>(data));
    }
    // Released as soon as use returns, so a callback must copy what it needs and never keep the
    // data pointer.
    m_api.ReleaseValue()(output);
    return usable;
}

std::vector<std::int64_t> PaddleOCR::outputDimensions(ort::Value* output) const
{
    std::vector<std::int64_t> dims;
    ort::TensorTypeAndShapeInfo* info = nullptr;
    // A non-empty message marks a failed query; the caller then sees no dimensions and treats the
    // output as unusable.
    if (!takeMessage(m_api.GetTensorTypeAndShape()(output, &info)).isEmpty() || !info)
        return dims;
    std::size_t rank = 0;
    takeMessage(m_api.GetDimensionsCount()(info, &rank));
    // A rank of 0 or one above 16 leaves the result empty, which bounds the vector and also fails
    // runModel's rank check.
    if (rank > 0 && rank <= 16) {
        dims.resize(rank);
        if (!takeMessage(m_api.GetDimensions()(info, dims.data(), rank)).isEmpty())
            dims.clear();
    }
    m_api.ReleaseTensorTypeAndShapeInfo()(info);
    return dims;
}

// ---------------------------------------------------------------- steps

namespace paddle {

// The branch depends on the width, not the long side: a 1000 x 3000 portrait uses longSide and
// becomes 448 x 1280, while a picture 1600 or more wide is doubled up to a long side of 5000.
QSize detectionSize(int width, int height, int longSide)
{
    if (width <= 0 || height <= 0 || longSide <= 0)
        return {};
    const int m = std::max(width, height);
    const float target = width < 1600 ? float(longSide) : float(std::min(2 * qint64(m), qint64(5000)));
    const float scale = target / float(m);
    auto roundUp = [](qint64 v) { return ((v + 31) / 32) * 32; };
    // Each side is at least 32 and rounded up to a multiple of 32, so 1920 x 1080 with scale 2
    // becomes 3840 x 2176.
    qint64 dw = roundUp(std::max<qint64>(32, qint64(float(width) * scale)));
    qint64 dh = roundUp(std::max<qint64>(32, qint64(float(height) * scale)));
    // Above 16 million pixels both sides shrink by the same square-root factor and round down to
    // multiples of 32: 3000 x 2000 first gives 5024 x 3360, about 16.9 million, and ends at 4864 x
    // 3264.
    if (dw * dh > 16000000) {
        const double f = std::sqrt(16000000.0 / double(dw * dh));
        dw = std::max<qint64>(32, qint64(double(dw) * f / 32.0) * 32);
        dh = std::max<qint64>(32, qint64(double(dh) * f / 32.0) * 32);
    }
    return QSize(int(dw), int(dh));
}

double averageLuma(const QImage& rgb888)
{
    const qint64 W = rgb888.width();
    const qint64 H = rgb888.height();
    // Rows are stepped by a fiftieth of the height and columns by W x H / 5000, so a 1000 x 500
    // picture samples 50 rows of 10 pixels; once the column step reaches the width, only column 0
    // of each sampled row is read.
    const qint64 s = std::max<qint64>(1, H / 50);
    const qint64 t = std::max<qint64>(1, (W * H) / 5000);
    qint64 sum = 0;
    qint64 count = 0;
    for (qint64 y = 0; y < H; y += s) {
        const uchar* row = rgb888.constScanLine(int(y));
        for (qint64 x = 0; x < W; x += t) {
            // The three channels are averaged with equal weight, not weighted as perceived
            // brightness.
            sum += row[3 * x] + row[3 * x + 1] + row[3 * x + 2];
            count += 3;
        }
    }
    // An empty picture reads as 255, above kDarkLuma, so it is never inverted.
    return count ? double(sum) / double(count) : 255.0;
}

QSize recognitionCropSize(const QSize& crop)
{
    // Crops 64 or more pixels high, and those with no height, keep their size; a 100 x 20 crop
    // becomes 320 x 64 with its ratio kept.
    if (crop.height() <= 0 || crop.height() >= 64)
        return crop;
    const int width = std::max(1, int(std::lround(double(crop.width()) * 64.0 / double(crop.height()))));
    return QSize(width, 64);
}

int recognitionWidth(const QSize& crop)
{
    if (crop.height() <= 0)
        return 4;
    const float ratio = float(crop.width()) / float(crop.height());
    // The model input height is 48, so the width follows the crop's ratio: a 320 x 64 crop gives
    // 240, and never less than 4.
    qint64 rw = std::max<qint64>(4, qint64(48.0f * ratio));
    if (48 * rw > 3000000)
        rw = std::max<qint64>(4, qint64(double(rw) * std::sqrt(3000000.0 / double(48 * rw))));
    // The final clamp keeps widths at 1600 or less, so a 6400 x 64 crop, whose ratio would ask for
    // 4800, is squeezed to 1600.
    return int(std::min<qint64>(rw, 1600));
}

namespace {

// The output holds blue, green and red planes in that order, and mean and scale are indexed in the
// same blue, green, red order, which is why the red plane reads index 2.
std::vector<float> planes(const QImage& source, const QSize& size, const float mean[3], const float scale[3])
{
    if (source.isNull() || size.isEmpty())
        return {};
    const QImage img = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB888);
    // A failed scale or conversion gives a picture of another size, and the empty vector returned
    // then makes the callers skip the run.
    if (img.size() != size)
        return {};
    const size_t plane = size_t(size.width()) * size_t(size.height());
    std::vector<float> out(plane * 3);
    float* blue = out.data();
    float* green = blue + plane;
    float* red = green + plane;
    for (int y = 0; y < size.height(); ++y) {
        const uchar* row = img.constScanLine(y);
        const size_t base = size_t(y) * size_t(size.width());
        for (int x = 0; x < size.width(); ++x) {
            // RGB888 stores red first, so byte 0 of a pixel goes to the red plane; for detection a
            // full 255 red becomes (1 - 0.406) / 0.225 = 2.64.
            red[base + x] = (float(row[3 * x]) / 255.0f - mean[2]) / scale[2];
            green[base + x] = (float(row[3 * x + 1]) / 255.0f - mean[1]) / scale[1];
            blue[base + x] = (float(row[3 * x + 2]) / 255.0f - mean[0]) / scale[0];
        }
    }
    return out;
}

} // namespace

std::vector<float> detectionTensor(const QImage& rgb888, const QSize& size)
{
    static const float mean[3] = {0.485f, 0.456f, 0.406f};
    static const float scale[3] = {0.229f, 0.224f, 0.225f};
    return planes(rgb888, size, mean, scale);
}

std::vector<float> recognitionTensor(const QImage& rgb888, int width)
{
    // With mean and scale 0.5 each byte maps from 0..255 onto -1..1, and the height is fixed at 48
    // to match the shape recognizeCrop passes to runModel.
    static const float mean[3] = {0.5f, 0.5f, 0.5f};
    static const float scale[3] = {0.5f, 0.5f, 0.5f};
    return planes(rgb888, QSize(width, 48), mean, scale);
}

QVector<QRect> extractBoxes(const float* map, int rows, int cols)
{
    QVector<QRect> boxes;
    if (!map || rows <= 0 || cols <= 0)
        return boxes;
    const size_t total = size_t(rows) * size_t(cols);
    std::vector<uint8_t> visited(total, 0);
    std::vector<size_t> queue;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const size_t start = size_t(y) * size_t(cols) + size_t(x);
            // The negated comparison also skips NaN scores; visited marks each point once across
            // all components.
            if (visited[start] || !(map[start] > kTextThreshold))
                continue;
            visited[start] = 1;
            queue.assign(1, start);
            qint64 n = 0;
            int minX = x, maxX = x, minY = y, maxY = y;
            // queue grows while head walks it, a breadth-first flood over the four neighbours; the
            // vector is reused between components so it is not allocated anew each time.
            for (size_t head = 0; head < queue.size(); ++head) {
                const size_t at = queue[head];
                const int py = int(at / size_t(cols));
                const int px = int(at % size_t(cols));
                ++n;
                minX = std::min(minX, px);
                maxX = std::max(maxX, px);
                minY = std::min(minY, py);
                maxY = std::max(maxY, py);
                const int nx[4] = {px, px, px - 1, px + 1};
                const int ny[4] = {py - 1, py + 1, py, py};
                for (int k = 0; k < 4; ++k) {
                    if (nx[k] < 0 || ny[k] < 0 || nx[k] >= cols || ny[k] >= rows)
                        continue;
                    const size_t next = size_t(ny[k]) * size_t(cols) + size_t(nx[k]);
                    if (!visited[next] && map[next] > kTextThreshold) {
                        visited[next] = 1;
                        queue.push_back(next);
                    }
                }
            }
            // Components under 16 points are dropped as specks.
            if (n < 16)
                continue;
            // The padding grows with the component: 400 points give sqrt(400) x 0.22 = 4.4, so 4
            // pixels, while up to 185 points the padding stays at the minimum 2.
            const int pad = std::max(2, int(std::sqrt(double(n)) * 0.22));
            const int x0 = std::max(0, minX - pad);
            const int y0 = std::max(0, minY - pad);
            const int x1 = std::min(cols - 1, maxX + pad);
            const int y1 = std::min(rows - 1, maxY + pad);
            // After padding and clipping to the map, the box must be at least 4 map pixels wide
            // and high.
            if (!(x0 + 2 < x1 && y0 + 2 < y1))
                continue;
            // Score: the mean over the component's bounding rectangle, so a
            // thin, sparse shape (a rule line, a diagonal stroke) is dropped
            // while a filled text region passes.
            double sum = 0;
            // The score uses the unpadded bounding rectangle and every map value inside it: a
            // one-pixel diagonal of 50 points in a 50 x 50 rectangle, with nothing else inside,
            // has a mean of at most 0.02.
            for (int ry = minY; ry <= maxY; ++ry)
                for (int rx = minX; rx <= maxX; ++rx)
                    sum += map[size_t(ry) * size_t(cols) + size_t(rx)];
            const double area = double(maxX - minX + 1) * double(maxY - minY + 1);
            if (!(sum / area >= kTextThreshold))
                continue;
            // Coordinates are in map pixels; run() scales them back to the picture.
            boxes.append(QRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1));
        }
    }
    return boxes;
}

QString ctcDecode(const float* scores, qint64 steps, qint64 classes, const QStringList& dict)
{
    QString text;
    if (!scores || steps <= 0 || classes <= 0)
        return text;
    // Greedy decoding: each step's highest score wins (the lowest index on a tie), class 0 is the
    // blank, and a class repeated on consecutive steps counts once, so steps a, a, blank, a give
    // "aa".
    qint64 previous = -1;
    for (qint64 t = 0; t < steps; ++t) {
        const float* row = scores + t * classes;
        qint64 best = 0;
        for (qint64 c = 1; c < classes; ++c)
            if (row[c] > row[best])
                best = c;
        // Classes past the end of the dictionary and empty entries add nothing, yet they still
        // become previous, so they separate repeats just as a blank does.
        if (best > 0 && best != previous && best < dict.size() && !dict[best].isEmpty())
            text += dict[best];
        previous = best;
    }
    // Spaces at either end, from space entries read first or last, are trimmed.
    return text.trimmed();
}

QList<OcrItem> joinPieces(QList<OcrItem> items)
{
    if (items.size() < 2)
        return items;
    // Pieces are sorted into 24-pixel bands by their vertical centre, then left to right, so
    // centres at y = 30 and y = 47 share band 1; stable_sort keeps input order for equal keys.
    auto band = [](const OcrItem& i) { return (i.rect.y() + i.rect.height() / 2) / 24; };
    std::stable_sort(items.begin(), items.end(), [&](const OcrItem& a, const OcrItem& b) {
        if (band(a) != band(b))
            return band(a) < band(b);
        return a.rect.x() < b.rect.x();
    });
    QList<OcrItem> out;
    OcrItem cur = items.first();
    // cur grows as it absorbs pieces, so each next piece is compared with the union so far, not
    // with the piece just before it.
    for (int i = 1; i < items.size(); ++i) {
        const OcrItem& next = items[i];
        const QRect& a = cur.rect;
        const QRect& b = next.rect;
        // Same row when the vertical centres differ by at most half the smaller height plus 2:
        // heights 20 and 30 allow 12 pixels.
        const bool sameRow = std::abs((a.y() + a.height() / 2) - (b.y() + b.height() / 2))
            <= std::min(a.height(), b.height()) / 2 + 2;
        const int gap = b.x() - (a.x() + a.width());
        // Adjacent when the pieces overlap by at most 2 pixels or the gap is at most half the
        // narrower width: widths 40 and 60 allow a gap of 20.
        const bool adjacent = gap >= -2 && gap <= int(double(std::min(a.width(), b.width())) * 0.5);
        const bool letter = !next.text.isEmpty() && next.text.at(0).isLetter();
        const bool shortPair = cur.text.size() < 2 || next.text.size() < 2;
        // A join also needs the next piece to begin with a letter; when either side is a single
        // character the joined text must pass hasWordShape too, so "c" and "at" join but "|" and
        // "x" do not.
        if (sameRow && adjacent && letter && (!shortPair || hasWordShape(cur.text + next.text))) {
            cur.rect = a.united(b);
            cur.text += next.text;
        } else {
            out.append(cur);
            cur = next;
        }
    }
    out.append(cur);
    return out;
}

bool hasWordShape(const QString& text)
{
    // Texts over 45 characters are refused before any other work.
    if (text.isEmpty() || text.size() > 45)
        return false;
    QString t = text.trimmed();
    qsizetype begin = 0, end = t.size();
    while (begin < end && !t.at(begin).isLetter())
        ++begin;
    while (end > begin && !t.at(end - 1).isLetter())
        --end;
    // Non-letters are stripped from both ends first, so "(well-known)," is judged as well-known.
    t = t.mid(begin, end - begin);
    // Between 3 and 18 characters must remain after stripping.
    if (t.isEmpty() || t.size() < 3 || t.size() > 18)
        return false;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c.isLetter())
            continue;
        if (c != QLatin1Char('-') && c != QLatin1Char('\''))
            return false;
        // Hyphens and apostrophes may only sit between characters and never right after a hyphen,
        // so "a--b" and "it-'s" are refused.
        if (i == 0 || i == t.size() - 1 || t.at(i - 1) == QLatin1Char('-'))
            return false;
    }
    // Letters of any script pass the letter test, but only these Latin vowels count, so "brrr" and
    // any word without one of them are refused; y counts, so "xyz" passes.
    static const QString vowels = QStringLiteral("aeiouyAEIOUY");
    for (const QChar c : t)
        if (vowels.contains(c))
            return true;
    return false;
}

bool acceptableReading(const QString& text)
{
    if (text.isEmpty())
        return false;
    // Over 18 characters any reading is kept; the word-shape test alone refuses a single short
    // token such as "ab" or "|||".
    if (text.size() > 18 || hasWordShape(text))
        return true;
    // A short line of several words ("git status") is text as much as a
    // long one; only when no piece is shaped like a word is it noise.
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QStringList pieces = text.split(spaces, Qt::SkipEmptyParts);
    // "git status" fails hasWordShape as a whole because of the space, but splits into two pieces
    // of which "git" is shaped like a word.
    return pieces.size() > 1 && std::any_of(pieces.begin(), pieces.end(), hasWordShape);
}

QStringList loadCharDict(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "PaddleOCR: cannot open char dict" << path;
        return {};
    }
    QByteArray bytes = file.readAll();
    // Windows and old Mac line ends are both turned into \n before splitting, so each line of the
    // file gives exactly one entry.
    bytes.replace("\r\n", "\n");
    bytes.replace('\r', '\n');
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    // The decoder is checked once after the whole file, so an invalid byte sequence anywhere
    // rejects the file.
    if (decoder.hasError()) {
        qWarning().noquote() << "PaddleOCR: char dict is not UTF-8" << path;
        return {};
    }
    // Entry 0 is an empty string for the CTC blank, so line k of the file becomes entry k,
    // matching the class index that ctcDecode looks up.
    QStringList dict {QString()};
    bool any = false;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::KeepEmptyParts)) {
        // One or two spaces stand for the space character, which trimming would otherwise empty;
        // any other line is trimmed, and a blank line still takes its index as an empty entry that
        // ctcDecode skips.
        if (line == QLatin1String(" ") || line == QLatin1String("  "))
            dict.append(QStringLiteral(" "));
        else
            dict.append(line.trimmed());
        any = any || !dict.last().isEmpty();
    }
    // A file of only blank lines has no usable class and is refused.
    if (!any)
        return {};
    qDebug() << "PaddleOCR: loaded" << dict.size() << "dict entries";
    return dict;
}

} // namespace paddle
