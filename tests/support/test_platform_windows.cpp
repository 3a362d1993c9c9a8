#include <windows.h>

#include "support/test_platform.hpp"

namespace mibu::testing {

bool running_under_wine() {
  // wine's ntdll exports its version; Windows' does not.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace mibu::testing
