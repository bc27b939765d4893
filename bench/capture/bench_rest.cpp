// What the running Lumo10k costs while the pointer rests with capture on
// (run through bench/capture/rest.sh): CPU, OCR runs, take-word lines and
// bytes written to disk, over LUMO_BENCH_REST_SECONDS (60) on each of the
// bare desktop, a window without text, a picture and a word whose card is
// shown; the take-word log starts just under its 5 MiB limit, so the
// figures include its rewrites. LUMO_BENCH_REST_LINES prints the first
// take-word lines of each measurement.
#include "lumoprogram.h"
#include "textview.h"
#include "tests/server/lumoserverprocess.h"
#include "tests/support/desktopapps.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdio>

namespace {

// The pointer's resting spot on the bare desktop, outside kSurface, where both the blank window
// and the picture are placed.
const QPoint kAway(1150, 120);
const QRect kSurface(100, 80, 700, 450);

// Always returns false, so `return fail(...) ? 0 : 2` exits with 2; where its result is ignored,
// it only logs and the run goes on.
bool fail(const QString& what)
{
    std::fprintf(stderr, "bench_rest: %s\n", qPrintable(what));
    return false;
}

// -1 marks a value that could not be read from /proc; measure then leaves the matching Rest field
// at -1.
struct Usage {
    qint64 cpuTicks = -1;
    qint64 diskBytes = -1;
};

// User and system time (clock ticks) and bytes sent to the disk so far.
Usage usageOf(int pid)
{
    Usage u;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray all = stat.readAll();
        // Splits after the last ')' because the process name may hold spaces or parentheses; +2
        // skips ") ", so rest[0] is field 3 and rest[11] and rest[12] are fields 14 and 15.
        const QList<QByteArray> rest = all.mid(all.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 12)
            u.cpuTicks = rest[11].toLongLong() + rest[12].toLongLong();
    }
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (io.open(QIODevice::ReadOnly)) {
        // mid(12) skips the 12-character "write_bytes:" prefix.
        for (const QByteArray& line : io.readAll().split('\n'))
            if (line.startsWith("write_bytes:"))
                u.diskBytes = line.mid(12).trimmed().toLongLong();
    }
    return u;
}

// Falls back to 100 ticks a second when getconf prints nothing that parses as a positive number.
double ticksPerSecond()
{
    QByteArray out;
    e2e::tool(QStringLiteral("getconf"), {QStringLiteral("CLK_TCK")}, &out);
    const double v = out.trimmed().toDouble();
    return v > 0 ? v : 100.0;
}

// One table row; cpuPercent and diskBytesPerMinute stay -1 when /proc could not be read, and the
// counts stay 0.
struct Rest {
    QString surface;
    double cpuPercent = -1;
    int ocrRuns = 0;
    double linesPerMinute = 0;
    double logBytesPerMinute = 0;
    double diskBytesPerMinute = -1;
};

// The pointer stays where it is for `seconds`; what the program spent.
Rest measure(e2e::Program& program, const QString& surface, int seconds)
{
    // Drops the lines logged before this rest, so only lines from the measured span are counted.
    program.takeLines();
    const Usage before = usageOf(program.pid());
    QElapsedTimer t;
    t.start();
    QTest::qWait(seconds * 1000);
    const Usage after = usageOf(program.pid());
    // Uses the measured elapsed time rather than `seconds`, so an overrun of qWait does not
    // inflate the rates.
    const double minutes = double(t.elapsed()) / 60000.0;
    const QStringList lines = program.takeLines();
    Rest r;
    r.surface = surface;
    if (before.cpuTicks >= 0 && after.cpuTicks >= 0)
        r.cpuPercent = double(after.cpuTicks - before.cpuTicks) / ticksPerSecond() / (minutes * 60.0) * 100.0;
    if (before.diskBytes >= 0 && after.diskBytes >= 0)
        r.diskBytesPerMinute = double(after.diskBytes - before.diskBytes) / minutes;
    qint64 logBytes = 0;
    for (const QString& line : lines) {
        // The 16 bytes match "[12:00:00.000] " (15 characters) plus the newline, as in the filler
        // line below.
        logBytes += line.toUtf8().size() + 16; // with the time stamp and line break
        // Scans, empty results and failed captures all count as an OCR run.
        if (line.startsWith(QLatin1String("ocr:scanned |")) || line.startsWith(QLatin1String("ocr:empty |"))
            || line.startsWith(QLatin1String("ocr:capture-fail |")))
            ++r.ocrRuns;
    }
    if (qEnvironmentVariableIsSet("LUMO_BENCH_REST_LINES"))
        std::fprintf(stderr, "--- %s:\n%s\n", qPrintable(surface), qPrintable(lines.mid(0, 40).join('\n')));
    r.linesPerMinute = double(lines.size()) / minutes;
    r.logBytesPerMinute = double(logBytes) / minutes;
    return r;
}

// A picture without words: soft shapes in many colours.
QPixmap picture(const QSize& size)
{
    // The format leaves the pixels uninitialised, but the gradient fill below covers the whole
    // image.
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QRandomGenerator random(17);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(90, 140, 210));
    sky.setColorAt(1, QColor(230, 200, 150));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 60; ++i) {
        const QColor c = QColor::fromHsv(random.bounded(360), 80 + random.bounded(150), 80 + random.bounded(170));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // Widths run from 20 to 179 with two-thirds heights; shapes near the edges are clipped.
        const int w = 20 + random.bounded(160);
        p.drawEllipse(random.bounded(size.width()), random.bounded(size.height()), w, w * 2 / 3);
    }
    return QPixmap::fromImage(image);
}

