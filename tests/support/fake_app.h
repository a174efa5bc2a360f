#pragma once
// A shell for tests: records events, runs main-thread work inline (or queued, see drain) and
// async work on plain threads that join on destruction.

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app.h"

namespace vd::test {

class FakeChannel final : public shell::ByteChannel {
public:
  bool send(std::vector<std::uint8_t> bytes) override {
    std::lock_guard lock(mutex);
    if (is_closed) return false;
    messages.push_back(std::move(bytes));
    return true;
  }
  bool closed() const override {
    std::lock_guard lock(mutex);
    return is_closed;
  }
  std::vector<std::vector<std::uint8_t>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(messages, {});
  }
  void close() {
    std::lock_guard lock(mutex);
    is_closed = true;
  }

  mutable std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> messages;
  bool is_closed = false;
};

class FakeApp final : public shell::App {
public:
  ~FakeApp() override { join(); }

  void emit(std::string_view event, const ojson& payload) override { emit_to("", event, payload); }
  // Kept with the others; receivers() says whom each went to.
  void emit_to(std::string_view window, std::string_view event, const ojson& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    receivers_.emplace_back(window);
  }
  void post_to_main(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(task));
    }
  }
  void run_on_main_and_wait(std::function<void()> task) override { task(); }
  void spawn(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(task));
  }
  std::shared_ptr<shell::ByteChannel> channel(std::string_view window, std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    auto& ch = channels_[{std::string(window), id}];
    if (!ch) ch = std::make_shared<FakeChannel>();
    return ch;
  }
  void quit() override { quit_called = true; }
  bool shown(std::string_view window) const override {
    return std::find(hidden.begin(), hidden.end(), window) == hidden.end();
  }
  shell::WindowSystem* window_system() override { return windows; }

  // Runs what was posted to the main thread, in order, until nothing is left.
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
  }
  void join() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }
  std::vector<std::pair<std::string, ojson>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The window of each event, in order; empty for one that went to every window.
  std::vector<std::string> receivers() {
    std::lock_guard lock(mutex_);
    return receivers_;
  }
  std::shared_ptr<FakeChannel> fake_channel(const std::string& window, std::uint64_t id) {
    return std::static_pointer_cast<FakeChannel>(channel(window, id));
  }

  bool quit_called = false;
  // The windows shown() answers false for; set on the thread that reads it.
  std::vector<std::string> hidden;
  shell::WindowSystem* windows = nullptr;  // set by tests of the window areas

private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, ojson>> events_;
  std::vector<std::string> receivers_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::thread> threads_;
  std::map<std::pair<std::string, std::uint64_t>, std::shared_ptr<FakeChannel>> channels_;
};

}  // namespace vd::test
