#include "sandbox/stop_signals.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "sandbox/stop_listener.hpp"

namespace mibu::sandbox {

struct StopSignals::State {
  std::mutex mutex;
  std::condition_variable received_cv;
  std::function<void()> cleanup;
  bool serving = false;
  int received = 0;
};

namespace {

// Cleans up and ends the process now. Called with the state's lock held, so that no step of
// uninterrupted() is halfway done.
[[noreturn]] void end_now(const std::function<void()>& cleanup) {
  if (cleanup) {
    cleanup();
  }
  std::_Exit(0);
}

}  // namespace

StopSignals::StopSignals() : state_(std::make_shared<State>()) {
  // The listener shares the state, which so outlives this object and main.
  listen_for_stop([state = state_](int number) {
    std::lock_guard lock(state->mutex);
    if (!state->serving || state->received != 0) {
      end_now(state->cleanup);
    }
    state->received = number;
    state->received_cv.notify_all();
  });
}

void StopSignals::uninterrupted(const std::function<std::function<void()>()>& step) {
  std::lock_guard lock(state_->mutex);
  if (std::function<void()> cleanup = step()) {
    state_->cleanup = std::move(cleanup);
  }
}

void StopSignals::serving() {
  std::lock_guard lock(state_->mutex);
  state_->serving = true;
}

int StopSignals::wait() {
  std::unique_lock lock(state_->mutex);
  state_->received_cv.wait(lock, [this] { return state_->received != 0; });
  return state_->received;
}

}  // namespace mibu::sandbox
