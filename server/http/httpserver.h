#pragma once
#include <QString>
#include <memory>

namespace server {
class Api;
struct ServerConfig;

// HTTPS front of the Api (TLS 1.2 or later, keep-alive). Sockets and TLS
// run on a few threads that never block; Api::handle runs on a pool of
// config.threads workers, so slow handlers cannot stop the reading of
// sockets. Every request is bounded before it is read: header size and
// count (431), the route's body limit from Content-Length or as chunks
// arrive (413), encoded bodies refused (415); deadlines for the handshake
// with the first headers, for idle keep-alive and for bodies; connections
// per remote address capped. Every other path gets a JSON 404.
class HttpServer {
public:
    HttpServer(const ServerConfig& config, Api& api);
    ~HttpServer();
    // Binds (port 0 picks a free one); returns the bound port, -1 on failure.
    int bind(QString* error);
    void run(); // serves until stop()
    void stop(); // safe from another thread

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace server
