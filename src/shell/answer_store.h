#pragma once
// Large command answers waiting for the page to fetch them. A JavaScript string made from a
// large text costs several copies of it in this process; fetched from the app's own scheme,
// the text is read straight from its buffer. Each answer is handed out once, under a ticket no
// page can guess, and dropped unfetched after a while (a page reloaded before fetching).

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vd::shell {

// Answers at least this long go through the store.
inline constexpr std::size_t LARGE_ANSWER_BYTES = 1 << 20;
// The path under APP_ORIGIN the page fetches a held answer from, followed by its ticket.
inline constexpr std::string_view ANSWER_PATH = "/answer/";

class AnswerStore {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds KEEP{60};

  // Keeps `text` and gives its ticket (32 hex digits); drops answers older than KEEP. Any
  // thread; takes the store's lock.
  std::string hold(std::string text, Clock::time_point now = Clock::now());
  // The answer of `ticket`, removed from the store; null when unknown, taken or dropped. Any
  // thread; takes the store's lock.
  std::unique_ptr<std::string> take(std::string_view ticket);
  std::size_t size() const;

private:
  struct Held {
    std::unique_ptr<std::string> text;
    Clock::time_point since;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Held, std::less<>> held_;
};

// The reply text that tells the bridge to fetch the answer held under `ticket`.
std::string fetch_reply_text(std::string_view ticket);

}  // namespace vd::shell
