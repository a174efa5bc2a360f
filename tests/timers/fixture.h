/*
 * Lets a test move time by hand and look at the results of each step. FakeClock supplies the
 * functions that Timers uses for time, zone and waiting, and TimersFixture connects it with
 * settings and an engine whose commands pile up in a channel. A test sets the clock, calls tick()
 * and then reads the fade, the commands and the events. The clock's times, zone, hook and list of
 * waits share one mutex, so a timer thread can run beside the test.
 */
#pragma once
// A hand-driven clock and time zone, an engine without a thread and a settings file in a
// temporary folder, all registered with a fake shell.

#include <time.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "settings/settings.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "timers/timers.h"

namespace vd::test {

class FakeClock {
public:
  // 2025-03-07 00:00:00 UTC.
  static constexpr double MARCH_7 = 1741305600.0;

  // The functions hold a pointer to this object, so it must outlive whatever uses them.
  TimersClock clock() {
    TimersClock c;
    c.wall = [this] {
      std::lock_guard lock(mutex_);
      return wall_;
    };
    c.steady = [this] {
      std::lock_guard lock(mutex_);
      return steady_;
    };
    c.local = [this](double wall) {
      int offset;
      {
        std::lock_guard lock(mutex_);
        offset = zone_offset_;
      }
      // Adding the offset and then converting as UTC gives local time without using the machine's
      // own zone.
      time_t t = static_cast<time_t>(wall) + offset;
      struct tm tm {};
      gmtime_r(&t, &tm);
      return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
    };
    c.sleep = [this](std::chrono::milliseconds wait) {
      std::function<void()> hook;
      {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(wait);
        // The hook is copied out and called without the lock, because it may call back into this
        // clock and the mutex is not recursive.
        hook = during_sleep_;
      }
      if (hook) hook();
      // The short real pause keeps a thread that loops on this function from spinning.
      if (real_sleep_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Time moves on only after the hook, which therefore still sees the moment at which the wait
      // began.
      advance(std::chrono::duration<double>(wait).count());
    };
    return c;
  }

  // Both clocks move on together.
  void advance(double seconds) {
    std::lock_guard lock(mutex_);
    wall_ += seconds;
    steady_ += seconds;
  }
  // Only the wall clock moves: the system clock was set.
  void jump_wall(double seconds) {
    std::lock_guard lock(mutex_);
    wall_ += seconds;
  }
  void set_wall(double wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
  }
  void set_zone(int offset_seconds) {
    std::lock_guard lock(mutex_);
    zone_offset_ = offset_seconds;
  }
  void on_sleep(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    during_sleep_ = std::move(hook);
  }
  // To be called before a second thread uses the clock, as the mutex does not cover this flag.
  void use_real_sleep() { real_sleep_ = true; }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

private:
  std::mutex mutex_;
  double wall_ = MARCH_7;
  // Has no relation to wall_, so a deadline measured on the wrong clock is far off.
  double steady_ = 5000.0;
  int zone_offset_ = 0;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::function<void()> during_sleep_;
  bool real_sleep_ = false;
};

// Members are destroyed in reverse order, so the timers and the app go before the clock they call,
// and the folder goes last.
struct TimersFixture {
  TempDir dir;
  FakeClock fake;
  FakeApp app;
  std::shared_ptr<audio::CommandChannel> channel = std::make_shared<audio::CommandChannel>();
  std::shared_ptr<audio::EngineShared> shared = std::make_shared<audio::EngineShared>();
  std::shared_ptr<Timers> timers;
  std::shared_ptr<Settings> settings;

  TimersFixture() {
    settings = Settings::load(dir / "settings.json");
    app.states().manage(settings);
    app.states().manage(std::make_shared<audio::Engine>(audio::EngineSender(channel), shared));
    timers = std::make_shared<Timers>(fake.clock());
    app.states().manage(timers);
  }

  void tick() { timers_tick(*timers, app); }
  // The part of the level taken away: 0 plays in full, 1 is silent.
  float fade() const { return shared->output->fade.load(); }
  void set_fade(float value) { shared->output->fade.store(value); }
  void set_status(audio::PlayState status) {
    std::lock_guard lock(shared->state_lock);
    shared->state.status = status;
  }
  // Every command sent so far, in order.
  std::vector<audio::EngineCommand> sent() {
    // Receiving empties the channel, so a second call returns only commands sent since the first.
    std::vector<audio::EngineCommand> out;
    while (auto c = channel->try_receive()) out.push_back(std::move(*c));
    return out;
  }
  std::size_t events_named(const std::string& name) {
    std::size_t n = 0;
    for (const auto& [event, payload] : app.events()) n += event == name;
    return n;
  }
  // Needs at least one event to have been sent.
  ojson last_event() { return app.events().back().second; }
  // A failed ASSERT leaves only this function; the test itself goes on.
  void store_alarm(const Alarm& alarm) { ASSERT_TRUE(set_alarm(app, alarm)); }
  // Local wall time `hour`:`minute`:`second` on the fake day, in the current zone (UTC+offset).
  void set_local(int day, int hour, int minute, int second, int offset = 0) {
    // Day 0, 06:45:00 with an offset of 7200 gives 24300 - 7200 = 17100 s after midnight, or 04:45
    // UTC. The steady clock stays where it is.
    fake.set_zone(offset);
    fake.set_wall(FakeClock::MARCH_7 + (day * 24 + hour) * 3600.0 + minute * 60.0 + second -
                  offset);
  }
};

// Counts the commands that hold a T; other kinds are skipped.
template <class T>
std::size_t count_of(const std::vector<audio::EngineCommand>& commands) {
  std::size_t n = 0;
  for (const auto& c : commands) n += std::holds_alternative<T>(c);
  return n;
}

}  // namespace vd::test
