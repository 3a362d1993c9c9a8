#pragma once

// Windows only: conversions between the system's UTF-16 and the program's UTF-8, and the
// system's message texts. Included by the *_windows, *_winhttp and *_cng files alone.

#include <windows.h>

#include <string>
#include <string_view>

namespace mibu {

// Invalid UTF-16 (a lone surrogate) becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view wide);
// Invalid UTF-8 becomes U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

// The system's text for an error code as UTF-8, trimmed; `module` names a library with a
// message table of its own (winhttp.dll for WinHTTP's codes), or is null. "Windows error N"
// when the system has no text for it (wine has none for WinHTTP's codes, for one).
std::string windows_message_text(DWORD code, HMODULE module = nullptr);
bool has_windows_message_text(DWORD code, HMODULE module = nullptr);

}  // namespace mibu
