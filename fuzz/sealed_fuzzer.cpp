// The sealed word data container: opening whatever the file holds, under the
// shipped key or any key text; and sealed input, so that the reader behind
// the container sees it too.
#include "fuzzsupport.h"
#include "lexicon/cryptomanager.h"
#include "lexicon/wordbookmanager.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const CryptoManager shipped(wordDataKey());
    // Mode 0: the bytes as the file; 1: the bytes sealed first; 2: a key's
    // line, then the bytes to open under it.
    fuzz::Input input(data, size);
    const int mode = input.byte() % 3;
    const QByteArray keyText = mode == 2 ? input.line() : QByteArray();
    const QByteArray bytes = input.rest();

    if (mode == 2) {
        const CryptoManager other(keyText);
        if (!other.isValid() && (!other.decrypt(bytes).isEmpty() || !other.encrypt(bytes).isEmpty()))
            std::abort();
        other.decryptJson(bytes);
        return 0;
    }
    QByteArray container = bytes;
    if (mode == 1) {
        container = shipped.encrypt(bytes);
        if (shipped.decrypt(container) != bytes)
            std::abort();
    }
    const QString path = fuzz::scratchDir() + QStringLiteral("/words.dat");
    fuzz::writeFile(path, container);
    WordbookManager words;
    words.loadEncryptedWordData(path, shipped);
    return 0;
}