// True only once the window is exposed and, within 10 s, the window system's rectangle for it
// contains kSurface's centre, so the pointer rests on this window.
bool showAt(QWidget& w)
{
    w.setGeometry(kSurface);
    w.show();
    return QTest::qWaitForWindowExposed(&w)
        && QTest::qWaitFor(
               [&] { return e2e::windowRect(platform::WindowId(w.winId())).contains(kSurface.center()); }, 10000);
}

// The pointer onto the surface's centre; the program has had its first look.
bool restOn(e2e::Program& program, const QPoint& at, const QString& firstLook)
{
    // Clearing first means waitForLine matches only lines that follow this move.
    program.clearSeen();
    if (!e2e::movePointer(at))
        return false;
    const bool looked = program.waitForLine(firstLook, 30000);
    // The 2 s settle keeps the first look out of the measurement; the result reports only whether
    // the first look came within 30 s.
    QTest::qWait(2000);
    return looked;
}

// Lines of about the length the program writes, up to just under the limit.
bool fillLogNearLimit(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray line = "[12:00:00.000] capture:route | isBrowser=0 pos=(1155,125) filler\n";
    // Stops once the next line would reach 5 MiB − 4096 = 5238784 bytes, so the file ends under
    // that mark.
    for (qint64 size = 0; size + line.size() < 5 * 1024 * 1024 - 4096; size += line.size())
        f.write(line);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    e2e::Home home;
    home.useHomeInThisProcess();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (!desktoptest::sessionAvailable())
        return fail(QStringLiteral("needs the desktop test session (scripts/services/xserver.sh)")) ? 0 : 2;
    const int seconds = qEnvironmentVariableIntValue("LUMO_BENCH_REST_SECONDS") > 0
        ? qEnvironmentVariableIntValue("LUMO_BENCH_REST_SECONDS")
        : 60;

    // The log is filled before the program starts, so the program's own lines soon push it past
    // the limit.
    if (!fillLogNearLimit(home.takewordLogPath()))
        return fail(QStringLiteral("cannot write the take-word log")) ? 0 : 2;
    LumoServerProcess server;
    e2e::Program program(home);
    const QString failed = e2e::startSignedIn(home, server, program, QStringLiteral("rest@example.com"), kAway,
                                              e2e::serverDefaults());
    if (!failed.isEmpty())
        return fail(failed) ? 0 : 2;
    if (!program.waitForLine(QStringLiteral("ocr:bootstrap | available=1 *"), 60000))
        return fail(QStringLiteral("the OCR models did not load")) ? 0 : 2;
    // Capture starts off after the start-up check.
    program.clearSeen();
    if (!e2e::pressKey(QStringLiteral("F2")) || !program.waitForLine(QStringLiteral("capture:*"), 20000))
        return fail(QStringLiteral("capture did not come on")) ? 0 : 2;

    QList<Rest> rows;
    // Lets the lines from switching capture on pass before the bare-desktop span.
    QTest::qWait(2000);
    rows << measure(program, QStringLiteral("bare desktop"), seconds);

    QWidget blank;
    blank.setWindowTitle(QStringLiteral(" "));
    blank.setStyleSheet(QStringLiteral("background: white"));
    // A failure here is only logged; the row is still measured and printed.
    if (!showAt(blank) || !restOn(program, kSurface.center(), QStringLiteral("ocr:empty | stage=99 *")))
        fail(QStringLiteral("no OCR scan of the blank window; log:\n") + program.seen().join('\n'));
    rows << measure(program, QStringLiteral("window without text"), seconds);
    blank.hide();

    QLabel photo;
    photo.setWindowTitle(QStringLiteral(" "));
    photo.setPixmap(picture(kSurface.size()));
    // The offset differs from the blank window's spot, so the pointer really moves.
    if (!showAt(photo) || !restOn(program, kSurface.center() + QPoint(3, 3), QStringLiteral("ocr:*")))
        fail(QStringLiteral("no OCR scan of the picture; log:\n") + program.seen().join('\n'));
    rows << measure(program, QStringLiteral("picture"), seconds);
    photo.hide();

    desktoptest::App yad;
    QRect box;
    if (!bench::openText(yad, home, QStringLiteral("spectator"), &box))
        return fail(QStringLiteral("the text window did not show its words")) ? 0 : 1;
    if (!restOn(program, box.center(), QStringLiteral("lookup:shown | word='spectator' defValid ok")))
        return fail(QStringLiteral("no card for the word; log:\n") + program.seen().join('\n')) ? 0 : 1;
    rows << measure(program, QStringLiteral("open card"), seconds);

    std::printf("Lumo10k at rest with capture on, %d s each (take-word log starting just under 5 MiB):\n", seconds);
    std::printf("  %-22s %10s %9s %12s %14s %16s\n", "surface", "CPU %core", "OCR runs", "log lines/min",
                "log bytes/min", "disk bytes/min");
    for (const Rest& r : rows)
        std::printf("  %-22s %10.3f %9d %12.0f %14.0f %16.0f\n", qPrintable(r.surface), r.cpuPercent, r.ocrRuns,
                    r.linesPerMinute, r.logBytesPerMinute, r.diskBytesPerMinute);
    // Shows whether the rewrites kept the log near the 5242880-byte limit during the whole run.
    const QFileInfo log(home.takewordLogPath());
    std::printf("  take-word log now %lld bytes (limit 5242880)\n", static_cast<long long>(log.size()));
    std::fflush(stdout);
    program.stop();
    // Returns 0 even when some rows hold -1.
    return 0;
}
