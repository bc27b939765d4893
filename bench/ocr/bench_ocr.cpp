// Cost of the OCR route's stage task on real screen pixels: the 800x200
// strip of stage 0 and a whole 1300x800 window, each as median wall time
// of the task (capture to result on the GUI thread) against the time spent
// inside the two models' Run calls in the same runs and against one
// 1280x320 detection run; and resident memory after loading and after 50
// recognitions. Needs an X display of at least 1300x800 (run.sh starts one).
//
// Other modes, for the detection-size corpus (corpus.sh):
//   recall DIR                  word recall per detection size over DIR/*.png
//   grab X Y W H FILE           saves that screen area once a program drew it
//   pdf TEXT FILE PX light|dark a PDF page of the lines of TEXT at PX pixels
#include "capture/ocr/ocrengine.h"
#include "capture/ocr/paddleocr.h"
#include "capture/ocr/screencapture.h"
#include "capture/routes/ocrroute.h"
#include "tests/capture/capturefakes.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

// The session around the route; what it is asked to show is only recorded.
using BenchHost = capturetest::Host;

double residentMiB()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

int threadCount()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
    double wallMs;
    double modelMs;
    int words;
};

// One stage, timed from its start to its result on the GUI thread; then
// whatever the result started (escalation) is let run out.
Figures timeStage(OcrRoute& route, BenchHost& host, OcrEngine& engine, const QPoint& pos, const QRect& region,
                  int stage, bool upscale)
{
    engine.resetModelRunTime();
    Figures f {0, 0, 0};
    QEventLoop loop;
    QElapsedTimer timer;
    auto c = QObject::connect(&route, &OcrRoute::ocrBusyChanged, &loop, [&](bool busy) {
        if (!busy && f.wallMs == 0) {
            f.wallMs = double(timer.nsecsElapsed()) / 1e6;
            f.modelMs = double(engine.modelRunNanoseconds()) / 1e6;
            loop.quit();
        }
    });
    timer.start();
    route.runOcrStage(pos, region, stage, upscale, false);
    loop.exec();
    QObject::disconnect(c);
    f.words = int(host.stable.cachedWords.size());
    while (host.stable.ocrRunning)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    route.waitForTasks();
    QCoreApplication::processEvents();
    return f;
}

void report(const char* name, const std::vector<Figures>& runs, double detectionMs)
{
    std::vector<double> wall, model, overhead;
    for (const Figures& f : runs) {
        wall.push_back(f.wallMs);
        model.push_back(f.modelMs);
        overhead.push_back(f.wallMs - f.modelMs);
    }
    const double w = median(wall), m = median(model);
    std::printf("%-22s runs=%zu  task median %8.1f ms = %5.2f x detection  inside Run %8.1f ms  ours %6.1f ms "
                "(%.0f%%)\n",
                name, runs.size(), w, detectionMs > 0 ? w / detectionMs : 0.0, m, median(overhead),
                w > 0 ? 100.0 * (w - m) / w : 0.0);
}

bool loadEngine(OcrEngine& engine)
{
    const QString models = QCoreApplication::applicationDirPath() + "/models/";
    if (engine.init(models + "v6_small_det.onnx", models + "v6_small_rec.onnx", models + "v6_dict.txt"))
        return true;
    std::fprintf(stderr, "OCR engine did not load (run scripts/assets/ocr-models.sh)\n");
    return false;
}

// Median time inside the detection model for one run on a blank 1280x320
// picture: a detection run and nothing else, since nothing is recognised.
double detectionRunMs(OcrEngine& engine)
{
    QImage blank(1280, 320, QImage::Format_RGB888);
    blank.fill(Qt::white);
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        engine.resetModelRunTime();
        engine.recognize(blank);
        times.push_back(double(engine.modelRunNanoseconds()) / 1e6);
    }
    return median(times);
}

// ---------------------------------------------------------------- corpus

// Words of two letters or more, lower case, as a multiset.
std::map<QString, int> wordsOf(const QString& text)
{
    static const QRegularExpression nonLetters("[^A-Za-z]+");
    std::map<QString, int> words;
    for (const QString& w : text.split(nonLetters, Qt::SkipEmptyParts))
        if (w.size() >= 2)
            ++words[w.toLower()];
    return words;
}

struct Sample {
    QString name;
    QString kind; // terminal, browser, pdf, editor
    int pixels = 0;
    bool dark = false;
    QImage picture;
    std::map<QString, int> words;
    int wordCount = 0;
};

