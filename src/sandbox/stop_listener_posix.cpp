#include <pthread.h>
#include <signal.h>

#include <thread>

#include "sandbox/stop_listener.hpp"

namespace mibu::sandbox {

void listen_for_stop(std::function<void(int)> deliver) {
  // A reader of standard output that has gone away must not end the sandbox.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t signals{};
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked here, and so in every thread made later; the thread below takes them with sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, deliver = std::move(deliver)] {
    while (true) {
      int number = 0;
      if (sigwait(&signals, &number) == 0) {
        deliver(number);
      }
    }
  }).detach();
}

}  // namespace mibu::sandbox
