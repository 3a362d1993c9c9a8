#include <windows.h>

#include <csignal>
#include <utility>

#include "sandbox/stop_listener.hpp"

namespace mibu::sandbox {

namespace {

// Set once, before the handler is installed; the system runs the handler on a thread of its own.
std::function<void(int)>* stop_delivery = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      (*stop_delivery)(SIGINT);
      return TRUE;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      (*stop_delivery)(SIGTERM);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void listen_for_stop(std::function<void(int)> deliver) {
  // Lives until the process ends, as the handler may run at any time.
  stop_delivery = new std::function<void(int)>(std::move(deliver));
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace mibu::sandbox
