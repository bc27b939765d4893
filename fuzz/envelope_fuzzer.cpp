// The body envelope: opening whatever arrives, and sealing followed by
// opening, which must give the body back, while any change to the sealed
// bytes must be refused.
#include "fuzzsupport.h"
#include "protocol/envelope.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // mode, where to change a sealed byte, how, then the secret's line and the body.
    fuzz::Input input(data, size);
    const int mode = input.byte() % 3;
    const int flipAt = input.byte();
    const std::uint8_t flipMask = input.byte() | 1;
    const QString secret = QString::fromUtf8(input.line());
    const QByteArray body = input.rest();

    if (mode == 0) {
        const std::optional<QByteArray> opened = protocol::openEnvelope(secret, body);
        // A tag check that passed on bytes nobody sealed would be a forgery.
        if (opened && body.size() < 28)
            std::abort();
        return 0;
    }
    const QByteArray sealed = protocol::sealEnvelope(secret, body);
    if (secret.isEmpty() || body.isEmpty()) {
        if (!sealed.isEmpty())
            std::abort();
        return 0;
    }
    if (sealed.size() != body.size() + 28)
        std::abort();
    if (mode == 1) {
        if (protocol::openEnvelope(secret, sealed) != std::optional<QByteArray>(body))
            std::abort();
        return 0;
    }
    QByteArray tampered = sealed;
    tampered[flipAt % tampered.size()] = char(tampered[flipAt % tampered.size()] ^ flipMask);
    if (protocol::openEnvelope(secret, tampered))
        std::abort();
    if (protocol::openEnvelope(secret, sealed.left(sealed.size() - 1 - flipAt % sealed.size())))
        std::abort();
    return 0;
}
