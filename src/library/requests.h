#pragma once
// The library request channel: unbounded, many senders, one receiver (the library thread).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vd::library {

struct AddFolders {
  std::vector<std::string> paths;
};
struct RemoveFolder {
  std::string path;
};
struct Rescan {};
struct Hide {
  std::vector<std::int64_t> ids;
};
struct FilesChanged {
  std::vector<std::string> paths;
};
using LibraryRequest = std::variant<AddFolders, RemoveFolder, Rescan, Hide, FilesChanged>;

class RequestChannel {
public:
  // Any thread; never waits. False once the channel is closed.
  bool send(LibraryRequest request) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(request));
    ready_.notify_one();
    return true;
  }
  // The library thread: waits for the next request; nothing once closed.
  std::optional<LibraryRequest> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (closed_) return std::nullopt;
    LibraryRequest r = std::move(items_.front());
    items_.pop_front();
    return r;
  }
  // Like receive, but gives up (nothing) after `timeout`. Tests.
  std::optional<LibraryRequest> receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); })) return {};
    if (closed_) return std::nullopt;
    LibraryRequest r = std::move(items_.front());
    items_.pop_front();
    return r;
  }
  // Stops the channel (tests); requests still queued are dropped.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<LibraryRequest> items_;
  bool closed_ = false;
};

using RequestSender = std::shared_ptr<RequestChannel>;

}  // namespace vd::library
