#pragma once
// A wake-up for a thread that sleeps until something it watches may have changed: whoever
// changes it rings, the watcher waits for a ring after the count it last saw.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace vd::audio {

class Doorbell {
public:
  // Any thread.
  void ring() {
    {
      std::lock_guard guard(lock_);
      ++count_;
    }
    rung_.notify_all();
  }
  // Any thread: the rings so far; take it before looking, then wait with it.
  std::uint64_t count() const {
    std::lock_guard guard(lock_);
    return count_;
  }
  // Blocks until a ring after `seen`; the count then.
  std::uint64_t wait(std::uint64_t seen) {
    std::unique_lock guard(lock_);
    rung_.wait(guard, [&] { return count_ != seen; });
    return count_;
  }
  // The same, giving up after `timeout`.
  template <class Rep, class Period>
  std::uint64_t wait_for(std::uint64_t seen, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock guard(lock_);
    rung_.wait_for(guard, timeout, [&] { return count_ != seen; });
    return count_;
  }

private:
  mutable std::mutex lock_;
  std::condition_variable rung_;
  std::uint64_t count_ = 0;
};

// The calling thread's name as tools show it (at most 15 bytes).
void name_this_thread(const char* name);

}  // namespace vd::audio
