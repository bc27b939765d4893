// Cost of one diagnostics round with a 1 MiB log slice: compress (qCompress
// level 9), fresh key, RSA-OAEP wrap, AES-256-GCM seal, as the uploader runs
// it on the GUI thread, and each step alone. Lines "figure NAME VALUE" are
// read by run.sh, which sets them against `openssl speed`.
#include "account/diaguploader.h"
#include "platform/crypto.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Times each call on its own by restarting the timer before it, then sorts the samples and returns
// the middle one in microseconds; with 21 rounds that is index 10, the 11th fastest. `rounds` must
// be at least 1, since the middle sample is read without a check.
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

// Take-word lines as the log writes them: tags, points, words, timings.
QByteArray logSlice(int size)
{
    static const char* const tags[] = {"capture:req", "capture:a11y", "ocr:stage", "lookup:reply", "popup:show"};
    static const char* const words[] = {"example", "inspection", "went", "happiness", "spectator", "colour"};
    // A fixed seed gives the same slice on every run, so compressed_bytes and the compression time
    // can be compared between runs.
    QRandomGenerator rng(42);
    QByteArray out;
    // The 200 extra bytes leave room for the last line, which may run past `size` before it is cut
    // back.
    out.reserve(size + 200);
    while (out.size() < size) {
        out += QStringLiteral("12:%1:%2.%3 [%4] pos=(%5,%6) word=%7 ms=%8\n")
                   .arg(rng.bounded(60), 2, 10, QLatin1Char('0'))
                   .arg(rng.bounded(60), 2, 10, QLatin1Char('0'))
                   .arg(rng.bounded(1000), 3, 10, QLatin1Char('0'))
                   .arg(QLatin1String(tags[rng.bounded(5)]))
                   .arg(rng.bounded(1920))
                   .arg(rng.bounded(1080))
                   .arg(QLatin1String(words[rng.bounded(6)]))
                   .arg(rng.bounded(400))
                   .toUtf8();
    }
    // Drops the last line's overshoot, so the slice is exactly `size` bytes and may end in the
    // middle of a line.
    out.truncate(size);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kSliceBytes = 1024 * 1024;
    const QByteArray slice = logSlice(kSliceBytes);
    const QByteArray modulus = account::builtInDiagnosticsKey();
    const account::SealPrimitives primitives = account::SealPrimitives::platformDefault();
    QTextStream out(stdout);
    // 256 bytes is a 2048-bit modulus; without it the run stops with exit code 1 before any
    // timing.
    if (modulus.size() != 256) {
        out << "no diagnostics key in this build: configure with scripts/setup.sh first\n";
        return 1;
    }

    QByteArray blob;
    // The full round writes into `blob`, whose size is reported as blob_bytes.
    const double round = medianMicros([&] { account::sealLogSlice(slice, modulus, primitives, &blob); }, 21);

    QByteArray compressed;
    // `compressed` holds the output of the last round and is the input of the seal step below, so
    // seal_us covers the size that is really sealed.
    const double compress = medianMicros([&] { compressed = qCompress(slice, 9); }, 21);
    // A constant key of the AES-256 length; only its length matters to the timings.
    const QByteArray key(32, '\x5a');
    QByteArray wrapped, container;
    // The short steps get more rounds so that their medians are steady.
    const double wrap = medianMicros([&] { primitives.wrap(modulus, key, &wrapped); }, 501);
    const double seal = medianMicros([&] { primitives.seal(key, compressed, &container); }, 201);
    // Sealing the uncompressed 1 MiB gives a per-MiB figure that matches a raw cipher throughput.
    const double sealWhole = medianMicros([&] { primitives.seal(key, slice, &container); }, 51);

    out << "figure slice_bytes " << slice.size() << "\n";
    out << "figure compressed_bytes " << compressed.size() << "\n";
    out << "figure blob_bytes " << blob.size() << "\n";
    out << "figure round_us " << round << "\n";
    out << "figure compress_us " << compress << "\n";
    out << "figure wrap_us " << wrap << "\n";
    out << "figure seal_us " << seal << "\n";
    out << "figure seal_1mib_us " << sealWhole << "\n";
    return 0;
}
