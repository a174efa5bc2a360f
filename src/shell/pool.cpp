/*
 * Runs posted tasks on detached threads that take them from one queue, with the queue and the
 * counts guarded by one mutex. A post adds a thread when fewer workers wait than tasks are queued.
 * The destructor raises the stop flag and blocks until the last worker has counted itself out.
 */
#include "shell/pool.h"

#include <cstdio>
#include <exception>

namespace vd::shell {

WorkerPool::WorkerPool(std::size_t min_threads, std::size_t max_threads,
                       std::chrono::milliseconds idle_time)
    : min_threads_(min_threads ? min_threads : 1),
      max_threads_(max_threads < min_threads_ ? min_threads_ : max_threads),
      idle_time_(idle_time) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_threads_; ++i) start_locked();
}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  gone_.wait(lock, [&] { return alive_ == 0; });
}

void WorkerPool::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  // With one worker waiting, a first task starts no thread (1 < 1 fails); a second one queued
  // before that worker wakes does.
  if (idle_ < tasks_.size() && alive_ < max_threads_) start_locked();
  wake_.notify_one();
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

void WorkerPool::start_locked() {
  ++alive_;
  // Detached: the destructor waits on `alive_` instead of joining, so a worker can retire alone.
  std::thread([this] { work(); }).detach();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool woke = wake_.wait_for(lock, idle_time_, [&] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) {
      // Stopping ends a worker only at an empty queue, so tasks already queued still run.
      if (stopping_ || (!woke && alive_ > min_threads_)) break;
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "worker task failed: %s\n", e.what());
    } catch (...) {
      std::fputs("worker task failed\n", stderr);
    }
    // Drops the task's captures while unlocked, so their destructors may post again.
    task = nullptr;
    lock.lock();
  }
  --alive_;
  // Notify while holding the lock: the pool may be destroyed as soon as it is released.
  gone_.notify_all();
}

}  // namespace vd::shell
