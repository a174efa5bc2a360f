#pragma once
// A byte channel to one page. send() queues the message (dropping the oldest beyond
// `capacity`) and asks the main thread to flush; the flush hands at most `max_in_flight`
// messages to the page at a time and the rest wait until the page has taken earlier ones.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/app.h"

namespace vd::shell {

class PageChannel final : public ByteChannel, public std::enable_shared_from_this<PageChannel> {
public:
  // `schedule` runs on any thread and must arrange for flush() of the channel it is given on
  // the main thread. `deliver` runs on the main thread with one message and a completion to call
  // (on the main thread) when the page has taken it.
  using Schedule = std::function<void(std::weak_ptr<PageChannel>)>;
  using Deliver = std::function<void(std::vector<std::uint8_t>, std::function<void()> done)>;

  PageChannel(std::uint64_t id, Schedule schedule, Deliver deliver, std::size_t capacity = 32,
              std::size_t max_in_flight = 2);

  // Any thread; takes the channel lock.
  bool send(std::vector<std::uint8_t> bytes) override;
  bool closed() const override;

  // Main thread: hands queued messages to the page. The object must be owned by a shared_ptr.
  void flush();
  // Main thread: the page or its window is gone; queued messages are dropped.
  void close();
  // Any thread: while the window is hidden its messages are dropped on arrival (nobody sees
  // them), and what was queued is dropped too.
  void set_hidden(bool hidden);

  std::uint64_t id() const { return id_; }
  // Messages dropped because the page fell behind.
  std::uint64_t dropped() const;

private:
  void finished();

  const std::uint64_t id_;
  const Schedule schedule_;
  const Deliver deliver_;
  const std::size_t capacity_;
  const std::size_t max_in_flight_;
  mutable std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> pending_;
  std::size_t in_flight_ = 0;
  std::uint64_t dropped_ = 0;
  bool scheduled_ = false;
  bool closed_ = false;
  bool hidden_ = false;
};

}  // namespace vd::shell
