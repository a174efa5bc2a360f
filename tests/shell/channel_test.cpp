#include <gtest/gtest.h>

#include <deque>

#include "shell/channel.h"

namespace vd::shell {
namespace {

// A page that takes messages only when the test says so.
struct Page {
  std::vector<std::weak_ptr<PageChannel>> flushes;
  std::vector<std::vector<std::uint8_t>> got;
  std::deque<std::function<void()>> pending;

  std::shared_ptr<PageChannel> make(std::size_t capacity, std::size_t in_flight) {
    return std::make_shared<PageChannel>(
        1, [this](std::weak_ptr<PageChannel> c) { flushes.push_back(c); },
        [this](std::vector<std::uint8_t> b, std::function<void()> done) {
          got.push_back(std::move(b));
          pending.push_back(std::move(done));
        },
        capacity, in_flight);
  }
  void run_flushes() {
    auto f = std::exchange(flushes, {});
    for (auto& w : f)
      if (auto c = w.lock()) c->flush();
  }
  void take_one() {
    auto done = std::move(pending.front());
    pending.pop_front();
    done();
  }
};

std::vector<std::uint8_t> msg(std::uint8_t b) { return {b}; }

TEST(PageChannel, DropsTheOldestWhenThePageFallsBehind) {
  Page page;
  auto ch = page.make(3, 1);
  for (std::uint8_t i = 0; i < 6; ++i) EXPECT_TRUE(ch->send(msg(i)));
  EXPECT_EQ(page.flushes.size(), 1u);  // one flush asked for the burst
  page.run_flushes();
  // 0, 1, 2 were dropped; 3 is in flight; 4 and 5 wait for the page.
  ASSERT_EQ(page.got.size(), 1u);
  EXPECT_EQ(page.got[0], msg(3));
  EXPECT_EQ(ch->dropped(), 3u);
  page.take_one();
  page.take_one();
  EXPECT_EQ(page.got, (std::vector<std::vector<std::uint8_t>>{msg(3), msg(4), msg(5)}));
  EXPECT_EQ(page.pending.size(), 1u);
}

TEST(PageChannel, KeepsOrderAndBoundsMessagesInFlight) {
  Page page;
  auto ch = page.make(32, 2);
  for (std::uint8_t i = 0; i < 5; ++i) ch->send(msg(i));
  page.run_flushes();
  EXPECT_EQ(page.got.size(), 2u);
  while (!page.pending.empty()) page.take_one();
  ASSERT_EQ(page.got.size(), 5u);
  for (std::uint8_t i = 0; i < 5; ++i) EXPECT_EQ(page.got[i], msg(i));
}

TEST(PageChannel, ClosedChannelRefusesAndLateAnswersAreHarmless) {
  Page page;
  auto ch = page.make(4, 1);
  ch->send(msg(1));
  page.run_flushes();
  ch->close();
  EXPECT_TRUE(ch->closed());
  EXPECT_FALSE(ch->send(msg(2)));
  ch.reset();
  page.take_one();  // the page answers after the channel is gone
  page.run_flushes();
  EXPECT_EQ(page.got.size(), 1u);
}

TEST(PageChannel, HiddenWindowGetsNothingUntilShown) {
  Page page;
  auto ch = page.make(8, 1);
  ch->send(msg(1));
  ch->send(msg(2));
  page.run_flushes();  // 1 in flight, 2 queued
  ch->set_hidden(true);
  EXPECT_TRUE(ch->send(msg(3)));  // still open: the subscription stays
  EXPECT_FALSE(ch->closed());
  page.take_one();
  page.run_flushes();
  EXPECT_EQ(page.got, (std::vector<std::vector<std::uint8_t>>{msg(1)}));
  EXPECT_TRUE(page.flushes.empty());  // nothing asks the main thread for work
  ch->set_hidden(false);
  ch->send(msg(4));
  page.run_flushes();
  EXPECT_EQ(page.got, (std::vector<std::vector<std::uint8_t>>{msg(1), msg(4)}));
  EXPECT_EQ(ch->dropped(), 0u);  // the page did not fall behind
}

}  // namespace
}  // namespace vd::shell
