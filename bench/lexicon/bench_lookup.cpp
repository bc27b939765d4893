// Costs of the lookup path: provider cache hits, the proof-of-work search and
// one lookup round trip over a kept-alive TLS connection to a real
// lumo_server started for the run (fixture vocabulary, pinned certificate).
//   bench_lookup [--rounds N]
#include "tests/server/lumoserverprocess.h"

#include "lexicon/challengeclient.h"
#include "lexicon/remotedictclient.h"
#include "lexicon/remotedictionaryprovider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Sorts a copy and picks the element at floor(p * size), capped at the last index: for 1000
// values, p = 0.5 gives index 500 and p = 0.99 gives index 990. An empty vector gives -1, which
// the caller prints as it is.
qint64 percentile(std::vector<qint64> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())));
    return values[index];
}

// Pumps the event loop in slices of up to 10 ms until the condition holds or the time is up, then
// tests the condition once more so that an answer arriving during the last slice still counts.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Defaults to 1000. A missing or non-numeric value after --rounds becomes 0, so the round-trip
    // loop does not run and both percentiles come out as -1.
    const int rounds = args.contains("--rounds") ? args.value(args.indexOf("--rounds") + 1).toInt() : 1000;

    LumoServerProcess server;
    if (!server.start()) {
        std::fprintf(stderr, "lumo_server did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString token = server.createUser(QStringLiteral("bench@example.com"), QStringLiteral("secret123"));
    // An empty token means the account could not be made, and the run stops before any lookup.
    if (token.isEmpty()) {
        std::fprintf(stderr, "no account: %s\n", qPrintable(server.errorString()));
        return 1;
    }

    RemoteDictClient client;
    client.setServerUrl(server.baseUrl());
    client.setUseV2(true);
    client.setToken(token);
    qint64 fakeNow = 1700000000000;
    // The provider gets its time from this lambda, so the benchmark sets the clock it sees.
    RemoteDictionaryProvider provider(&client, nullptr, [&] { return fakeNow; });

    // Warm both caches with one real answer each.
    int warm = 0;
    provider.lookup("inspect", [&](const InflectionInfo&) { ++warm; });
    if (!waitFor([&] { return warm == 1; }, 20000))
        return 1;
    fakeNow += 1000;
    provider.lookup("zzmiss", [&](const InflectionInfo&) { ++warm; });
    if (!waitFor([&] { return warm == 2; }, 20000))
        return 1;

    const int samples = 5000;
    std::vector<qint64> hit, miss;
    hit.reserve(samples);
    miss.reserve(samples);
    QElapsedTimer clock;
    for (int i = 0; i < samples; ++i) {
        qint64 delivered = -1;
        clock.start();
        provider.lookup("inspect", [&](const InflectionInfo&) { delivered = clock.nsecsElapsed(); });
        // A cache hit may still deliver its callback through the event loop, so events are pumped
        // until the time is set. This wait has no timeout.
        while (delivered < 0)
            QCoreApplication::processEvents();
        hit.push_back(delivered);

        clock.start();
        // No events are pumped here, so the figure is whatever delivered holds right after lookup
        // returns.
        provider.lookup("zzmiss", [&](const InflectionInfo&) { delivered = clock.nsecsElapsed(); });
        miss.push_back(delivered);
    }
    std::printf("provider cache hit (lookup to callback): median %lld ns\n",
                static_cast<long long>(percentile(hit, 0.5)));
    std::printf("provider negative hit: median %lld ns\n", static_cast<long long>(percentile(miss, 0.5)));

    // Difficulty 64 never succeeds, so the search runs its whole range.
    clock.start();
    solveProofOfWork(QStringLiteral("bench-nonce"), 64);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // Assumes the failed search tried exactly kPowSearchLimit values: a limit of 1,000,000
    // searched in 0.5 s would print 2000000 hashes/s.
    std::printf("proof-of-work search: %.0f hashes/s\n", double(ChallengeClient::kPowSearchLimit) / seconds);

    // Round trip on one connection: the client, not the provider, so every
    // round reaches the server.
    std::vector<qint64> trips;
    trips.reserve(rounds);
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        bool done = false;
        clock.start();
        client.lookup(
            QStringLiteral("inspect"),
            [&](const WordEntry& entry, const QString&) {
                trips.push_back(clock.nsecsElapsed());
                // An invalid entry is counted as a round without entry, and its time is still
                // recorded.
                failures += entry.isValid() ? 0 : 1;
                done = true;
            },
            1.0);
        // Each round waits for its reply before the next one starts, so only one lookup is in
        // flight. A 20 s timeout ends the run with 1 and prints no report.
        if (!waitFor([&] { return done; }, 20000))
            return 1;
    }
    std::printf("lookup round trip to lumo_server (%d rounds, one connection, %d without entry): "
                "median %.1f us, p99 %.1f us\n",
                rounds, failures, double(percentile(trips, 0.5)) / 1000.0,
                double(percentile(trips, 0.99)) / 1000.0);
    return 0;
}
