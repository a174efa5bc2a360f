/*
 * Parks large texts in a map under random hex tickets until they are taken once. hold clears out
 * expired entries, then stores the text; fetch_reply_text wraps the ticket in a URL for the page,
 * and take hands over ownership of the text.
 */
#include "shell/answer_store.h"

#include <random>

#include "shell/scheme.h"

namespace vd::shell {
namespace {

std::string new_ticket() {
  static constexpr char HEX[] = "0123456789abcdef";
  std::random_device random;  // the kernel's generator
  std::string out;
  for (int i = 0; i < 4; ++i) {
    auto word = static_cast<std::uint32_t>(random());
    // Takes the lowest four bits first: a word of 0x12 adds "21000000".
    for (int k = 0; k < 8; ++k, word >>= 4) out += HEX[word & 15];
  }
  return out;
}

}  // namespace

std::string AnswerStore::hold(std::string text, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto it = held_.begin(); it != held_.end();) {
    // Age is checked here alone, so an expired answer can still be taken until the next hold.
    it = now - it->second.since > KEEP ? held_.erase(it) : std::next(it);
  }
  std::string ticket;
  do {
    ticket = new_ticket();
  } while (held_.count(ticket));
  held_.emplace(ticket, Held{std::make_unique<std::string>(std::move(text)), now});
  return ticket;
}

std::unique_ptr<std::string> AnswerStore::take(std::string_view ticket) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(ticket);
  if (it == held_.end()) return nullptr;
  auto text = std::move(it->second.text);
  held_.erase(it);
  return text;
}

std::size_t AnswerStore::size() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

std::string fetch_reply_text(std::string_view ticket) {
  return "{\"fetch\":\"" + std::string(APP_ORIGIN) + std::string(ANSWER_PATH) +
         std::string(ticket) + "\"}";
}

}  // namespace vd::shell
