// A stand-in for a runtime library too old for the table version the engine
// asks for: it exports the entry point, but GetApi refuses the version.
#include <cstdint>

struct ApiBase {
    const void* (*GetApi)(std::uint32_t version);
    const char* (*GetVersionString)();
};

namespace {

const void* getApi(std::uint32_t version)
{
    (void)version;
    return nullptr;
}

const char* versionString()
{
    return "1.12.0";
}

const ApiBase base = {getApi, versionString};

} // namespace

extern "C" __attribute__((visibility("default"))) const ApiBase* OrtGetApiBase()
{
    return &base;
}
