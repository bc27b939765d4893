// Cost of a capture on the test desktop (run through bench/capture/run.sh):
// - from the trigger's request (MouseHook::wordCaptureRequested) to the
//   card's popupShown, on each surface people read in (a GTK 3 text view, a
//   GtkSourceView editor, a Qt 6 editor, a Chromium page, a picture), all
//   started without accessibility switches: the first capture (for the
//   surfaces read by OCR, the first scan) and median and p95 of the next
//   ones with the word in the provider's cache; on the GTK text view also
//   with a real lookup to a local lumo_server each time;
// - CPU time the running Lumo10k program takes per minute with capture on
//   while the pointer does not move, resting on an empty spot of the desktop
//   and resting on a word whose card is shown.
#include "app/mainwindow.h"
#include "capture/mousehook.h"
#include "lexicon/remotedictclient.h"
#include "lexicon/remotedictionaryprovider.h"
#include "lumoprogram.h"
#include "surfaces.h"
#include "textview.h"
#include "tests/server/lumoserverprocess.h"
#include "tests/support/desktopapps.h"
#include "ui/card/popupwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QPoint kAway(1150, 120);

struct Figures {
    double median = 0;
    double p95 = 0;
    int count = 0;
};

Figures figuresOf(std::vector<double> ms)
{
    Figures f;
    f.count = int(ms.size());
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    f.p95 = ms[std::min(ms.size() - 1, size_t(ms.size() * 0.95))];
    return f;
}

bool fail(const char* what)
{
    std::fprintf(stderr, "bench_capture: %s\n", what);
    return false;
}

// Rests the pointer on the word `rounds` times through the real trigger and
// times each request to the card being shown; the pointer leaves after each
// card so that the hide rule re-arms the trigger. `beforeEach` runs while
// the pointer is away.
std::vector<double> timeCaptures(MainWindow& window, const QPoint& target, int rounds,
                                 const std::function<void()>& beforeEach)
{
    std::vector<double> samples;
    QElapsedTimer clock;
    clock.start();
    qint64 requestedAt = -1;
    const QMetaObject::Connection requested = QObject::connect(
        window.captureSession()->mouseHook(), &MouseHook::wordCaptureRequested, &window, [&](const QPoint& pos) {
            if (pos == target && requestedAt < 0)
                requestedAt = clock.nsecsElapsed();
        });
    const QMetaObject::Connection shown = QObject::connect(window.popup(), &PopupWindow::popupShown, &window, [&] {
        if (requestedAt >= 0)
            samples.push_back(double(clock.nsecsElapsed() - requestedAt) / 1e6);
        requestedAt = -1;
    });
    for (int i = 0; i < rounds; ++i) {
        if (beforeEach)
            beforeEach();
        const size_t before = samples.size();
        requestedAt = -1;
        if (!e2e::movePointer(target) || !QTest::qWaitFor([&] { return samples.size() > before; }, 20000))
            break;
        if (!e2e::movePointer(kAway) || !QTest::qWaitFor([&] { return !window.popupVisible(); }, 10000))
            break;
    }
    QObject::disconnect(requested);
    QObject::disconnect(shown);
    return samples;
}

// Clock ticks of user and system time of a process so far.
qint64 cpuTicks(int pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the parenthesised name; utime and stime are the 14th and 15th.
    const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return rest.size() > 12 ? rest[11].toLongLong() + rest[12].toLongLong() : -1;
}

double ticksPerSecond()
{
    QByteArray out;
    e2e::tool(QStringLiteral("getconf"), {QStringLiteral("CLK_TCK")}, &out);
    const double v = out.trimmed().toDouble();
    return v > 0 ? v : 100.0;
}

// CPU seconds per minute of the program while the pointer rests for `seconds`.
double cpuPerMinute(const e2e::Program& program, int seconds)
{
    const qint64 before = cpuTicks(program.pid());
    QElapsedTimer t;
    t.start();
    QTest::qWait(seconds * 1000);
    const qint64 after = cpuTicks(program.pid());
    if (before < 0 || after < 0)
        return -1;
    return double(after - before) / ticksPerSecond() * 60000.0 / double(t.elapsed());
}

