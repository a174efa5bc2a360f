#pragma once
// A bounded multi-producer channel with one receiver. send() waits while full, try_send() does
// not; both fail once the receiver closed the channel. receive() ends (nothing) when every sender
// is gone.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace vd::library {

template <class T>
class BoundedChannel {
public:
  BoundedChannel(std::size_t capacity, std::size_t senders)
      : capacity_(capacity), senders_(senders) {}

  // Any sender thread. False when the receiver has closed the channel.
  bool send(T value) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }
  enum class Tried { sent, full, closed };
  // Any sender thread: sends only when there is room at once; `value` is left alone otherwise.
  Tried try_send(T& value) {
    std::lock_guard lock(mutex_);
    if (closed_) return Tried::closed;
    if (items_.size() >= capacity_) return Tried::full;
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    return Tried::sent;
  }
  // Each sender calls this once when it is done.
  void sender_done() {
    std::lock_guard lock(mutex_);
    if (senders_ > 0) --senders_;
    not_empty_.notify_all();
  }
  // The receiver thread.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !items_.empty() || senders_ == 0; });
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return value;
  }
  // The receiver thread: senders fail from now on.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
    not_full_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  std::size_t capacity_;
  std::size_t senders_;
  bool closed_ = false;
};

}  // namespace vd::library
