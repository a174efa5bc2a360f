/*
 * Checks the sleep timer from setting it to the moment it has stopped playback. In its last 60 s
 * the fade is 1 - left/60; at the deadline a tick silences the output, sends Stop, waits 400 ms
 * and lifts the fade. The tests look inside that wait with a hook on the fake clock's sleep. Most
 * call tick() themselves, while the last one runs the real thread loop against fake time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "commands/dispatch.h"
#include "timers/commands.h"
#include "timers/fixture.h"

namespace vd {
namespace {

using namespace std::chrono_literals;
using test::count_of;
using test::TimersFixture;

// Builds a command table for each call and runs the named handler, so argument checks and error
// texts are covered as well.
commands::Reply call(TimersFixture& f, const std::string& name, json args) {
  commands::Table table;
  add_timers_commands(table);
  commands::Call c;
  c.name = name;
  c.args = std::move(args);
  c.app = &f.app;
  return commands::run_handler(table.find(name)->handler, c);
}

// Returns -1 when no timer is set, which a running timer's 0 or more cannot be confused with.
double sleep_left(TimersFixture& f) {
  auto state = f.timers->state(f.app);
  return state["sleep_left"].is_null() ? -1.0 : state["sleep_left"].get<double>();
}

TEST(SleepTimer, FadesOverTheLastMinuteThenStopsAndLiftsTheFadeAfter400ms) {
  TimersFixture f;
  set_sleep(f.app, 2.0);
  EXPECT_EQ(f.last_event()["sleep_left"], 120.0);
  f.tick();
  EXPECT_EQ(f.fade(), 0.0f);  // more than a minute left: full level

  f.fake.advance(90);  // 30 s left: half the level
  f.tick();
  EXPECT_FLOAT_EQ(f.fade(), 0.5f);
  EXPECT_NEAR(sleep_left(f), 30.0, 1e-9);
  f.fake.advance(15);
  f.tick();
  EXPECT_FLOAT_EQ(f.fade(), 0.75f);
  EXPECT_TRUE(f.sent().empty());

  // At the deadline: silent, Stop sent, the fade stays while the output drains.
  float during = -1;
  // The hook runs inside the tick, between sending Stop and lifting the fade. Once tick() returns,
  // that state is gone, so it is recorded here.
  std::size_t stops_before_lift = 0;
  f.fake.on_sleep([&] {
    during = f.fade();
    stops_before_lift = count_of<audio::cmd::Stop>(f.sent());
  });
  auto events = f.events_named("timers");
  f.fake.advance(15);
  f.tick();
  EXPECT_EQ(during, 1.0f);
  EXPECT_EQ(stops_before_lift, 1u);
  // Exactly one wait, so the ticks before the deadline did not sleep.
  EXPECT_EQ(f.fake.sleeps(), std::vector<std::chrono::milliseconds>{400ms});
  EXPECT_EQ(f.fade(), 0.0f);
  EXPECT_TRUE(f.timers->idle());
  EXPECT_EQ(f.events_named("timers"), events + 1);
  EXPECT_TRUE(f.last_event()["sleep_left"].is_null());

  f.tick();  // idle again: nothing more
  EXPECT_TRUE(f.sent().empty());
  EXPECT_EQ(f.fake.sleeps().size(), 1u);
}

TEST(SleepTimer, ZeroMinutesSilencesAndStopsAtTheNextTick) {
  TimersFixture f;
  // Zero is a timer that is already due, not a way to switch it off; null or a missing value does
  // that.
  EXPECT_EQ(call(f, "sleep_set", {{"minutes", 0}}).kind, commands::Reply::Kind::Value);
  float during = -1;
  f.fake.on_sleep([&] { during = f.fade(); });
  f.tick();
  EXPECT_EQ(during, 1.0f);
  EXPECT_EQ(count_of<audio::cmd::Stop>(f.sent()), 1u);
  EXPECT_EQ(f.fade(), 0.0f);
  EXPECT_TRUE(f.timers->idle());
}

TEST(SleepTimer, ATimerSetDuringThe400msIsKept) {
  TimersFixture f;
  set_sleep(f.app, 0.0);
  // Sets a new timer while the tick is still finishing the old one. The tick must not clear the
  // new deadline when it wakes.
  f.fake.on_sleep([&] { set_sleep(f.app, 5.0); });
  f.tick();
  EXPECT_EQ(count_of<audio::cmd::Stop>(f.sent()), 1u);
  EXPECT_EQ(f.fade(), 0.0f);
  // The new timer runs from when it was set (before the 400 ms ended).
  EXPECT_NEAR(sleep_left(f), 300.0 - 0.4, 1e-6);
  f.fake.on_sleep({});
  f.tick();
  EXPECT_TRUE(f.sent().empty());

  // Switched off during the wait: off it stays, with the fade lifted.
  TimersFixture g;
  set_sleep(g.app, 0.0);
  g.fake.on_sleep([&] { set_sleep(g.app, std::nullopt); });
  g.tick();
  EXPECT_TRUE(g.timers->idle());
  EXPECT_EQ(g.fade(), 0.0f);
}

TEST(SleepTimer, OffLiftsTheFadeAtOnceAndNewMinutesMoveTheDeadline) {
  TimersFixture f;
  set_sleep(f.app, 0.5);
  f.tick();
  EXPECT_FLOAT_EQ(f.fade(), 0.5f);
  // The old timer had already faded to half. With 600 s left, the next tick must bring back the
  // full level.
  set_sleep(f.app, 10.0);
  EXPECT_NEAR(sleep_left(f), 600.0, 1e-9);
  f.tick();
  EXPECT_EQ(f.fade(), 0.0f);
  set_sleep(f.app, 0.5);
  f.tick();
  // An empty object has no minutes, which switches the timer off. The fade is lifted by the
  // command itself, as no tick follows before the check.
  EXPECT_EQ(call(f, "sleep_set", json::object()).kind, commands::Reply::Kind::Value);
  EXPECT_EQ(f.fade(), 0.0f);
  EXPECT_TRUE(f.timers->idle());
  EXPECT_TRUE(f.last_event()["sleep_left"].is_null());
}

TEST(SleepTimer, MinutesOutsideADayAreRefused) {
  struct Case {
    json minutes;
    bool accepted;
  };
  // Both ends of the range count: 0 and 1440 pass, while -0.001 and 1440.5 are just outside. Null
  // means off.
  const Case cases[] = {{0, true},       {1440, true},    {0.25, true},
                        {nullptr, true}, {1440.5, false}, {-1, false},
                        {-0.001, false}, {1e300, false},  {-1e300, false}};
  for (const auto& c : cases) {
    // A new fixture for each case, so the checks for no timer and no event concern this call
    // alone.
    TimersFixture f;
    auto reply = call(f, "sleep_set", {{"minutes", c.minutes}});
    if (c.accepted) {
      EXPECT_EQ(reply.kind, commands::Reply::Kind::Value) << c.minutes << ": " << reply.error;
    } else {
      EXPECT_EQ(reply.error, timers_texts::PICK_A_TIME) << c.minutes;
      EXPECT_TRUE(f.timers->idle());
      EXPECT_EQ(f.events_named("timers"), 0u);
    }
  }
  TimersFixture f;
  // A value of the wrong type gets the argument error, not the text for a number out of range.
  EXPECT_EQ(call(f, "sleep_set", {{"minutes", "5"}}).error,
            "invalid args `minutes` for command `sleep_set`: invalid type: string \"5\", "
            "expected a number");
}

TEST(SleepTimer, SettingTheSystemClockNeitherCutsNorStretchesIt) {
  TimersFixture f;
  set_sleep(f.app, 10.0);
  // The deadline is kept on the steady clock, so a jump of the wall clock leaves all 600 s in
  // place.
  f.fake.jump_wall(3 * 3600.0);  // forward
  f.tick();
  EXPECT_NEAR(sleep_left(f), 600.0, 1e-9);
  EXPECT_EQ(f.fade(), 0.0f);
  EXPECT_TRUE(f.sent().empty());
  f.fake.jump_wall(-30 * 3600.0);  // back, before the timer was set
  // The steady clock has now run 570 of the 600 s, so 30 s are left and the fade is at half.
  f.fake.advance(570);
  f.tick();
  EXPECT_NEAR(sleep_left(f), 30.0, 1e-9);
  EXPECT_FLOAT_EQ(f.fade(), 0.5f);
  f.fake.advance(30);
  f.tick();
  EXPECT_EQ(count_of<audio::cmd::Stop>(f.sent()), 1u);
}

TEST(SleepTimer, HugeDeadlinesSaturate) {
  TimersFixture f;
  // Calls set_sleep directly, because the command refuses more than a day; the function itself
  // takes any size and must still report a number.
  set_sleep(f.app, std::numeric_limits<double>::max());
  auto left = f.timers->state(f.app)["sleep_left"];
  ASSERT_TRUE(left.is_number());
  EXPECT_GT(left.get<double>(), 1e300);
  f.tick();
  EXPECT_EQ(f.fade(), 0.0f);
  EXPECT_TRUE(f.sent().empty());
}

TEST(TimersState, IsNoTimerAndTheDefaultAlarmAtStart) {
  TimersFixture f;
  auto reply = call(f, "timers_state", json::object());
  // Compares the text, so the order of the keys is fixed too.
  EXPECT_EQ(reply.value.dump(),
            R"({"sleep_left":null,"alarm":{"on":false,"time":"","daily":false,"station":null}})");
  // A saved value that does not read as an alarm gives the default alarm, not an error.
  ASSERT_TRUE(f.settings->set("alarm", "not an alarm"));
  EXPECT_EQ(call(f, "timers_state", json::object()).value, reply.value);
}

TEST(TimersThread, TicksUntilStoppedAndEndsASleepTimer) {
  TimersFixture f;
  // Set before the thread starts, since the flag has no lock.
  f.fake.use_real_sleep();
  std::atomic<bool> stop{false};
  std::thread thread([&] { timers_thread(f.app, stop); });
  // Each wait of the loop moves fake time by 250 ms, so 3 s take twelve waits and little real
  // time.
  set_sleep(f.app, 0.05);  // 3 s of fake time: twelve ticks
  // A limit in real time, so a timer that never ends fails the test instead of hanging it.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  std::size_t stops = 0;
  while (stops == 0 && std::chrono::steady_clock::now() < deadline) {
    // Each call empties the channel, so the counts are added up.
    stops += count_of<audio::cmd::Stop>(f.sent());
    std::this_thread::sleep_for(1ms);
  }
  // Stop is sent before the 400 ms wait, so seeing it does not mean that the timer has finished.
  while (!f.timers->idle() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  stop = true;
  // The thread uses the fixture and `stop` by reference and must have ended before either goes
  // away.
  thread.join();
  EXPECT_EQ(stops, 1u);
  EXPECT_TRUE(f.timers->idle());
  EXPECT_EQ(f.fade(), 0.0f);
  auto sleeps = f.fake.sleeps();
  // At least twelve, as the loop may also tick before the timer is set and after it ends; the 400
  // ms wait must occur just once.
  EXPECT_GE(std::count(sleeps.begin(), sleeps.end(), 250ms), 12);
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 400ms), 1);
}

}  // namespace
}  // namespace vd
