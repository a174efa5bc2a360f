/*
 * Queues byte messages from any thread and feeds them to the page a few at a time on the main
 * thread. send asks for a flush, flush delivers until the in-flight limit is reached, and a
 * completion frees a slot and flushes again. The mutex guards the queue and the flags and is
 * released before the callbacks run.
 */
#include "shell/channel.h"

#include <memory>

namespace vd::shell {

PageChannel::PageChannel(std::uint64_t id, Schedule schedule, Deliver deliver, std::size_t capacity,
                         std::size_t max_in_flight)
    : id_(id),
      schedule_(std::move(schedule)),
      deliver_(std::move(deliver)),
      capacity_(capacity ? capacity : 1),
      max_in_flight_(max_in_flight ? max_in_flight : 1) {}

bool PageChannel::send(std::vector<std::uint8_t> bytes) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // Still true, since the page exists; this loss is not counted in dropped_.
    if (hidden_) return true;
    pending_.push_back(std::move(bytes));
    while (pending_.size() > capacity_) {
      pending_.pop_front();
      ++dropped_;
    }
    // One request covers the messages queued before flush clears the flag.
    if (!scheduled_) schedule = scheduled_ = true;
  }
  if (schedule) schedule_(weak_from_this());
  return true;
}

bool PageChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::uint64_t PageChannel::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void PageChannel::flush() {
  for (;;) {
    std::vector<std::uint8_t> message;
    {
      std::lock_guard lock(mutex_);
      // Cleared under the lock that reads the queue, so a message sent afterwards schedules a new
      // flush.
      scheduled_ = false;
      if (closed_ || pending_.empty() || in_flight_ >= max_in_flight_) return;
      message = std::move(pending_.front());
      pending_.pop_front();
      ++in_flight_;
    }
    // The page's answer may come after the channel is gone: the completion holds a weak link.
    std::weak_ptr<PageChannel> self = weak_from_this();
    deliver_(std::move(message), [self] {
      if (auto channel = self.lock()) channel->finished();
    });
  }
}

void PageChannel::finished() {
  {
    std::lock_guard lock(mutex_);
    if (in_flight_) --in_flight_;
  }
  flush();
}

void PageChannel::close() {
  std::lock_guard lock(mutex_);
  // A completion arriving later finds closed_ set and its flush returns at once.
  closed_ = true;
  pending_.clear();
}

void PageChannel::set_hidden(bool hidden) {
  std::lock_guard lock(mutex_);
  hidden_ = hidden;
  if (hidden) pending_.clear();
}

}  // namespace vd::shell
