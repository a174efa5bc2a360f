/*
 * Fills a WorkerPool with tasks and checks how many threads it keeps: more while tasks block, no
 * more than its maximum, and one again when idle. It also checks that a throwing task does not
 * stop later ones. Blocking tasks wait on a shared future, so the test decides when they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "shell/pool.h"

namespace vd::shell {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, SlowTasksDoNotStarveQuickOnes) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  {
    WorkerPool pool(2, 16);
    for (int i = 0; i < 6; ++i) pool.post([gate] { gate.wait(); });
    std::promise<void> quick;
    auto done = quick.get_future();
    pool.post([&] { quick.set_value(); });
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
    // Six workers are held at the gate and the quick task needs one more, so at least seven
    // threads must exist.
    EXPECT_GE(pool.threads(), 7u);
    // The gate must open before the pool leaves its scope, because the destructor finishes the
    // queue and the six tasks would otherwise wait forever.
    release.set_value();
  }
}

TEST(WorkerPool, StaysWithinItsLimitAndRunsEverything) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(1, 3);
    for (int i = 0; i < 50; ++i) pool.post([&] { ++ran; });
    EXPECT_LE(pool.threads(), 3u);
  }  // the destructor finishes the queue
  EXPECT_EQ(ran, 50);
}

TEST(WorkerPool, AThrowingTaskLeavesTheWorkerAlive) {
  std::promise<void> after;
  auto done = after.get_future();
  WorkerPool pool(1, 1);
  pool.post([] { throw std::runtime_error("boom"); });
  pool.post([&] { after.set_value(); });
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

TEST(WorkerPool, ExtraWorkersRetireWhenIdle) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  WorkerPool pool(1, 4, 20ms);
  for (int i = 0; i < 4; ++i) pool.post([gate] { gate.wait(); });
  release.set_value();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pool.threads() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pool.threads(), 1u);
}

}  // namespace
}  // namespace vd::shell