QList<Sample> loadCorpus(const QString& dir)
{
    QList<Sample> samples;
    for (const QString& file : QDir(dir).entryList({"*.png"}, QDir::Files, QDir::Name)) {
        Sample s;
        s.name = file.chopped(4);
        const QStringList parts = s.name.split('-');
        QFile text(dir + '/' + s.name + ".txt");
        if (parts.size() != 3 || !text.open(QIODevice::ReadOnly))
            continue;
        s.kind = parts[0];
        s.pixels = parts[1].toInt();
        s.dark = parts[2] == "dark";
        s.picture = QImage(dir + '/' + file).convertToFormat(QImage::Format_RGB888);
        s.words = wordsOf(QString::fromUtf8(text.readAll()));
        for (const auto& [w, n] : s.words)
            s.wordCount += n;
        if (!s.picture.isNull() && s.wordCount > 0)
            samples << s;
    }
    return samples;
}

int foundWords(const Sample& s, const QList<OcrItem>& items)
{
    QString all;
    for (const OcrItem& item : items)
        all += item.text + ' ';
    const std::map<QString, int> read = wordsOf(all);
    int found = 0;
    for (const auto& [w, n] : s.words) {
        const auto it = read.find(w);
        found += it == read.end() ? 0 : std::min(n, it->second);
    }
    return found;
}

// Word recall of the whole pipeline per detection size (the strip's width
// in detection pixels), and the smallest size within one point of 3200.
int recall(const QString& dir)
{
    const QList<Sample> samples = loadCorpus(dir);
    if (samples.isEmpty()) {
        std::fprintf(stderr, "no corpus pictures in %s (make them with bench/ocr/corpus.sh)\n", qPrintable(dir));
        return 1;
    }
    const QStringList kinds {"terminal", "browser", "pdf", "editor"};
    const QList<int> sizes {640, 800, 960, 1120, 1280, 1600, 2400, 3200};
    struct Row {
        int size;
        double total;
        std::map<QString, double> byKind;
        double small, dark, detMs;
    };
    std::vector<Row> rows;
    for (int size : sizes) {
        OcrEngine engine;
        engine.setDetectionLongSide(size);
        if (!loadEngine(engine))
            return 1;
        std::map<QString, std::pair<int, int>> kindCount;
        int found = 0, total = 0, smallFound = 0, smallTotal = 0, darkFound = 0, darkTotal = 0;
        std::vector<double> det;
        for (const Sample& s : samples) {
            engine.resetModelRunTime();
            const int f = foundWords(s, engine.recognize(s.picture));
            found += f;
            total += s.wordCount;
            kindCount[s.kind].first += f;
            kindCount[s.kind].second += s.wordCount;
            if (s.pixels <= 10) {
                smallFound += f;
                smallTotal += s.wordCount;
            }
            if (s.dark) {
                darkFound += f;
                darkTotal += s.wordCount;
            }
        }
        // Detection alone on a blank strip of this size.
        QImage blank(800, 200, QImage::Format_RGB888);
        blank.fill(Qt::white);
        for (int i = 0; i < 5; ++i) {
            engine.resetModelRunTime();
            engine.recognize(blank);
            det.push_back(double(engine.modelRunNanoseconds()) / 1e6);
        }
        Row row {size, 100.0 * found / std::max(1, total), {}, 0, 0, median(det)};
        for (const QString& k : kinds)
            row.byKind[k] = 100.0 * kindCount[k].first / std::max(1, kindCount[k].second);
        row.small = 100.0 * smallFound / std::max(1, smallTotal);
        row.dark = 100.0 * darkFound / std::max(1, darkTotal);
        rows.push_back(row);
        std::fflush(stdout);
    }

    std::printf("Word recall per detection size, %lld pictures of 800x200 (%s)\n", qlonglong(samples.size()),
                qPrintable(dir));
    std::printf("%-10s %-12s %7s %9s %8s %6s %7s %8s %6s %10s\n", "det width", "det size", "all", "terminal",
                "browser", "pdf", "editor", "9-10 px", "dark", "det run");
    for (const Row& r : rows) {
        const QSize d = paddle::detectionSize(800, 200, r.size);
        std::printf("%-10d %-12s %6.1f%% %8.1f%% %7.1f%% %5.1f%% %6.1f%% %7.1f%% %5.1f%% %7.1f ms\n", r.size,
                    qPrintable(QStringLiteral("%1x%2").arg(d.width()).arg(d.height())), r.total,
                    r.byKind.at("terminal"), r.byKind.at("browser"), r.byKind.at("pdf"), r.byKind.at("editor"),
                    r.small, r.dark, r.detMs);
    }
    const double reference = rows.back().total;
    for (const Row& r : rows) {
        if (r.total >= reference - 1.0) {
            std::printf("smallest detection width within one point of %d: %d (%.1f%% against %.1f%%); "
                        "the engine uses %d\n",
                        rows.back().size, r.size, r.total, reference, paddle::kDetectionLongSide);
            break;
        }
    }
    return 0;
}

