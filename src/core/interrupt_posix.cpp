#include <signal.h>

#include <atomic>
#include <initializer_list>

#include "core/interrupt.hpp"

namespace mibu {

namespace {

// Touched by a signal handler, which may run on any thread: lock-free atomics only.
std::atomic<bool> g_held{false};
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int signal_number) {
  if (!g_held.load()) {
    // Nothing was sent: end the way the signal would have ended the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
    return;
  }
  g_requested.store(true);
}

}  // namespace

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // Reads and writes in progress carry on; the transfer notices the request when it polls.
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      continue;  // started in the background or under nohup: keep it that way
    }
    sigaction(signal_number, &action, nullptr);
  }
}

void hold_interrupts() {
  g_held.store(true);
}

bool interrupt_requested() {
  return g_requested.load();
}

}  // namespace mibu
