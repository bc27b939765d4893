#pragma once
// Shared libraries loaded at run time. Plain C++; see platform/linux/.
#include <string>

namespace platform {

// File name of the OCR runtime library beside the program.
const char* ocrRuntimeLibraryName();

// Loads the library at `path` (UTF-8). Null on failure, with the system's
// reason in `error`.
void* loadLibrary(const std::string& path, std::string* error);
// Address of an exported symbol, null when missing.
void* librarySymbol(void* library, const char* name);
// Null is allowed.
void unloadLibrary(void* library);

} // namespace platform
