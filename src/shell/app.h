#pragma once
// What the rest of the program sees of the shell: events to every window, byte channels to one
// page, the main loop and the pool for asynchronous work, and the state registry.
// The real implementation lives in shell/host; tests use tests/support/fake_app.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/state.h"
#include "util/json.h"

namespace vd::shell {

// An ordered stream of byte messages to one page. send() may be called from any thread; the
// shell keeps a bounded queue and drops the oldest message when the page falls behind. Returns
// false once the page or its window is gone.
class ByteChannel {
public:
  virtual ~ByteChannel() = default;
  virtual bool send(std::vector<std::uint8_t> bytes) = 0;
  virtual bool closed() const = 0;
};

class WindowSystem;

class App {
public:
  virtual ~App() = default;

  StateRegistry& states() { return states_; }

  // Any thread: delivers the event with its payload to every window's page.
  virtual void emit(std::string_view event, const ojson& payload) = 0;
  // Any thread: delivers the event to the page of `window` alone (to every page where the shell
  // does not tell windows apart).
  virtual void emit_to(std::string_view window, std::string_view event, const ojson& payload) {
    (void)window;
    emit(event, payload);
  }
  // Any thread: runs `task` on the main thread, in order of posting.
  virtual void post_to_main(std::function<void()> task) = 0;
  // Any thread: runs `task` on the main thread and waits for it (directly when already there).
  // Never call while holding a lock the main thread may take.
  virtual void run_on_main_and_wait(std::function<void()> task) = 0;
  // Any thread: runs `task` on the worker pool of asynchronous commands.
  virtual void spawn(std::function<void()> task) = 0;
  // The channel the page of `window` created with the given id (see shell.ts `channel()`).
  virtual std::shared_ptr<ByteChannel> channel(std::string_view window, std::uint64_t id) = 0;
  // Any thread: the page of `window` is done with `channel`; it takes no more bytes and the
  // shell lets go of it.
  virtual void release_channel(std::string_view window,
                               const std::shared_ptr<ByteChannel>& channel) {
    (void)window;
    (void)channel;
  }
  // Any thread: the window is open, mapped and not minimized (true where the shell has no
  // windows).
  virtual bool shown(std::string_view window) const {
    (void)window;
    return true;
  }
  // Main thread: asks the main loop to end; the program then saves and exits.
  virtual void quit() = 0;
  // The windows; nullptr where the shell has none (most tests).
  virtual WindowSystem* window_system() { return nullptr; }

private:
  StateRegistry states_;
};

}  // namespace vd::shell
