#pragma once

#include <functional>
#include <memory>

namespace mibu::sandbox {

// SIGINT and SIGTERM of mibu-partner-sandbox (on Windows Ctrl+C, Ctrl+Break and the console
// closing), which end it at any time with exit status 0.
//
// Made first thing in main: on POSIX both signals are blocked in the calling thread, and so in
// every thread made later, and a thread of their own takes them with sigwait (the platform's
// part is stop_listener.hpp; it also keeps SIGPIPE from ending the sandbox). Until serving() is
// called a signal ends the process at once, after the clean-up set in uninterrupted(): the start
// may be waiting on a file (a FIFO without a writer) and cannot be asked to stop. From
// serving() on the first signal is handed to wait(), so that main stops the sandbox as ordinary
// code; a second one, while that stop is still going on, ends the process at once as well.
class StopSignals {
 public:
  StopSignals();
  // The signal thread lives on until the process ends.
  ~StopSignals() = default;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Runs `step`, which must not wait on anything outside the process, so that a signal ends
  // the process before it or after it, never in the middle of it. What `step` returns, when it
  // is a function, is from then on the clean-up that a signal runs before ending the process at
  // once (on the signal thread): the removal of what the step made.
  void uninterrupted(const std::function<std::function<void()>()>& step);

  // The sandbox is serving: from now on a signal is handed to wait().
  void serving();
  // Waits for the signal after serving() and returns its number.
  int wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace mibu::sandbox
