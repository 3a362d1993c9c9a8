/*
 * Answers whether the standard streams are consoles and reads a line with echo off through the
 * Windows console API. Text crosses that API as UTF-16: the prompt is converted from UTF-8 on the
 * way out, the typed line to UTF-8 on the way back. The console mode is saved first and restored
 * once the read loop ends, before the result is built.
 */
#include <io.h>
#include <windows.h>

#include <optional>
#include <string>

#include "core/terminal.hpp"

namespace mibu {

namespace {

// GetConsoleMode succeeds only on a console handle, so a stream redirected to a file or pipe gives
// false.
bool is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// Call it directly after the failed call, since a later API call may replace the stored error
// code.
std::string last_error_text() {
  return "Windows error " + std::to_string(GetLastError());
}

}  // namespace

bool stdin_is_terminal() {
  return is_console(STD_INPUT_HANDLE);
}

bool stderr_is_terminal() {
  return is_console(STD_ERROR_HANDLE);
}

bool stdout_is_terminal() {
  return is_console(STD_OUTPUT_HANDLE);
}

Result<SecretString, std::string> read_hidden_line(std::string_view prompt) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD saved = 0;
  // Also the check that standard input is a console; on failure nothing has been changed yet.
  if (!GetConsoleMode(in, &saved)) {
    return last_error_text();
  }

  // The prompt as UTF-16, so that Chinese shows whatever the console's code page.
  int wide_size =
      MultiByteToWideChar(CP_UTF8, 0, prompt.data(), static_cast<int>(prompt.size()), nullptr, 0);
  std::wstring wide_prompt(static_cast<std::size_t>(wide_size > 0 ? wide_size : 0), L'\0');
  if (wide_size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, prompt.data(), static_cast<int>(prompt.size()),
                        wide_prompt.data(), wide_size);
  }
  DWORD written = 0;
  if (is_console(STD_ERROR_HANDLE)) {
    WriteConsoleW(err, wide_prompt.data(), static_cast<DWORD>(wide_prompt.size()), &written,
                  nullptr);
  }

  // Line input without echo; Ctrl+C keeps working (ENABLE_PROCESSED_INPUT stays as it was).
  SetConsoleMode(in, (saved | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::wstring line;
  std::optional<std::string> error;
  wchar_t buffer[256];
  // A line longer than the buffer arrives in pieces: 300 characters come as 256, then 44 and the
  // line end, which stops the loop.
  for (;;) {
    DWORD read = 0;
    if (!ReadConsoleW(in, buffer, 256, &read, nullptr)) {
      error = last_error_text();
      break;
    }
    if (read == 0) {
      break;
    }
    bool end = false;
    for (DWORD i = 0; i < read && !end; ++i) {
      if (buffer[i] == L'\r' || buffer[i] == L'\n') {
        end = true;
      } else {
        line.push_back(buffer[i]);
      }
    }
    SecureZeroMemory(buffer, sizeof(buffer));
    if (end) {
      break;
    }
  }
  // The loop is left only by break, so this runs after errors too.
  SetConsoleMode(in, saved);
  if (is_console(STD_ERROR_HANDLE)) {
    WriteConsoleW(err, L"\r\n", 2, &written, nullptr);
  }

  SecretString typed;
  // Converting zero characters would fail, so an empty line skips it and is returned as an empty
  // value, not an error.
  if (!error && !line.empty()) {
    int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
      WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(), size,
                          nullptr, nullptr);
    }
    typed = SecretString(std::move(text));
  }
  // Done before either return, so the error path clears the characters gathered so far as well.
  if (!line.empty()) {
    SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
  }
  if (error) {
    return *error;
  }
  return typed;
}

}  // namespace mibu
