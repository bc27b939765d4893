#pragma once
#include <QString>
#include <memory>

namespace server {
class Api;
struct ServerConfig;

// HTTPS front of the Api: cpp-httplib on OpenSSL (TLS 1.2 or later), a
// worker pool, keep-alive, a body limit. One route per Api route; every
// other path or an over-long body gets a JSON error.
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