bool latency(LumoServerProcess& server, const QString& token, const e2e::Home& home, int rounds)
{
    MainWindow window;
    window.setTakewordEnabled(true);
    auto* client = new RemoteDictClient(&window);
    client->setServerUrl(server.baseUrl());
    client->setUseV2(true);
    client->setToken(token);
    QPointer<RemoteDictionaryProvider> provider = new RemoteDictionaryProvider(client, &window);
    window.setProvider(provider);
    // The OCR surfaces need the models loaded.
    window.captureSession()->ocrLoading().waitForFinished();

    const QByteArray text = "A careful spectator went home\n";
    const QStringList words {"A", "careful", "spectator", "went", "home"};
    const QString word = QStringLiteral("spectator");
    std::printf("capture request -> popupShown, %d captures each after the first (word in the provider's cache):\n",
                rounds);
    std::printf("  %-22s %10s %10s %10s %4s\n", "surface", "first ms", "median ms", "p95 ms", "n");
    std::fflush(stdout);
    bool ok = true;
    for (const e2e::Surface surface : {e2e::Surface::GtkTextView, e2e::Surface::SourceEditor,
                                       e2e::Surface::QtEditor, e2e::Surface::ChromiumPage, e2e::Surface::Picture}) {
        e2e::SurfaceWindow app;
        std::map<QString, QRect> boxes;
        if (!e2e::startSurface(surface, home.path("home"), text, &app)
            || !(boxes = e2e::surfaceWords(surface, app.rect, words)).count(word)) {
            std::printf("  %-22s did not show its words\n", qPrintable(e2e::surfaceName(surface)));
            ok = false;
            continue;
        }
        const QPoint target = boxes.at(word).center();
        // The first capture: a new read of the window (for the OCR surfaces
        // its first scan) and, on the first surface, the server's connection.
        const std::vector<double> first = timeCaptures(window, target, 1, {});
        const Figures warm = figuresOf(timeCaptures(window, target, rounds, {}));
        std::printf("  %-22s %10.2f %10.2f %10.2f %4d\n", qPrintable(e2e::surfaceName(surface)),
                    first.empty() ? -1.0 : first.front(), warm.median, warm.p95, warm.count);
        std::fflush(stdout);
        ok = ok && !first.empty() && warm.count == rounds;

        if (surface != e2e::Surface::GtkTextView)
            continue;
        // A fresh provider each time: an empty cache, so every capture asks
        // the server (over the client's open connection, as in use).
        const Figures cold = figuresOf(timeCaptures(window, target, rounds, [&] {
            auto* fresh = new RemoteDictionaryProvider(client, &window);
            window.setProvider(fresh);
            delete provider.data();
            provider = fresh;
        }));
        std::printf("  %-22s %10s %10.2f %10.2f %4d  (lookup on lumo_server each time)\n",
                    qPrintable(e2e::surfaceName(surface)), "", cold.median, cold.p95, cold.count);
        std::fflush(stdout);
        ok = ok && cold.count == rounds;
    }
    return ok;
}

bool idleCpu(LumoServerProcess& server, const e2e::Home& home, int seconds)
{
    desktoptest::App yad;
    QRect box;
    if (!bench::openText(yad, home, QStringLiteral("spectator"), &box))
        return fail("the text window did not show its words");
    e2e::Program program(home);
    e2e::movePointer(kAway);
    if (!program.start(server.baseUrl()) || !program.waitUntilSignedIn()) {
        std::fprintf(stderr, "%s\n", qPrintable(program.output()));
        return fail("Lumo10k did not sign in");
    }
    // Capture starts off after the start-up check; F2 switches it on.
    if (!e2e::pressKey(QStringLiteral("F2")))
        return fail("xdotool key F2 failed");

    e2e::movePointer(kAway + QPoint(5, 5));
    const double empty = cpuPerMinute(program, seconds);
    program.takeLines();
    e2e::movePointer(box.center());
    if (!program.waitForLine(QStringLiteral("lookup:shown | word='spectator' defValid ok"))) {
        std::fprintf(stderr, "%s\n--- log:\n%s\n", qPrintable(program.output()),
                     qPrintable(program.seen().join('\n')));
        return fail("no card for the word in the idle run");
    }
    QTest::qWait(1000);
    const double onCard = cpuPerMinute(program, seconds);
    std::printf("Lumo10k CPU with capture on and the pointer still (%d s each):\n", seconds);
    std::printf("  resting on an empty spot: %.3f CPU s per minute (%.2f %%)\n", empty, empty / 60.0 * 100.0);
    std::printf("  resting on a shown word:  %.3f CPU s per minute (%.2f %%)\n", onCard, onCard / 60.0 * 100.0);
    std::fflush(stdout);
    program.stop();
    return empty >= 0 && onCard >= 0;
}

} // namespace

int main(int argc, char* argv[])
{
    e2e::Home home;
    home.useHomeInThisProcess();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (!desktoptest::sessionAvailable())
        return fail("needs the desktop test session (scripts/services/xserver.sh)") ? 0 : 2;
    const int rounds = qEnvironmentVariableIntValue("LUMO_BENCH_CAPTURES") > 0
        ? qEnvironmentVariableIntValue("LUMO_BENCH_CAPTURES")
        : 50;
    const int seconds = qEnvironmentVariableIntValue("LUMO_BENCH_IDLE_SECONDS") > 0
        ? qEnvironmentVariableIntValue("LUMO_BENCH_IDLE_SECONDS")
        : 60;

    LumoServerProcess server;
    if (!server.start())
        return fail(qPrintable(server.errorString())) ? 0 : 2;
    const QString token = server.createUser(QStringLiteral("bench@example.com"), QStringLiteral("secret123"));
    if (token.isEmpty())
        return fail(qPrintable(server.errorString())) ? 0 : 2;
    storeToken(token);

    bool ok = latency(server, token, home, rounds);
    ok = idleCpu(server, home, seconds) && ok;
    return ok ? 0 : 1;
}
