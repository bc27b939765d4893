// The usage statistics reader: whatever "use_store.json" holds, counting a
// word shown goes on from what was read and is kept.
#include "app/usagestats.h"
#include "fuzzsupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString dir = fuzz::scratchDir();
    fuzz::writeFile(dir + QStringLiteral("/use_store.json"), fuzz::bytes(data, size));
    UsageStats stats(nullptr, dir);
    stats.load();
    const int before = stats.totalLookups();
    if (before < 0)
        std::abort();
    stats.recordLookup();
    if (stats.totalLookups() < before)
        std::abort();
    UsageStats reread(nullptr, dir);
    reread.load();
    if (reread.totalLookups() != stats.totalLookups() || reread.firstUseDate() != stats.firstUseDate())
        std::abort();
    return 0;
}
