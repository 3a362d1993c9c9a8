// windows.h declares IdnToAscii (kernel32 on Windows 8 and later).
#include <windows.h>

#include <climits>

#include "core/wide_text.hpp"
#include "gateway/idn.hpp"

namespace mibu {

std::optional<std::string> idn_to_ascii(std::string_view utf8_name) {
  if (utf8_name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::wstring wide = wide_from_utf8(utf8_name);
  // An empty name ends here as nothing, and the upper bound keeps the cast to int below from
  // overflowing.
  if (wide.empty() || wide.size() > INT_MAX) {
    return std::nullopt;
  }
  const int length = static_cast<int>(wide.size());
  // With no buffer, the call only reports the length needed. As the input length is explicit, the
  // result carries no terminating null.
  int size = IdnToAscii(0, wide.c_str(), length, nullptr, 0);
  if (size <= 0) {
    return std::nullopt;
  }
  std::wstring ascii(static_cast<std::size_t>(size), L'\0');
  size = IdnToAscii(0, wide.c_str(), length, ascii.data(), size);
  if (size <= 0) {
    return std::nullopt;
  }
  ascii.resize(static_cast<std::size_t>(size));
  std::string text;
  for (wchar_t c : ascii) {
    // Only ASCII other than null gets past, so the narrowing cast below loses nothing.
    if (c == L'\0' || c >= 0x80) {
      return std::nullopt;
    }
    text += static_cast<char>(c);
  }
  return text;
}

}  // namespace mibu
