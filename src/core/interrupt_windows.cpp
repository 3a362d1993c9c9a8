#include <windows.h>

#include <atomic>

#include "core/interrupt.hpp"

namespace mibu {

namespace {

// Console events arrive on a thread of their own.
std::atomic<bool> g_held{false};
std::atomic<bool> g_requested{false};

BOOL WINAPI on_console_event(DWORD event) {
  if (!g_held.load()) {
    return FALSE;  // nothing was sent: the default handling ends the process
  }
  g_requested.store(true);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Windows ends the process as soon as this returns. Meanwhile the command reports the cut
    // request and exits; the system allows a few seconds for that.
    Sleep(5000);
  }
  return TRUE;
}

}  // namespace

void install_interrupt_handlers() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void hold_interrupts() {
  g_held.store(true);
}

bool interrupt_requested() {
  return g_requested.load();
}

}  // namespace mibu
