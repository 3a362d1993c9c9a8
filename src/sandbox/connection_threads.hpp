#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace mibu::sandbox {

// httplib's task queue for accepted connections, growing with the load: a connection is handed
// to an idle thread, or to a new one while fewer than `max_threads` exist; only beyond that does
// it wait for a thread to come free. Threads left idle for `linger` end, so a burst of clients
// leaves nothing behind. shutdown() serves every connection already handed over, then joins.
//
// httplib's own pool has a fixed handful of threads (eight here), and a thread stays with its
// connection while the request is read and while the answer is held back, so a few slow
// clients or delayed answers used to stall everybody else.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  ConnectionThreads(std::size_t max_threads, std::chrono::milliseconds linger);
  ~ConnectionThreads() override;

  void enqueue(std::function<void()> task) override;
  void shutdown() override;

 private:
  void work();
  // Joins the threads that have ended; called without the lock.
  static void join_all(std::vector<std::thread> threads);

  const std::size_t max_threads_;
  const std::chrono::milliseconds linger_;

  std::mutex mutex_;
  std::condition_variable task_ready_;
  std::deque<std::function<void()>> tasks_;
  std::map<std::thread::id, std::thread> threads_;  // running, by id
  std::vector<std::thread> ended_;                  // returned from work(), not yet joined
  std::size_t idle_ = 0;
  bool shutting_down_ = false;
};

}  // namespace mibu::sandbox
