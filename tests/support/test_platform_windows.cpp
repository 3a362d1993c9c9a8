#include <windows.h>

#include <tlhelp32.h>

#include <stdexcept>

#include "support/test_platform.hpp"

namespace mibu::testing {

bool running_under_wine() {
  // wine's ntdll exports its version; Windows' does not.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::uint64_t another_live_process_id() {
  // The system's own processes (wine's services too) outlive a test run; the lowest id is the
  // oldest of them.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot list the running processes");
  }
  DWORD found = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    DWORD pid = entry.th32ProcessID;
    if (pid != 0 && pid != GetCurrentProcessId() && (found == 0 || pid < found)) {
      found = pid;
    }
  }
  CloseHandle(snapshot);
  if (found == 0) {
    throw std::runtime_error("no other process is running");
  }
  return found;
}

}  // namespace mibu::testing
