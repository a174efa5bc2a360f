#pragma once
// The worker pool of asynchronous commands. It keeps `min_threads` workers and starts another
// one whenever a task arrives while every worker is busy (up to `max_threads`), so a few slow
// network commands never hold back quick ones. Extra workers end after an idle spell.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vd::shell {

class WorkerPool {
public:
  WorkerPool(std::size_t min_threads, std::size_t max_threads,
             std::chrono::milliseconds idle_time = std::chrono::seconds(30));
  // Finishes the queued tasks, then joins every worker.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Any thread. A task that throws is caught so the worker survives.
  void post(std::function<void()> task);
  // Workers alive now (for tests).
  std::size_t threads() const;

private:
  void start_locked();
  void work();

  const std::size_t min_threads_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_time_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> tasks_;
  std::size_t alive_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vd::shell
