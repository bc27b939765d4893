// Cost of one take-word line (buffer append + file open/append/close), on a
// small file and on a file at the 5 MiB limit, where every line rewrites it.
#include "core/takewordlog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <functional>

#include <algorithm>
#include <vector>

namespace {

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString detail = QStringLiteral("pos=(812,433) takewordEnabled=1");

    const double small = medianMicros([&] { TakewordLog::write(QStringLiteral("capture:req"), detail); }, 2000);

    {
        QFile f(TakewordLog::filePath());
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(int(TakewordLog::kFileLimit), 'x'));
    }
    const double atLimit = medianMicros([&] { TakewordLog::write(QStringLiteral("capture:req"), detail); }, 50);

    QTextStream out(stdout);
    out << "takeword line, small file:   median " << small << " us\n";
    out << "takeword line, at 5 MiB cap: median " << atLimit << " us (each line rewrites the file)\n";
    return 0;
}
