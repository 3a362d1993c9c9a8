// windows.h before shellapi.h: the shell header relies on its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>

#include "core/host.hpp"
#include "core/process_setup.hpp"
#include "core/wide_text.hpp"

namespace mibu {

namespace {

// The console's output code page before the program changed it; 0 when it was not changed.
// Read by a console event, which arrives on a thread of its own.
std::atomic<UINT> g_previous_output_code_page{0};

void restore_output_code_page() {
  if (UINT previous = g_previous_output_code_page.exchange(0); previous != 0) {
    SetConsoleOutputCP(previous);
  }
}

// Called when Ctrl+C or a closing console ends the process before main returns (the interrupt
// handler, installed later and so asked first, lets such events through until a request went
// out): the console is shared with the shell and keeps its code page after the process.
BOOL WINAPI on_console_end(DWORD) {
  restore_output_code_page();
  return FALSE;  // the next handler, in the end the system's, decides what happens
}

}  // namespace

ProcessSetup::ProcessSetup() {
  // Windows writes no core files, and a full disk or a closed pipe is a failed write, not a
  // signal. A crash shows no error dialog that would hold an unattended job (and its memory)
  // on screen.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // Byte for byte what the POSIX build reads and writes: no CR LF translation either way, and
  // no end of input at a 0x1A byte.
  for (FILE* stream : {stdin, stdout, stderr}) {
    _setmode(_fileno(stream), _O_BINARY);
  }
  // A console shows the program's UTF-8 (Chinese included) only with the UTF-8 code page.
  UINT previous = GetConsoleOutputCP();
  if (previous != 0 && previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    g_previous_output_code_page.store(previous);
    SetConsoleCtrlHandler(on_console_end, TRUE);
  }
}

ProcessSetup::~ProcessSetup() {
  std::fflush(stdout);
  std::fflush(stderr);
  restore_output_code_page();
}

std::vector<std::string> ProcessSetup::arguments(int, char**) const {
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
