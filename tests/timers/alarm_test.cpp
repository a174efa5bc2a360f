/*
 * Drives the alarm through the fixture's fake clock and checks what a tick does: the commands sent
 * to the engine, the fade, the "timers" events and the saved setting. A ring is recognised by its
 * line on stderr, so the tests capture that stream around the ticks. The later tests cover reading
 * the time and the alarm value, then the alarm_set command with its error texts. A fade of 1 means
 * silence and 0 full level.
 */
#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "timers/commands.h"
#include "timers/fixture.h"

namespace vd {
namespace {

using test::count_of;
using test::TimersFixture;

constexpr int ZONE = 2 * 3600;  // the listener's local time is UTC+2

// The alarm is switched on; tests that need it off clear `on` themselves.
Alarm alarm_at(std::string time, bool daily, std::optional<durav::Station> station = {}) {
  return Alarm{true, std::move(time), daily, std::move(station)};
}

durav::Station radio() {
  durav::Station s;
  s.stationuuid = "manual-1";
  s.name = "Morning Radio";
  s.url = "http://127.0.0.1:9/morning";
  return s;
}

// Ticks through the whole local minute hour:minute of `day`, four times a second.
std::size_t rings_during_minute(TimersFixture& f, int day, int hour, int minute) {
  // gtest allows one stderr capture at a time, so callers must not have one open. The 240 ticks
  // fall on seconds 0 to 59, four on each, because quarter / 4 drops the fraction. Only the wall
  // clock is set, and it is left at second 59.
  testing::internal::CaptureStderr();
  for (int quarter = 0; quarter < 240; ++quarter) {
    f.set_local(day, hour, minute, quarter / 4, ZONE);
    f.tick();
  }
  std::string err = testing::internal::GetCapturedStderr();
  std::size_t rings = 0;
  for (auto at = err.find("alarm: waking up\n"); at != std::string::npos;
       at = err.find("alarm: waking up\n", at + 1))
    ++rings;
  return rings;
}

TEST(Alarm, ADailyAlarmRingsAtItsLocalMinuteOnceEachDay) {
  TimersFixture f;
  f.store_alarm(alarm_at("06:45", true));
  EXPECT_EQ(rings_during_minute(f, 0, 6, 44), 0u);
  EXPECT_TRUE(f.sent().empty());
  // 06:45 UTC is 08:45 local: no ring, the minute is local.
  f.fake.set_zone(ZONE);
  // The zone is set by hand because set_local would subtract it and land on 06:45 local.
  f.fake.set_wall(test::FakeClock::MARCH_7 + 6 * 3600 + 45 * 60);
  f.tick();
  EXPECT_TRUE(f.sent().empty());

  // Counted before the ring, since storing the alarm may already have sent events.
  auto events = f.events_named("timers");
  EXPECT_EQ(rings_during_minute(f, 0, 6, 45), 1u);
  // Reading the commands also empties the channel, so both checks use this one copy.
  auto sent = f.sent();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(count_of<audio::cmd::Play>(sent), 1u);
  EXPECT_EQ(f.events_named("timers"), events + 1);
  EXPECT_EQ(f.last_event()["alarm"]["on"], true);

  EXPECT_EQ(rings_during_minute(f, 0, 6, 46), 0u);
  EXPECT_EQ(rings_during_minute(f, 1, 6, 45), 1u);  // the next day
  EXPECT_EQ(rings_during_minute(f, 2, 6, 45), 1u);
  // Ringing leaves a daily alarm's setting as it was, still switched on.
  EXPECT_EQ(alarm_from_setting(f.settings->get("alarm")), alarm_at("06:45", true));
}

TEST(Alarm, AOneTimeAlarmRingsOnceAndIsSavedOff) {
  TimersFixture f;
  // Single digits are accepted, so this means 07:05; the text itself is kept as typed, as the
  // comparison with `off` shows.
  f.store_alarm(alarm_at("7:5", false));
  EXPECT_EQ(rings_during_minute(f, 0, 7, 5), 1u);
  EXPECT_EQ(count_of<audio::cmd::Play>(f.sent()), 1u);
  Alarm off = alarm_at("7:5", false);
  off.on = false;
  EXPECT_EQ(alarm_from_setting(f.settings->get("alarm")), off);
  // Reads the file itself, to show that the change reached the disk and not just the settings in
  // memory.
  auto file = json::parse(test::TempDir::read(f.dir / "settings.json"));
  EXPECT_EQ(file["alarm"]["on"], false);
  EXPECT_EQ(f.last_event()["alarm"]["on"], false);
  // The same minute on the next date would ring if the alarm were still on.
  EXPECT_EQ(rings_during_minute(f, 1, 7, 5), 0u);
}

TEST(Alarm, RingingFadesInOverAMinuteAsTheSquareOfTheTime) {
  TimersFixture f;
  // With something already playing, an alarm without a station has nothing to start and only fades
  // in.
  f.set_status(audio::PlayState::playing);
  f.store_alarm(alarm_at("06:45", true));
  f.set_local(0, 6, 45, 0, ZONE);
  testing::internal::CaptureStderr();
  f.tick();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "alarm: waking up\n");
  EXPECT_EQ(f.fade(), 1.0f);  // from silence, though nothing needed starting
  EXPECT_TRUE(f.sent().empty());
  EXPECT_FALSE(f.timers->idle());

