// The server's request handler over every route, with no network: the input
// picks the route, the headers (a live session token or any text, the
// envelope flag) and the body, sealed or not, and the handler runs on a real
// SQLite store seeded with a few words and one account. Every reply must be
// what a client can read: a JSON object with a numeric "code", or a sealed
// one that opens under the shared secret.
#include "fuzzsupport.h"
#include "protocol/envelope.h"
#include "protocol/jsonkeys.h"
#include "server/api/api.h"
#include "server/serverconfig.h"
#include "server/servercrypto.h"
#include "server/store/store.h"

#include <QDateTime>
#include <QJsonDocument>

#include <cstdlib>
#include <memory>

namespace {

const QString kSecret = QStringLiteral("fuzz-envelope-secret");
// Also in fuzz/dicts/api.dict, so that the fuzzer can sign in.
const QString kEmail = QStringLiteral("reader@example.org");
const QString kPassword = QStringLiteral("apple2024pie");
const QString kToken = QString(64, QLatin1Char('a'));

struct Server {
    server::ServerConfig plainConfig;
    server::ServerConfig sealedConfig; // the envelope required on the lookup side
    std::unique_ptr<server::Store> store;
    std::unique_ptr<server::Api> plain;
    std::unique_ptr<server::Api> sealed;
    qint64 userId = 0;
};
Server* g_server = nullptr;

void seed(server::Store& store, qint64* userId)
{
    const QList<server::WordRecord> words = {
        {QStringLiteral("apple"), QStringLiteral("apple"), QStringLiteral("ˈæpl"), QStringLiteral("n. 苹果"), 2300,
         0x49, false},
        {QStringLiteral("run"), QStringLiteral("run"), QStringLiteral("rʌn"), QStringLiteral("v. 跑\nn. 跑步"), 300,
         0xff, false},
        {QStringLiteral("ran"), QStringLiteral("ran"), QStringLiteral("ræn"), QStringLiteral("run的过去式"), 0, 0,
         true},
        {QStringLiteral("unbelievable"), QStringLiteral("unbelievable"), QString(),
         QStringLiteral("adj. 难以置信的"), 5100, 0x18, false},
    };
    const QList<server::InflectionLink> links = {
        {QStringLiteral("ran"), QStringLiteral("run"), QStringLiteral("p"), true},
        {QStringLiteral("running"), QStringLiteral("run"), QStringLiteral("i"), false},
    };
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString today = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
    *userId = store.createUser(kEmail, server::servercrypto::hashPassword(kPassword, 1000), now, today);
    if (!store.putWords(words) || !store.putInflections(links) || *userId <= 0)
        std::abort();
}

// Logout, a reset or a kick may have ended the session the input can name.
void keepSession(Server& s)
{
    const QString hash = server::servercrypto::sha256Hex(kToken.toLatin1());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (s.store->sessionUser(hash, now) != s.userId
        && !s.store->createSession(hash, s.userId, now, now + 24 * 3600 * 1000))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    g_server = new Server;
    server::ServerConfig& config = g_server->plainConfig;
    config.dataDir = fuzz::scratchDir();
    config.apiSecret = kSecret;
    config.outboxDir = QStringLiteral("none");
    config.pbkdf2Iterations = 1000; // the real count would make a sign-in the whole run
    config.diagMaxBytes = 64 * 1024;
    g_server->sealedConfig = config;
    g_server->sealedConfig.envelopeRequired = true;
    g_server->store = server::makeStore(config);
    QString error;
    if (!g_server->store->open(&error))
        std::abort();
    seed(*g_server->store, &g_server->userId);
    g_server->plain = std::make_unique<server::Api>(g_server->plainConfig, *g_server->store);
    g_server->sealed = std::make_unique<server::Api>(g_server->sealedConfig, *g_server->store);
    return 0;
}

// Layout: the route's index; a byte of choices (bit 0: the envelope
// required; bit 1: the caller's address as a line; bits 2-3: no token, the
// live one with and without "Bearer ", or a line; bits 4-5: no envelope
// flag, "1", a line, or "1" with the body sealed); the lines in that order;
// the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    Server& s = *g_server;
    const std::uint8_t routeIndex = input.byte();
    const std::uint8_t choices = input.byte();
    server::Api& api = (choices & 1) ? *s.sealed : *s.plain;
    const server::Api::Route& route = api.routes().at(routeIndex % api.routes().size());

    server::ApiRequest request;
    request.method = route.method;
    request.path = route.path;
    request.remoteAddr = (choices & 2) ? QString::fromUtf8(input.line()) : QStringLiteral("203.0.113.7");
    const QString authorization = QStringLiteral("authorization");
    switch ((choices >> 2) & 3) {
    case 1:
        keepSession(s);
        request.headers.insert(authorization, QStringLiteral("Bearer ") + kToken);
        break;
    case 2:
        keepSession(s);
        request.headers.insert(authorization, kToken);
        break;
    case 3:
        request.headers.insert(authorization, QString::fromUtf8(input.line()));
        break;
    default:
        break;
    }
    const int envelope = (choices >> 4) & 3;
    const QString encrypted = QStringLiteral("x-encrypted");
    if (envelope == 1 || envelope == 3)
        request.headers.insert(encrypted, QStringLiteral("1"));
    else if (envelope == 2)
        request.headers.insert(encrypted, QString::fromUtf8(input.line()));
    request.body = input.rest();
    if (envelope == 3)
        request.body = protocol::sealEnvelope(kSecret, request.body);

    const server::ApiReply reply = api.handle(route, request);
    QByteArray body = reply.body;
    if (reply.encrypted) {
        const std::optional<QByteArray> opened = protocol::openEnvelope(kSecret, body);
        if (!opened)
            std::abort();
        body = *opened;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()
        || !doc.object().value(protocol::key::kCode).isDouble())
        std::abort();
    return 0;
}
