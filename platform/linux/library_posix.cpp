/*
 * Thin wrappers over dlopen, dlsym and dlclose; lookups and unloads accept a null library handle
 * and do nothing with it.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

const char* ocrRuntimeLibraryName()
{
    return "libonnxruntime.so.1";
}

void* loadLibrary(const std::string& path, std::string* error)
{
    // RTLD_NOW makes unresolved symbols fail here instead of at first call, and RTLD_LOCAL keeps
    // them out of later lookups.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        const char* reason = dlerror();
        *error = reason ? reason : "unknown error";
    }
    return handle;
}

void* librarySymbol(void* library, const char* name)
{
    return library ? dlsym(library, name) : nullptr;
}

void unloadLibrary(void* library)
{
    if (library)
        dlclose(library);
}

} // namespace platform
