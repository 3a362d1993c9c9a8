/*
 * Converts between UTF-16 and UTF-8 through the Windows API and fetches system error texts. Both
 * converters call the API twice, first to measure and then to fill a string of that size. Message
 * lookups share one helper, so the test for a text and the text itself rest on the same trimmed
 * result.
 */
#include "core/wide_text.hpp"

#include <climits>

namespace mibu {

std::string utf8_from_wide(std::wstring_view wide) {
  // The API takes its lengths as int and treats a zero length as an error. Empty and oversized
  // inputs both yield an empty string.
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) {
    return {};
  }
  int size = static_cast<int>(wide.size());
  // Passing an explicit size instead of -1 keeps a terminating null out of the measured length.
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    return {};
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
    return {};
  }
  int size = static_cast<int>(text.size());
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) {
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

namespace {

std::wstring system_text(DWORD code, HMODULE module) {
  wchar_t* buffer = nullptr;
  // Inserts are ignored because no arguments are supplied for placeholders such as %1. With a
  // module given, its table is searched before the system's.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS |
                (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  // With ALLOCATE_BUFFER, the function stores a pointer to memory it allocates, hence the cast of
  // &buffer. That memory must be released with LocalFree, after the text is copied.
  DWORD length =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring wide;
  if (length > 0 && buffer != nullptr) {
    wide.assign(buffer, length);
  }
  LocalFree(buffer);
  // System texts end in a full stop and CR LF ("Access is denied.\r\n", "拒绝访问。\r\n"); the
  // program's messages put their own punctuation after the text.
  while (!wide.empty() &&
         (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' ||
          wide.back() == L'\t' || wide.back() == L'.' || wide.back() == L'\x3002')) {
    wide.pop_back();
  }
  return wide;
}

}  // namespace

bool has_windows_message_text(DWORD code, HMODULE module) {
  return !system_text(code, module).empty();
}

std::string windows_message_text(DWORD code, HMODULE module) {
  std::wstring wide = system_text(code, module);
  // Also reached when a text consisted solely of characters that system_text strips.
  if (wide.empty()) {
    std::string text = "Windows error ";
    text += std::to_string(code);
    return text;
  }
  return utf8_from_wide(wide);
}

}  // namespace mibu
