/*
 * Checks that a held answer comes back once, for its exact ticket, and that holding a new answer
 * drops those older than KEEP.
 */
#include "shell/answer_store.h"

#include <gtest/gtest.h>

#include <set>

namespace vd::shell {
namespace {

TEST(AnswerStore, EachAnswerIsTakenOnceByItsTicket) {
  AnswerStore store;
  std::set<std::string> tickets;
  for (int i = 0; i < 50; ++i) {
    auto ticket = store.hold("answer " + std::to_string(i));
    EXPECT_EQ(ticket.size(), 32u);
    EXPECT_EQ(ticket.find_first_not_of("0123456789abcdef"), std::string::npos) << ticket;
    tickets.insert(ticket);
  }
  EXPECT_EQ(tickets.size(), 50u);
  auto ticket = store.hold("mine");
  EXPECT_EQ(store.take(ticket.substr(1)), nullptr);
  // A shortened or empty ticket takes nothing and leaves the answer in place for the right ticket.
  EXPECT_EQ(store.take(""), nullptr);
  auto text = store.take(ticket);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, "mine");
  EXPECT_EQ(store.take(ticket), nullptr);
  EXPECT_EQ(store.size(), 50u);
  EXPECT_EQ(fetch_reply_text("ab12"), R"({"fetch":"dorv://localhost/answer/ab12"})");
}

TEST(AnswerStore, UnfetchedAnswersAreDroppedWhenOld) {
  AnswerStore store;
  auto start = AnswerStore::Clock::now();
  auto old = store.hold("old", start);
  auto kept = store.hold("kept", start + AnswerStore::KEEP);
  // The times passed in stand for waiting: at this hold "old" is KEEP plus 1 s old and goes,
  // "kept" is 1 s old and stays.
  store.hold("new", start + AnswerStore::KEEP + std::chrono::seconds(1));
  EXPECT_EQ(store.take(old), nullptr);
  ASSERT_NE(store.take(kept), nullptr);
  EXPECT_EQ(store.size(), 1u);
}

}  // namespace
}  // namespace vd::shell
