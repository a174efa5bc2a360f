#pragma once
// A bounded channel between one producer thread and one consumer. Dropping either end is seen by
// the other: send() fails once the receiver is gone, receive() reports Closed once the sender is
// gone and the queue is empty.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vd::durav::stream {

template <class T>
class Channel {
public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    std::size_t capacity = 1;
    bool sender_gone = false;
    bool receiver_gone = false;
  };

  class Sender {
  public:
    explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
      if (!s_) return;
      std::lock_guard lock(s_->mutex);
      s_->sender_gone = true;
      s_->changed.notify_all();
    }
    // Waits while the queue is full. False when the receiver is gone (the value is dropped).
    // Producer thread only.
    bool send(T value) {
      std::unique_lock lock(s_->mutex);
      s_->changed.wait(lock, [&] { return s_->receiver_gone || s_->queue.size() < s_->capacity; });
      if (s_->receiver_gone) return false;
      s_->queue.push_back(std::move(value));
      s_->changed.notify_all();
      return true;
    }
    bool receiver_gone() const {
      std::lock_guard lock(s_->mutex);
      return s_->receiver_gone;
    }
    // Sleeps up to `d`; returns early (true) when the receiver goes away.
    template <class Duration>
    bool wait_receiver_gone(Duration d) const {
      std::unique_lock lock(s_->mutex);
      return s_->changed.wait_for(lock, d, [&] { return s_->receiver_gone; });
    }

  private:
    std::shared_ptr<Shared> s_;
  };

  enum class Got { Value, Timeout, Closed };

  class Receiver {
  public:
    explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
      if (!s_) return;
      std::lock_guard lock(s_->mutex);
      s_->receiver_gone = true;
      s_->queue.clear();
      s_->changed.notify_all();
    }
    // Consumer thread only.
    template <class Duration>
    Got receive(T& out, Duration timeout) {
      std::unique_lock lock(s_->mutex);
      bool ready = s_->changed.wait_for(lock, timeout,
                                        [&] { return !s_->queue.empty() || s_->sender_gone; });
      if (!ready) return Got::Timeout;
      if (s_->queue.empty()) return Got::Closed;
      out = std::move(s_->queue.front());
      s_->queue.pop_front();
      s_->changed.notify_all();
      return Got::Value;
    }

  private:
    std::shared_ptr<Shared> s_;
  };

  static std::pair<Sender, Receiver> make(std::size_t capacity) {
    auto s = std::make_shared<Shared>();
    s->capacity = capacity;
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace vd::durav::stream