  f.fake.advance(30);
  f.tick();
  EXPECT_FLOAT_EQ(f.fade(), 0.75f);  // a quarter of the level after 30 s
  f.fake.advance(15);
  f.tick();
  // After 45 s the level is (45/60) squared, or 0.5625, and the fade is what remains to 1.
  EXPECT_FLOAT_EQ(f.fade(), 1.0f - 0.5625f);
  f.fake.advance(15);
  f.tick();
  EXPECT_EQ(f.fade(), 0.0f);
  EXPECT_TRUE(f.timers->idle());
  // Any value other than 0 works here: a tick that still handled the fade-in would overwrite it.
  f.set_fade(0.3f);
  f.tick();
  EXPECT_EQ(f.fade(), 0.3f);  // the fade-in is over and leaves the fade alone
}

// Unlike an alarm without a station, this one sends a command even while something plays:
// PlayTracks with the station as its single track, and no separate Play.
TEST(Alarm, AStationAlarmReplacesWhatPlays) {
  TimersFixture f;
  f.set_status(audio::PlayState::playing);
  f.store_alarm(alarm_at("06:45", true, radio()));
  EXPECT_EQ(rings_during_minute(f, 0, 6, 45), 1u);
  auto sent = f.sent();
  // An ASSERT, because the next line reads the first element.
  ASSERT_EQ(sent.size(), 1u);
  auto* play = std::get_if<audio::cmd::PlayTracks>(&sent[0]);
  ASSERT_NE(play, nullptr);
  ASSERT_EQ(play->tracks.size(), 1u);
  EXPECT_EQ(play->tracks[0].title, "Morning Radio");
  EXPECT_EQ(count_of<audio::cmd::Play>(sent), 0u);
}

TEST(Alarm, RingingCancelsASleepTimerAndALaterOneTakesOverTheFade) {
  TimersFixture f;
  f.store_alarm(alarm_at("06:45", true));
  f.set_local(0, 6, 44, 30, ZONE);
  // These 45 s count on the steady clock, which set_local does not move, so the timer is still
  // pending when the alarm rings.
  set_sleep(f.app, 0.75);  // would end during the fade-in
  f.tick();
  f.set_local(0, 6, 45, 0, ZONE);
  testing::internal::CaptureStderr();
  f.tick();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(f.timers->sleep().deadline);
  EXPECT_TRUE(f.last_event()["sleep_left"].is_null());
  EXPECT_EQ(f.fade(), 1.0f);
  // Throws away the command from the ring, so that the last check sees only what came later.
  f.sent();

  f.fake.advance(20);
  f.tick();
  float fading_in = f.fade();
  EXPECT_LT(fading_in, 1.0f);
  set_sleep(f.app, 0.25);  // 15 s left: the sleep fade rules from the next tick
  f.fake.advance(5);
  f.tick();
  // With 10 s of sleep left the fade is 1 - 10/60, about 0.833. The fade-in, 25 s old by now,
  // would give 1 - (25/60) squared, about 0.826, so the check can tell which of the two is in
  // charge.
  EXPECT_FLOAT_EQ(f.fade(), 1.0f - 10.0f / 60.0f);
  EXPECT_TRUE(f.sent().empty());
}

TEST(Alarm, AClockSetBackOrForwardRingsOnlyOnANewLocalDate) {
  TimersFixture f;
  f.store_alarm(alarm_at("06:45", true));
  EXPECT_EQ(rings_during_minute(f, 0, 6, 45), 1u);
  // Set back an hour on the same day, then through the minute again: rung already today.
  EXPECT_EQ(rings_during_minute(f, 0, 5, 45), 0u);
  EXPECT_EQ(rings_during_minute(f, 0, 6, 45), 0u);
  // Set forward into the next day: it rings there.
  EXPECT_EQ(rings_during_minute(f, 1, 6, 45), 1u);
  // A change of zone that brings the same local minute on the same date: no second ring.
  f.fake.set_zone(3 * 3600);
  // This is 03:45 UTC on the second day, 06:45 at UTC+3. The ring above came at 04:45 UTC with
  // UTC+2, so the instant differs while local date and minute are the same.
  f.fake.set_wall(test::FakeClock::MARCH_7 + 24 * 3600 + 3 * 3600 + 45 * 60);
  testing::internal::CaptureStderr();
  f.tick();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Alarm, TimesOfDayRead) {
  struct Case {
    const char* time;
    std::optional<std::pair<unsigned, unsigned>> at;
  };
  using P = std::pair<unsigned, unsigned>;
  // Spaces around each number and one leading plus are accepted; a sign too many, a missing part,
  // a third part or a value past 23:59 is not. 4294967296 is 2 to the 32nd and would wrap to hour
  // 0 in 32 bits. The last case ends in the letter O, so trailing text must be refused too.
  const Case cases[] = {
      {"07:30", P{7, 30}},   {"7:5", P{7, 5}},   {"7 : 30", P{7, 30}}, {" 23:59 ", P{23, 59}},
      {"+7:+05", P{7, 5}},   {"00:00", P{0, 0}}, {"24:00", {}},        {"07:60", {}},
      {"-1:00", {}},         {"07:30:00", {}},   {"0730", {}},         {"", {}},
      {":30", {}},           {"7:", {}},         {"++7:30", {}},       {"7.5:30", {}},
      {"4294967296:00", {}}, {"07:3O", {}},
  };
  for (const auto& c : cases) {
    Alarm a;
    a.time = c.time;
    EXPECT_EQ(parse_alarm_time(a), c.at) << '"' << c.time << '"';
  }
}

TEST(Alarm, ReadsTheObjectAndTheArrayForm) {
  auto station = durav::station_to_value(radio());
  json station_json = json::parse(station.dump());
  struct Case {
    json value;
    std::optional<Alarm> alarm;  // none: refused
  };
  // Missing keys and a short array take the defaults, and the unknown key "x" is ignored. A fifth
  // array element, a field of the wrong type or a bare string or boolean is refused.
  const Case cases[] = {
      {json::object(), Alarm{}},
      {{{"on", true}, {"time", "06:45"}, {"daily", true}, {"station", nullptr}, {"x", 1}},
       alarm_at("06:45", true)},
      {{{"time", "6:00"}}, Alarm{false, "6:00", false, {}}},
      {{{"on", true}, {"time", "6:00"}, {"station", station_json}},
       alarm_at("6:00", false, radio())},
      {json::array({true, "06:45", true, nullptr}), alarm_at("06:45", true)},
      {json::array({true, "06:45"}), alarm_at("06:45", false)},
      {json::array(), Alarm{}},
      {json::array({true, "06:45", true, nullptr, 1}), std::nullopt},
      {{{"on", "yes"}}, std::nullopt},
      {{{"time", 645}}, std::nullopt},
      {{{"station", "Morning Radio"}}, std::nullopt},
      {"06:45", std::nullopt},
      {true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = alarm_from_value(c.value);
    if (c.alarm) {
      ASSERT_TRUE(r) << c.value << ": " << r.error();
      EXPECT_EQ(*r, *c.alarm) << c.value;
      // Writes the alarm out as JSON text and reads it back, so the two conversions must agree,
      // whichever form it came in.
      EXPECT_EQ(alarm_from_value(json::parse(alarm_to_value(*r).dump())).value(), *r);
    } else {
      EXPECT_FALSE(r) << c.value;
    }
  }
  EXPECT_EQ(alarm_from_value("06:45").error(),
            "invalid type: string \"06:45\", expected struct Alarm");
}

// Runs the registered handler as a command call does, so arguments that do not read come back as
// an error text in the reply.
commands::Reply call_alarm_set(TimersFixture& f, json alarm) {
  commands::Table table;
  add_timers_commands(table);
  commands::Call c;
  c.name = "alarm_set";
  c.args = {{"alarm", std::move(alarm)}};
  c.app = &f.app;
  return commands::run_handler(table.find("alarm_set")->handler, c);
}

TEST(AlarmSet, SavesAsTypedAndRefusesAnArmedAlarmWithoutATime) {
  TimersFixture f;
  // Off with a time that does not read: saved as typed.
  auto reply = call_alarm_set(f, {{"on", false}, {"time", "later"}});
  EXPECT_EQ(reply.kind, commands::Reply::Kind::Value) << reply.error;
  // All four fields are saved, with defaults for those that the call left out.
  EXPECT_EQ(f.settings->get("alarm"),
            json({{"on", false}, {"time", "later"}, {"daily", false}, {"station", nullptr}}));
  EXPECT_EQ(f.last_event()["alarm"]["time"], "later");

  // The same switched on: refused, nothing saved, no event.
  auto events = f.events_named("timers");
  // The time is checked only when the alarm is switched on; the same text was accepted above with
  // it off.
  EXPECT_EQ(call_alarm_set(f, {{"on", true}, {"time", "later"}}).error, timers_texts::SET_A_TIME);
  EXPECT_EQ(f.settings->get("alarm")["on"], false);
  EXPECT_EQ(f.events_named("timers"), events);

  EXPECT_EQ(call_alarm_set(f, json::array({true, " 7 : 30 ", true})).kind,
            commands::Reply::Kind::Value);
  // The spaces survive: the time is checked by parsing but kept as typed.
  EXPECT_EQ(f.timers->state(f.app)["alarm"]["time"], " 7 : 30 ");
  EXPECT_EQ(call_alarm_set(f, "07:30").error,
            "invalid args `alarm` for command `alarm_set`: invalid type: string \"07:30\", "
            "expected struct Alarm");
}

TEST(AlarmSet, AFailedWriteAnswersTheStoreTextAndTheAlarmStillRings) {
  TimersFixture f;
  // Each write to disk fails from here on. The reply reports it, yet the alarm rings below, so the
  // new value is in use although it was not saved.
  f.settings->set_writer([](const std::filesystem::path&, const std::filesystem::path&,
                            const std::string&) -> Status { return fail("disk full"); });
  auto reply = call_alarm_set(f, {{"on", true}, {"time", "06:45"}, {"daily", true}});
  EXPECT_EQ(reply.kind, commands::Reply::Kind::Error);
  EXPECT_NE(reply.error.find("disk full"), std::string::npos) << reply.error;
  EXPECT_EQ(rings_during_minute(f, 0, 6, 45), 1u);
}

}  // namespace
}  // namespace vd
