// Cost of the word card: the median time of showWord for a rich entry, and
// the CPU time the open card takes while its wordmark animates and while it
// is hidden. Prints the figures; run through bench/ui/run.sh.
#include "ui/card/popupwindow.h"
#include "ui/fontsubstitutes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

InflectionInfo richResult(int n)
{
    WordEntry e;
    e.word = n % 2 ? "international" : "internationals";
    e.pronunciation = "/ˌɪntəˈnæʃnəl/";
    e.definition = "adj. 国际的；两国（或以上）国家的；超越国界的；国际关系的；世界的\\n"
                   "n. 国际组织；国际体育比赛；参加国际比赛的选手";
    e.frequency = 980;
    e.exZhongkao = e.exGaokao = e.exGaokaoPlus = e.exSij = e.exLiuji = e.exYanjiu = e.exIelts = e.exToefl = true;
    e.etymology = {{"前缀", "inter- 在……之间，相互", ""}, {"词根", "nat=出生", ""},
                   {"后缀", "-ion 名词后缀", ""},         {"后缀", "-al 形容词后缀", ""},
                   {"词源", "1780 年由边沁创造", ""},     {"文化印记", "最早用于国际法", ""}};
    InflectionInfo info;
    info.entry = e;
    info.originalWord = e.word;
    info.baseForm = e.word;
    return info;
}

double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// Runs the event loop for `ms` and returns the CPU seconds it used.
double cpuOver(int ms)
{
    const double start = cpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return cpuSeconds() - start;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::installFontSubstitutes();
    PopupWindow popup;

    const int rounds
        = qEnvironmentVariableIsSet("BENCH_ROUNDS") ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : 200;
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        popup.showWord(richResult(i), false, QPoint(300, 200));
        times.push_back(t.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents(); // deferred deletes of the previous rows
    }
    std::sort(times.begin(), times.end());
    if (!times.empty())
        std::printf("showWord (rich entry, offscreen): median %.2f ms, p90 %.2f ms over %d shows\n",
                    times[times.size() / 2], times[times.size() * 9 / 10], rounds);

    const int window = 5000;
    popup.showWord(richResult(1), false, QPoint(300, 200));
    cpuOver(1500); // let the reveal and root animations finish
    const double shown = cpuOver(window);
    popup.hide();
    const double hidden = cpuOver(window);
    const double perMinute = 60000.0 / window;
    std::printf("open card, wordmark animating: %.2f CPU s per minute\n", shown * perMinute);
    std::printf("hidden card: %.3f CPU s per minute\n", hidden * perMinute);
    return 0;
}
