#pragma once
// Sleep timer and alarm. The sleep timer fades the output out over its last minute and then
// stops playback; the alarm (the settings key "alarm") starts the queue or a station at a time of
// local day and fades in over a minute. Both act on the output only through the fade control
// and engine commands. A background thread ticks every 250 ms.
//
// The sleep countdown and the fade-in run on a steady clock, so setting the system clock
// neither cuts nor stretches them; the alarm compares local wall time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "durav/station.h"
#include "shell/app.h"
#include "util/json.h"
#include "util/result.h"

namespace vd {

namespace timers_texts {
inline constexpr const char* EVENT = "timers";
inline constexpr const char* ALARM_KEY = "alarm";
inline constexpr const char* PICK_A_TIME = "Pick a time up to a day.";
inline constexpr const char* SET_A_TIME = "Set a time like 07:30 for the alarm.";
inline constexpr const char* WAKING_UP = "alarm: waking up";
}  // namespace timers_texts

struct Alarm {
  bool on = false;
  std::string time;  // "HH:MM" as typed
  bool daily = false;
  std::optional<durav::Station> station;  // none plays the queue

  bool operator==(const Alarm&) const = default;
};

// {"on", "time", "daily", "station"} in that order.
ojson alarm_to_value(const Alarm& alarm);
// The object form (absent keys take their defaults, unknown keys are ignored) or the array form
// [on, time, daily, station] (missing trailing elements take their defaults, more than four are
// refused); anything else fails with the decoder's "invalid type" message.
Result<Alarm> alarm_from_value(const json& value);
// For the command decoder: throws json::type_error with the reader's message.
void from_json(const json& value, Alarm& alarm);
// The stored setting, or the default alarm when it is absent or unreadable.
Alarm alarm_from_setting(const json& stored);

// (hour, minute) of the alarm's time: "07:30", "7:5" and " 7 : 30 " read; "24:00", "07:60",
// "-1:00" and "07:30:00" do not.
std::optional<std::pair<unsigned, unsigned>> parse_alarm_time(const Alarm& alarm);

struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
};
// "2025-03-07".
std::string local_date_text(const LocalTime& local);

// Where the timers read time and wait; tests swap in fakes. Empty members take the system's.
struct TimersClock {
  // Seconds since 1970-01-01 UTC; 0 before 1970.
  std::function<double()> wall;
  // Seconds on a clock that never jumps.
  std::function<double()> steady;
  // The local date and time of a wall-clock reading (the time zone).
  std::function<LocalTime(double wall)> local;
  // Blocks the calling thread (the 400 ms at the end of the sleep timer, the 250 ms tick).
  std::function<void(std::chrono::milliseconds)> sleep;
};
TimersClock system_timers_clock();

// The registered state: three parts, each behind its own lock, never two held at once.
class Timers {
public:
  explicit Timers(TimersClock clock = {});

  // {"sleep_left": seconds or null, "alarm": the stored Alarm or the default}.
  ojson state(shell::App& app) const;
  // No sleep timer and no fade-in running.
  bool idle() const;
  const TimersClock& clock() const { return clock_; }

  // The parts, for the tick and the commands.
  struct Sleep {
    std::optional<double> deadline;  // steady seconds
    std::uint64_t serial = 0;        // raised by every change of the deadline
  };
  Sleep sleep() const;
  void set_sleep_deadline(std::optional<double> deadline);
  // Clears the deadline only when nobody changed it since `serial` was read.
  void clear_sleep_if(std::uint64_t serial);
  std::optional<double> wake_started() const;
  void set_wake_started(std::optional<double> start);
  // Stores `date` and answers true, unless it is stored already.
  bool mark_fired(const std::string& date);

private:
  TimersClock clock_;
  mutable std::mutex sleep_lock_;
  Sleep sleep_;
  mutable std::mutex wake_lock_;
  std::optional<double> wake_started_;
  mutable std::mutex fired_lock_;
  std::string last_fired_;
};

// One check of both timers; the timers thread calls it every 250 ms.
void timers_tick(Timers& timers, shell::App& app);
// With minutes: the timer ends that many minutes from now. Without: no timer, fade lifted at
// once. Emits "timers" either way.
void set_sleep(shell::App& app, std::optional<double> minutes);
// Refuses an armed alarm whose time does not read; saves the setting and emits "timers".
Status set_alarm(shell::App& app, const Alarm& alarm);

// Looks up Timers and ticks every 250 ms until `stop` is raised (the program never raises it).
void timers_thread(shell::App& app, const std::atomic<bool>& stop);
// Starts the detached timers thread; after Timers is registered.
void spawn_timers_thread(shell::App& app);

}  // namespace vd