// Waits until the area shows something other than one colour and stays the
// same for two looks, then saves it.
int grab(const QRect& area, const QString& file)
{
    QImage last;
    for (int i = 0; i < 150; ++i) {
        QThread::msleep(200);
        const QImage now = capture::captureScreenRect(area).convertToFormat(QImage::Format_RGB888);
        const bool drawn = !now.isNull() && capture::imageHash(now) != QString(256, '1');
        if (drawn && now == last)
            return now.save(file) ? 0 : 1;
        last = drawn ? now : QImage();
    }
    std::fprintf(stderr, "grab: nothing steady drawn at %d,%d %dx%d\n", area.x(), area.y(), area.width(),
                 area.height());
    return 1;
}

// A page of the text's lines at `pixels` pixels (96 per inch), drawn as a
// document would be: serif, dark text on white or the reverse.
int writePdf(const QString& textFile, const QString& out, int pixels, bool dark)
{
    QFile text(textFile);
    if (!text.open(QIODevice::ReadOnly))
        return 1;
    QPdfWriter pdf(out);
    pdf.setResolution(96);
    pdf.setPageSize(QPageSize(QSizeF(1000 * 72.0 / 96, 400 * 72.0 / 96), QPageSize::Point));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&pdf);
    p.fillRect(QRect(0, 0, 1000, 400), dark ? QColor("#1e1e1e") : Qt::white);
    QFont font("DejaVu Serif");
    font.setPixelSize(pixels);
    p.setFont(font);
    p.setPen(dark ? QColor("#d8d8d8") : QColor("#1a1a1a"));
    const int step = qRound(pixels * 1.4);
    int y = 12 + QFontMetrics(font, &pdf).ascent();
    for (const QString& line : QString::fromUtf8(text.readAll()).split('\n', Qt::SkipEmptyParts)) {
        p.drawText(QPoint(12, y), line);
        y += step;
    }
    return p.end() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == "recall")
        return recall(args[2]);
    if (args.size() >= 7 && args[1] == "grab")
        return grab(QRect(args[2].toInt(), args[3].toInt(), args[4].toInt(), args[5].toInt()), args[6]);
    if (args.size() >= 6 && args[1] == "pdf")
        return writePdf(args[2], args[3], args[4].toInt(), args[5] == "dark");
    const int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 11;

    const double before = residentMiB();
    const int threadsBefore = threadCount();
    OcrEngine engine;
    if (!loadEngine(engine))
        return 1;
    const double loaded = residentMiB();
    const int threadsLoaded = threadCount();
    const double detectionMs = detectionRunMs(engine);

    // A window of running English text at the top left of the screen.
    QPlainTextEdit text;
    text.setWindowFlag(Qt::FramelessWindowHint);
    QFont font("DejaVu Sans");
    font.setPixelSize(14);
    text.setFont(font);
    text.setFrameStyle(QFrame::NoFrame);
    text.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QString para = "The pointer rests on a word in a terminal or a browser, and the dictionary reads the "
                         "screen around it to find which word it is. ";
    QString body;
    for (int i = 0; i < 60; ++i)
        body += para + (i % 2 ? "\n" : "");
    text.setPlainText(body);
    text.setGeometry(0, 0, 1300, 800);
    text.show();
    QEventLoop settle;
    QTimer::singleShot(1500, &settle, &QEventLoop::quit);
    settle.exec();
    if (capture::virtualScreenRect().width() < 1300 || capture::virtualScreenRect().height() < 800)
        std::fprintf(stderr, "note: the desktop is smaller than 1300x800; the window stage is cut to it\n");

    BenchHost host;
    host.engine = &engine;
    OcrRoute route(&host);
    const QPoint pos(400, 300);
    host.cursor = pos;

    std::vector<Figures> strip, window;
    for (int i = 0; i < rounds; ++i)
        strip.push_back(timeStage(route, host, engine, pos, QRect(0, 200, 800, 200), 0, true));
    for (int i = 0; i < std::max(3, rounds / 2); ++i)
        window.push_back(timeStage(route, host, engine, pos, QRect(0, 0, 1300, 800), 99, false));

    // 50 recognitions of the captured strip, then memory again.
    const QImage picture
        = capture::captureScreenRect(QRect(0, 200, 800, 200)).convertToFormat(QImage::Format_RGB888);
    int lines = 0;
    for (int i = 0; i < 50; ++i)
        lines = int(engine.recognize(picture).size());

    std::printf("OCR stage task (%d intra-op threads at most 6, words in last scan: strip %d, window %d)\n",
                std::clamp(QThread::idealThreadCount(), 2, 6), strip.back().words, window.back().words);
    std::printf("one 1280x320 detection run: %.1f ms (median of 9, inside Run)\n", detectionMs);
    report("stage 0, 800x200 strip", strip, detectionMs);
    report("stage 99, 1300x800", window, detectionMs);
    std::printf("threads: %d before loading, %d after loading, %d now\n", threadsBefore, threadsLoaded,
                threadCount());
    std::printf("resident memory: %.0f MiB before loading, %.0f MiB after loading, %.0f MiB after 50 "
                "recognitions (%d lines each)\n",
                before, loaded, residentMiB(), lines);
    return 0;
}
