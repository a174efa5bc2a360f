/*
 * Runs the sleep timer and the alarm from one polling loop. Commands only change the deadline in
 * Timers or the stored alarm setting; the next tick reads both, moves the engine's fade, and stops
 * or starts playback when a time is reached. The fade is an attenuation: 0 is full level and 1 is
 * silence. Deadlines and fade-in starts are steady-clock seconds, while the alarm is matched
 * against local time. State changes are announced by emitting the full timers state.
 */
#include "timers/timers.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "audio/engine.h"
#include "durav/play.h"
#include "settings/settings.h"

namespace vd {

namespace {

using namespace std::chrono_literals;

constexpr auto TICK = 250ms;
// How long the output stays silent after Stop is sent before the fade is lifted again.
constexpr auto STOP_SETTLE = 400ms;
// Length of both ramps, the one before sleep and the one after the alarm.
constexpr double FADE_SECONDS = 60.0;

double system_wall() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  double seconds = std::chrono::duration<double>(since).count();
  return seconds > 0 ? seconds : 0.0;
}

double system_steady() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

LocalTime system_local(double wall) {
  // Saturate into time_t before converting; NaN reads as 1970.
  constexpr double most = 253402300799.0;  // 9999-12-31 23:59:59 UTC
  // NaN is tested apart because clamp would pass it through, and converting NaN to time_t is
  // undefined.
  double clamped = std::isnan(wall) ? 0.0 : std::clamp(wall, 0.0, most);
  time_t t = static_cast<time_t>(clamped);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return {};
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

// a - b without overflow to infinity or NaN surprises: NaN stays NaN for the caller to refuse.
double saturating_sub(double a, double b) {
  double d = a - b;
  if (std::isinf(d))
    return d > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
  return d;
}

double saturating_add(double a, double b) {
  double s = a + b;
  if (std::isinf(s))
    return s > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
  return s;
}

// Null while there is no engine, no shared part or no output; set_fade then does nothing, so the
// timers keep running without audio.
std::atomic<float>* fade_control(shell::App& app) {
  auto engine = app.states().try_get<audio::Engine>();
  if (!engine || !engine->shared() || !engine->shared()->output) return nullptr;
  return &engine->shared()->output->fade;
}

void set_fade(shell::App& app, float value) {
  if (auto* fade = fade_control(app)) fade->store(value, std::memory_order_relaxed);
}

void send(shell::App& app, audio::EngineCommand command) {
  if (auto engine = app.states().try_get<audio::Engine>()) engine->send(std::move(command));
}

// Read afresh from Settings at each call, so Timers holds no copy that could go stale. Without
// Settings the result is a default alarm, which is off.
Alarm stored_alarm(shell::App& app) {
  auto settings = app.states().try_get<Settings>();
  if (!settings) return {};
  return alarm_from_setting(settings->get(timers_texts::ALARM_KEY));
}

void emit_state(shell::App& app) {
  auto timers = app.states().try_get<Timers>();
  if (!timers) return;
  try {
    app.emit(timers_texts::EVENT, timers->state(app));
  } catch (...) {
    // A failed emit is ignored.
  }
}

// Called from the tick once mark_fired has accepted the date. The fade goes to silence before
// playback is requested, so the sound starts from nothing and later ticks raise it.
void ring(Timers& timers, shell::App& app, const Alarm& alarm, double steady) {
  std::fputs(timers_texts::WAKING_UP, stderr);
  std::fputc('\n', stderr);
  set_fade(app, 1.0f);
  timers.set_wake_started(steady);
  // A running sleep timer would take over the fade and later stop the music, so the alarm cancels
  // it.
  timers.set_sleep_deadline(std::nullopt);
  if (alarm.station) {
    durav::play_station(app, *alarm.station);
  } else if (auto engine = app.states().try_get<audio::Engine>()) {
    // A queue that is already playing gets no second Play; it just drops to silence and fades in.
    if (engine->snapshot().status != audio::PlayState::playing) engine->send(audio::cmd::Play{});
  }
  if (!alarm.daily) {
    // A one-time alarm is saved switched off but keeps its time and station. With on false,
    // set_alarm doesn't check the time.
    Alarm off = alarm;
    off.on = false;
    off.daily = false;
    (void)set_alarm(app, off);
  }
  // Needed for daily alarms, which skip set_alarm and its emit, and for a one-time alarm whose
  // save failed.
  emit_state(app);
}

}  // namespace

TimersClock system_timers_clock() {
  TimersClock clock;
  clock.wall = system_wall;
  clock.steady = system_steady;
  clock.local = system_local;
  clock.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  return clock;
}

// Fills each empty member on its own, so a test can replace just one function and the callers can
// invoke any of the four without checking.
Timers::Timers(TimersClock clock) : clock_(std::move(clock)) {
  auto system = system_timers_clock();
  if (!clock_.wall) clock_.wall = system.wall;
  if (!clock_.steady) clock_.steady = system.steady;
  if (!clock_.local) clock_.local = system.local;
  if (!clock_.sleep) clock_.sleep = system.sleep;
}

ojson Timers::state(shell::App& app) const {
  ojson o = ojson::object();
  auto deadline = sleep().deadline;
  if (deadline) {
    double left = std::max(saturating_sub(*deadline, clock_.steady()), 0.0);
    // A NaN deadline survives the max above and is reported as null, the same as no timer.
    o["sleep_left"] = std::isfinite(left) ? ojson(left) : ojson(nullptr);
  } else {
    o["sleep_left"] = nullptr;
  }
  o["alarm"] = alarm_to_value(stored_alarm(app));
  return o;
}

bool Timers::idle() const { return !sleep().deadline && !wake_started(); }

Timers::Sleep Timers::sleep() const {
  std::lock_guard lock(sleep_lock_);
  return sleep_;
}

// The serial rises even when the same deadline is stored again or none was set, so a snapshot can
// tell that someone wrote in between.
void Timers::set_sleep_deadline(std::optional<double> deadline) {
  std::lock_guard lock(sleep_lock_);
  sleep_.deadline = deadline;
  ++sleep_.serial;
}

// If the tick read serial 5 and a command sets a new timer during the settling wait, the serial is
// 6 and clear_sleep_if(5) leaves the new deadline alone.
void Timers::clear_sleep_if(std::uint64_t serial) {
  std::lock_guard lock(sleep_lock_);
  if (sleep_.serial != serial) return;
  sleep_.deadline.reset();
  ++sleep_.serial;
}

std::optional<double> Timers::wake_started() const {
  std::lock_guard lock(wake_lock_);
  return wake_started_;
}

void Timers::set_wake_started(std::optional<double> start) {
  std::lock_guard lock(wake_lock_);
  wake_started_ = start;
}

// Compare and store happen under one lock, so of two callers with the same date just one gets
// true.
bool Timers::mark_fired(const std::string& date) {
  std::lock_guard lock(fired_lock_);
  if (last_fired_ == date) return false;
  last_fired_ = date;
  return true;
}

// The sleep step comes first and its snapshot is used again in the fade-in step: while a deadline
// was set, the sleep ramp owns the fade. No Timers lock is held across engine calls, waits or
// emits.
void timers_tick(Timers& timers, shell::App& app) {
  const auto& clock = timers.clock();

  // 1. Sleep timer: silent at the deadline, the level following the seconds left before it.
  auto sleep = timers.sleep();
  if (sleep.deadline) {
    double left = saturating_sub(*sleep.deadline, clock.steady());
    // With 90 seconds left the level is 1 and the fade 0; with 30 left both are 0.5. NaN counts as
    // level 0.
    double level = std::isnan(left) ? 0.0 : std::clamp(left / FADE_SECONDS, 0.0, 1.0);
    set_fade(app, static_cast<float>(1.0 - level));
    // Negated so that a NaN remainder also ends the timer instead of leaving it running forever.
    if (!(left > 0)) {
      send(app, audio::cmd::Stop{});
      clock.sleep(STOP_SETTLE);
      // Lifted after the stop has had time to settle; otherwise the last of the sound could jump
      // to full level, and without it the next playback would start silent.
      set_fade(app, 0.0f);
      // A timer set while we waited is a new one and stays.
      timers.clear_sleep_if(sleep.serial);
      emit_state(app);
    }
  }

  // 2. Fade-in after the alarm: the level rises as the square of the elapsed part of a minute.
  if (auto start = timers.wake_started()) {
    double elapsed = saturating_sub(clock.steady(), *start);
    // An unreadable elapsed time counts as a finished fade-in, so the output isn't stuck at
    // silence.
    if (std::isnan(elapsed)) elapsed = FADE_SECONDS;
    if (!sleep.deadline) {
      double t = std::clamp(elapsed / FADE_SECONDS, 0.0, 1.0);
      // After 30 seconds t is 0.5, its square 0.25 and the fade 0.75.
      set_fade(app, static_cast<float>(1.0 - std::min(t * t, 1.0)));
    }
    // Cleared even while a sleep deadline holds the fade, so the fade-in ends on time either way.
    if (elapsed >= FADE_SECONDS) timers.set_wake_started(std::nullopt);
  }

  // 3. Alarm: once per local date, during its minute.
  Alarm alarm = stored_alarm(app);
  if (!alarm.on) return;
  auto at = parse_alarm_time(alarm);
  if (!at) return;
  LocalTime local = clock.local(clock.wall());
  // Negative fields are refused before the casts, which would turn them into huge unsigned
  // numbers.
  if (local.hour < 0 || local.minute < 0 || static_cast<unsigned>(local.hour) != at->first ||
      static_cast<unsigned>(local.minute) != at->second)
    return;
  // At 250 ms about 240 ticks fall in the matching minute; the first one stores the date and the
  // rest stop here.
  if (!timers.mark_fired(local_date_text(local))) return;
  ring(timers, app, alarm, clock.steady());
}

void set_sleep(shell::App& app, std::optional<double> minutes) {
  auto timers = app.states().try_get<Timers>();
  if (!timers) return;
  if (minutes) {
    double seconds = *minutes * 60.0;
    // The range isn't checked here; the sleep_set command does that. 30 minutes becomes now plus
    // 1800 seconds, and 0 minutes expires at the next tick.
    timers->set_sleep_deadline(saturating_add(timers->clock().steady(), seconds));
  } else {
    timers->set_sleep_deadline(std::nullopt);
    set_fade(app, 0.0f);
  }
  emit_state(app);
}

Status set_alarm(shell::App& app, const Alarm& alarm) {
  // The time is checked just for an alarm that is on, so one that is off can be saved with an
  // empty time.
  if (alarm.on && !parse_alarm_time(alarm)) return fail(timers_texts::SET_A_TIME);
  auto settings = app.states().try_get<Settings>();
  if (!settings) return fail(settings_texts::NO_FOLDER);
  // Going through text turns the ordered JSON value into the plain json type that the settings
  // take.
  json value = json::parse(alarm_to_value(alarm).dump());
  if (auto stored = settings->set(timers_texts::ALARM_KEY, std::move(value)); !stored)
    return stored;
  emit_state(app);
  return {};
}

void timers_thread(shell::App& app, const std::atomic<bool>& stop) {
  // Until Timers is registered the loop waits on the system clock; afterwards it waits on the
  // clock Timers carries, so a fake clock also controls the pace.
  auto sleeper = system_timers_clock().sleep;
  while (!stop.load(std::memory_order_relaxed)) {
    auto timers = app.states().try_get<Timers>();
    if (timers) {
      timers_tick(*timers, app);
      sleeper = timers->clock().sleep;
    }
    sleeper(TICK);
  }
}

void spawn_timers_thread(shell::App& app) {
  // Static because the detached thread keeps a reference to it after this function returns. The
  // app is captured by reference too and must outlive the thread.
  static std::atomic<bool> never{false};
  std::thread([&app] {
    audio::name_this_thread("vd-timers");
    timers_thread(app, never);
  }).detach();
}

}  // namespace vd
