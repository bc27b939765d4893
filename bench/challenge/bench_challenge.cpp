// Challenge to card for a proof of work: a lookup with human confidence 0
// (what a zig-zag approach gives) goes through the hub to a real lumo_server
// on its own challenge settings, which answers with a proof-of-work task at
// its default difficulty. Timed from the task reaching the hub to the
// blocked word's card being shown: the search on the thread pool, the
// verification round trip, the retried lookup and the card.
// Each round is a new account, so no earlier pass lets the lookup through.
//   bench_challenge [--rounds N]   (20 by default)
#include "app/mainwindow.h"
#include "lexicon/challengeclient.h"
#include "lexicon/remotedictclient.h"
#include "lexicon/remotedictionaryprovider.h"
#include "tests/server/lumoserverprocess.h"
#include "ui/card/popupwindow.h"
#include "ui/challenge/challengecontroller.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Figures {
    double median = 0;
    double p95 = 0;
    double min = 0;
    double max = 0;
};

Figures figuresOf(std::vector<double> ms)
{
    Figures f;
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    f.median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    f.p95 = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
    f.min = ms.front();
    f.max = ms.back();
    return f;
}

void print(const char* what, const Figures& f)
{
    std::printf("  %-34s median %8.2f ms   p95 %8.2f ms   min %8.2f ms   max %8.2f ms\n", what, f.median, f.p95,
                f.min, f.max);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments();
    const int rounds = args.contains("--rounds") ? args.value(args.indexOf("--rounds") + 1).toInt() : 20;

    LumoServerOptions options;
    options.serverChallengeDefaults = true;
    LumoServerProcess server;
    if (!server.start(options)) {
        std::fprintf(stderr, "lumo_server did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }

    MainWindow window(MainWindow::Environment {[] { return QPoint(400, 300); },
                                               [] { return QDateTime::currentMSecsSinceEpoch(); }});
    // The models load on the pool at start; the search must not share it with them.
    window.ocrLoading().waitForFinished();
    auto* client = new RemoteDictClient(&window);
    client->setServerUrl(server.baseUrl());
    client->setUseV2(true);

    QElapsedTimer clock;
    clock.start();
    qint64 challengedAt = -1, verifiedAt = -1, shownAt = -1;
    int difficulty = 0;
    QObject::connect(window.popup(), &PopupWindow::popupShown, &window, [&] { shownAt = clock.nsecsElapsed(); });

    std::vector<double> toCard, toVerified;
    QPointer<RemoteDictionaryProvider> provider;
    for (int i = 0; i < rounds; ++i) {
        const QString token
            = server.createUser(QStringLiteral("bench%1@example.com").arg(i), QStringLiteral("secret123"));
        if (token.isEmpty()) {
            std::fprintf(stderr, "no account: %s\n", qPrintable(server.errorString()));
            return 1;
        }
        client->setToken(token);
        // An empty cache each round, with the trigger's verdict on a zig-zag.
        auto* fresh = new RemoteDictionaryProvider(client, &window);
        fresh->setHumanConf(0.0);
        window.setProvider(fresh);
        delete provider.data();
        provider = fresh;
        QObject::connect(fresh, &DictionaryProvider::powChallengeRequired, &window, [&](const QString&, int d) {
            if (challengedAt < 0)
                challengedAt = clock.nsecsElapsed();
            difficulty = d;
        });
        QObject::connect(window.challengeController()->challengeClient(), &ChallengeClient::answerChecked, fresh,
                         [&](const QString&, const QString&, bool accepted, const QString&) {
                             if (accepted)
                                 verifiedAt = clock.nsecsElapsed();
                         });
        challengedAt = verifiedAt = shownAt = -1;
        window.lookupAndShow(QStringLiteral("spectator"), QPoint(), false, QRect(), {});
        if (!QTest::qWaitFor([&] { return shownAt >= 0; }, 30000) || challengedAt < 0 || verifiedAt < 0) {
            std::fprintf(stderr, "round %d: %s\n", i + 1,
                         challengedAt < 0 ? "no challenge came" : "no card for the blocked word");
            return 1;
        }
        toCard.push_back(double(shownAt - challengedAt) / 1e6);
        toVerified.push_back(double(verifiedAt - challengedAt) / 1e6);
        window.popup()->hide();
        QTest::qWait(50);
    }

    std::printf("proof-of-work challenge -> card, lumo_server defaults (difficulty %d), %d rounds:\n", difficulty,
                rounds);
    print("challenge -> card:", figuresOf(toCard));
    print("challenge -> verified (search+POST):", figuresOf(toVerified));
    return 0;
}
