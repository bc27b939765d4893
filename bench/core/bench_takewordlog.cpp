// Cost of take-word lines: what a caller pays per line (the buffer append
// and the hand-over to the writer thread), what the writer pays per line on
// a small file and on a file past the 5 MiB limit, and the bytes written to
// disk per minute at the rate the program logs while the pointer rests.
#include "core/takewordlog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

const QString kTag = QStringLiteral("capture:req");
const QString kDetail = QStringLiteral("pos=(812,433) takewordEnabled=1");

double medianMicros(const std::function<void()>& step, int rounds)
{
    std::vector<qint64> ns;
    ns.reserve(size_t(rounds));
    QElapsedTimer timer;
    for (int i = 0; i < rounds; ++i) {
        timer.start();
        step();
        ns.push_back(timer.nsecsElapsed());
    }
    std::sort(ns.begin(), ns.end());
    return double(ns[ns.size() / 2]) / 1000.0;
}

// Microseconds per line until `lines` lines are in the file.
double writerMicrosPerLine(int lines)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < lines; ++i) {
        TakewordLog::write(kTag, kDetail);
        // One line per wake-up, as at rest, where lines come one by one.
        TakewordLog::flush(5000);
    }
    return double(timer.nsecsElapsed()) / 1000.0 / lines;
}

// Bytes this process has handed to write() so far (Linux).
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

void fillTo(qint64 bytes)
{
    QFile f(TakewordLog::filePath());
    f.open(QIODevice::WriteOnly);
    const QByteArray line = QByteArray(79, 'x') + '\n';
    for (qint64 size = 0; size < bytes; size += line.size())
        f.write(line);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QTextStream out(stdout);

    const double caller = medianMicros([] { TakewordLog::write(kTag, kDetail); }, 2000);
    TakewordLog::flush(10000);
    const double small = writerMicrosPerLine(2000);

    fillTo(TakewordLog::kFileLimit);
    const double pastLimit = writerMicrosPerLine(20000);

    // At rest the program writes about 30 lines a second; an hour of them on
    // a file just cut back, so that the rewrites come as often as in use.
    constexpr int kRestLinesPerMinute = 30 * 60;
    constexpr int kMinutes = 60;
    fillTo(TakewordLog::kFileKeep);
    const qint64 before = bytesWritten();
    for (int i = 0; i < kMinutes * kRestLinesPerMinute; ++i)
        TakewordLog::write(kTag, kDetail);
    TakewordLog::flush(30000);
    const qint64 written = bytesWritten() - before;

    out << "takeword line, caller (GUI thread) cost:  median " << caller << " us\n";
    out << "takeword line, writer, small file:        " << small << " us per line\n";
    out << "takeword line, writer, past the 5 MiB limit: " << pastLimit / 1000.0
        << " ms per line (averaged over 20000 lines, rewrites included)\n";
    out << "bytes written per minute at 30 lines/s past the limit: " << (before < 0 ? -1 : written / kMinutes)
        << "\n";
    return 0;
}
