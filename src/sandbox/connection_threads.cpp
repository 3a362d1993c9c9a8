#include "sandbox/connection_threads.hpp"

namespace mibu::sandbox {

ConnectionThreads::ConnectionThreads(std::size_t max_threads, std::chrono::milliseconds linger)
    : max_threads_(max_threads), linger_(linger) {}

ConnectionThreads::~ConnectionThreads() {
  shutdown();
}

void ConnectionThreads::enqueue(std::function<void()> task) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
    tasks_.push_back(std::move(task));
    if (idle_ < tasks_.size() && threads_.size() < max_threads_) {
      // The new thread waits for the lock before it registers as idle, so it is in threads_
      // before it can look for itself there.
      std::thread thread([this] { work(); });
      std::thread::id id = thread.get_id();
      threads_.emplace(id, std::move(thread));
    }
  }
  task_ready_.notify_one();
  join_all(std::move(ended));
}

void ConnectionThreads::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
    threads.swap(ended_);
    for (auto& [id, thread] : threads_) {
      threads.push_back(std::move(thread));
    }
    threads_.clear();
  }
  task_ready_.notify_all();
  join_all(std::move(threads));
}

void ConnectionThreads::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    bool has_task =
        task_ready_.wait_for(lock, linger_, [this] { return !tasks_.empty() || shutting_down_; });
    --idle_;
    if (!tasks_.empty()) {
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    if (has_task && !shutting_down_) {
      continue;
    }
    // Idle too long, or shutting down with nothing left: this thread ends. After shutdown()
    // took it over it is no longer in threads_, and shutdown() joins it.
    auto self = threads_.find(std::this_thread::get_id());
    if (self != threads_.end()) {
      ended_.push_back(std::move(self->second));
      threads_.erase(self);
    }
    return;
  }
}

void ConnectionThreads::join_all(std::vector<std::thread> threads) {
  for (std::thread& thread : threads) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}

}  // namespace mibu::sandbox
