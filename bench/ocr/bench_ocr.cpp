// Cost of the OCR route's stage task on real screen pixels: the 800x200
// strip of stage 0 and a whole 1300x800 window, each as median wall time
// of the task (capture to result on the GUI thread) against the time spent
// inside the two models' Run calls in the same runs; and resident memory
// after loading and after 50 recognitions. Needs an X display of at least
// 1300x800 (run.sh starts one).
#include "capture/ocr/ocrengine.h"
#include "capture/ocr/screencapture.h"
#include "capture/routes/ocrroute.h"
#include "tests/capture/capturefakes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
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

void report(const char* name, const std::vector<Figures>& runs)
{
    std::vector<double> wall, model, overhead;
    for (const Figures& f : runs) {
        wall.push_back(f.wallMs);
        model.push_back(f.modelMs);
        overhead.push_back(f.wallMs - f.modelMs);
    }
    const double w = median(wall), m = median(model);
    std::printf("%-22s runs=%zu  task median %8.1f ms  inside Run %8.1f ms  ratio %.2f  ours %6.1f ms (%.0f%%)\n",
                name, runs.size(), w, m, m > 0 ? w / m : 0.0, median(overhead), w > 0 ? 100.0 * (w - m) / w : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 11;

    const double before = residentMiB();
    OcrEngine engine;
    const QString models = app.applicationDirPath() + "/models/";
    if (!engine.init(models + "v6_small_det.onnx", models + "v6_small_rec.onnx", models + "v6_dict.txt")) {
        std::fprintf(stderr, "OCR engine did not load (run scripts/assets/ocr-models.sh)\n");
        return 1;
    }
    const double loaded = residentMiB();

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
    report("stage 0, 800x200 strip", strip);
    report("stage 99, 1300x800", window);
    std::printf("resident memory: %.0f MiB before loading, %.0f MiB after loading, %.0f MiB after 50 "
                "recognitions (%d lines each)\n",
                before, loaded, residentMiB(), lines);
    return 0;
}
