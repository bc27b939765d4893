/*
 * Converts between the UTF-8 strings used across the platform seam and the UTF-16 strings of the
 * wide Win32 calls, and turns system error codes into text. Each conversion first asks the system
 * for the output size, then converts into a buffer of exactly that size.
 */
#pragma once
// UTF-8 at the seam, UTF-16 for the wide Win32 calls; and the system's text
// for an error code.
#include <windows.h>

#include <string>

namespace platform::win {

inline std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // A failed size query returns 0, which leaves the result empty instead of producing a negative
    // allocation.
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

inline std::string narrow(const wchar_t* text, int length = -1)
{
    if (!text || length == 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
    // With length -1 the system counts and converts the terminating null too, so that extra '\0'
    // is removed; an explicit length excludes it.
    if (length < 0 && !utf8.empty() && utf8.back() == '\0')
        utf8.pop_back();
    return utf8;
}

inline std::string narrow(const std::wstring& text)
{
    return narrow(text.data(), static_cast<int>(text.size()));
}

// A path for the wide calls: forward slashes, as the seam's callers join
// paths, become the system's separator.
inline std::wstring widePath(const std::string& path)
{
    std::wstring wide = widen(path);
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    return wide;
}

inline std::string errorText(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length ? narrow(buffer, static_cast<int>(length)) : std::string();
    LocalFree(buffer);
    // System messages end in a period and a line break, so "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!text.empty()
           && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    // An unknown code, or one whose text trims down to nothing, reads as "error" plus the number,
    // for example "error 12345".
    return text.empty() ? "error " + std::to_string(code) : text;
}

} // namespace platform::win
