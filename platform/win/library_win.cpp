/*
 * Loads, looks up symbols in and unloads dynamic libraries through the Windows loader, passing
 * HMODULEs around as opaque pointers. A load failure is reported as text only when the caller
 * supplies a string for it.
 */
#include "platform/library.h"

#include "wintext.h"

namespace platform {

const char* ocrRuntimeLibraryName()
{
    return "onnxruntime.dll";
}

void* loadLibrary(const std::string& path, std::string* error)
{
    // The library's own folder first for its dependencies, as beside the program.
    HMODULE module = LoadLibraryExW(win::widePath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module && error)
        *error = win::errorText(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* librarySymbol(void* library, const char* name)
{
    if (!library || !name)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unloadLibrary(void* library)
{
    if (library)
        FreeLibrary(static_cast<HMODULE>(library));
}

} // namespace platform
