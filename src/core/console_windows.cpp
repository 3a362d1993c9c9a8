// windows.h before shellapi.h: the shell header relies on its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "core/console.hpp"
#include "core/host.hpp"
#include "core/wide_text.hpp"

namespace mibu {

ConsoleSession::ConsoleSession() {
  // Byte for byte what the Linux build reads and writes: no CR LF translation either way, and
  // no end of input at a 0x1A byte.
  for (FILE* stream : {stdin, stdout, stderr}) {
    _setmode(_fileno(stream), _O_BINARY);
  }
  // A console shows the program's UTF-8 (Chinese included) only with the UTF-8 code page; it is
  // the console's setting, shared with the shell, so the old one is put back at the end.
  previous_output_code_page_ = GetConsoleOutputCP();
  if (previous_output_code_page_ != 0 && previous_output_code_page_ != CP_UTF8) {
    SetConsoleOutputCP(CP_UTF8);
  }
}

ConsoleSession::~ConsoleSession() {
  std::fflush(stdout);
  std::fflush(stderr);
  if (previous_output_code_page_ != 0 && previous_output_code_page_ != CP_UTF8) {
    SetConsoleOutputCP(previous_output_code_page_);
  }
}

std::vector<std::string> ConsoleSession::arguments(int, char**) const {
  // argv holds the arguments in the legacy code page, which cannot hold every character.
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return args;
  }
  for (int i = 1; i < count; ++i) {
    args.push_back(utf8_from_wide(wide[i]));
  }
  LocalFree(wide);
  return args;
}

std::optional<std::string> process_env(std::string_view name) {
  std::wstring wide_name = wide_from_utf8(name);
  // The length includes the terminating NUL; the value may change between the two calls.
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return utf8_from_wide(value);
    }
    value.resize(length);
  }
}

}  // namespace mibu
