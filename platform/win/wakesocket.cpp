/*
 * Builds a connected pair of loopback TCP sockets that stand in for a pipe, so a watcher of the
 * read end sees it turn readable when a byte is sent. openWakeSocket binds a listener to the
 * loopback address, connects the writer to it, accepts the reader and then drops the listener.
 * signalWakeSocket writes one byte, drainWakeSocket empties the read end, and closeWakeSocket
 * closes both ends and resets the struct to invalid.
 */
#include "wakesocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform::win {
namespace {

bool startWinsock()
{
    // WSAStartup runs at most once per process; a failure is remembered, so every later open also
    // fails without retrying.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

void setNonBlocking(SOCKET s)
{
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

} // namespace

WakeSocket openWakeSocket()
{
    WakeSocket wake;
    if (!startWinsock())
        return wake;
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET)
        return wake;
    // The zeroed address has port 0, so bind picks a free port; getsockname writes that port back
    // into address so connect reaches this listener.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    SOCKET writer = INVALID_SOCKET, reader = INVALID_SOCKET;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 && listen(listener, 1) == 0) {
        writer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (writer != INVALID_SOCKET && connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            reader = accept(listener, nullptr, nullptr);
    }
    // The listener serves only this one accept and is closed on success and failure alike.
    closesocket(listener);
    if (reader == INVALID_SOCKET) {
        if (writer != INVALID_SOCKET)
            closesocket(writer);
        return wake;
    }
    const BOOL noDelay = TRUE;
    // With Nagle's algorithm off, a lone signal byte goes out at once instead of waiting to be
    // coalesced.
    setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    setNonBlocking(reader);
    setNonBlocking(writer);
    wake.readEnd = reader;
    wake.writeEnd = writer;
    return wake;
}

void closeWakeSocket(WakeSocket& wake)
{
    if (!wake.isValid())
        return;
    closesocket(static_cast<SOCKET>(wake.readEnd));
    closesocket(static_cast<SOCKET>(wake.writeEnd));
    wake = WakeSocket();
}

void signalWakeSocket(const WakeSocket& wake)
{
    if (wake.isValid()) {
        const char byte = 1;
        send(static_cast<SOCKET>(wake.writeEnd), &byte, 1, 0);
    }
}

bool drainWakeSocket(std::uintptr_t readEnd)
{
    bool any = false;
    char buffer[64];
    // Because the socket is non-blocking, recv fails once nothing is left, which ends the loop.
    while (recv(static_cast<SOCKET>(readEnd), buffer, sizeof buffer, 0) > 0)
        any = true;
    return any;
}

} // namespace platform::win
