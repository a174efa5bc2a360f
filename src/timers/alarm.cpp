/*
 * Converts an Alarm to and from JSON and reads its typed time. The reader accepts an object or an
 * array, and both shapes send their values through one per-field reader, so a value is judged
 * alike in either. The command decoder turns a failure into an exception, while the settings path
 * turns it into a default alarm. The time stays as typed text here and is split into hour and
 * minute by a separate call, so an alarm with an unreadable time still converts.
 */
#include <charconv>
#include <cstdio>
#include <limits>

#include "commands/decode.h"
#include "timers/timers.h"
#include "util/text.h"

namespace vd {

namespace {

// An optional "+" and a non-empty run of digits that fits 32 bits.
std::optional<std::uint32_t> read_part(std::string_view part) {
  // The view below points into this string, so it has to stay alive until the function returns.
  std::string trimmed = text::trim(part);
  std::string_view s = trimmed;
  // from_chars takes no plus sign, so one is dropped by hand; in "++7" the second plus then fails
  // the digit test.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A run such as 4294967296 passes the digit test but overflows 32 bits, which shows up here as
  // an error code.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

Status read_field(const json& v, const char* name, Alarm& alarm) {
  std::string key = name;
  if (key == "on" || key == "daily") {
    auto r = commands::decode<bool>(v);
    if (!r) return fail(r.error());
    (key == "on" ? alarm.on : alarm.daily) = *r;
  } else if (key == "time") {
    auto r = commands::decode<std::string>(v);
    if (!r) return fail(r.error());
    alarm.time = std::move(*r);
  } else {
    // Null is a valid station and clears it, whereas for the other fields null goes to the
    // decoder.
    if (v.is_null()) {
      alarm.station.reset();
      return {};
    }
    auto r = durav::station_from_value(v);
    if (!r) return fail(r.error());
    alarm.station = std::move(*r);
  }
  return {};
}

// The order doubles as the array form's layout: position 0 is "on" and position 3 is "station".
// Reordering it changes how arrays are read.
constexpr const char* FIELDS[] = {"on", "time", "daily", "station"};

}  // namespace

ojson alarm_to_value(const Alarm& alarm) {
  ojson o = ojson::object();
  o["on"] = alarm.on;
  o["time"] = alarm.time;
  o["daily"] = alarm.daily;
  o["station"] = alarm.station ? durav::station_to_value(*alarm.station) : ojson(nullptr);
  return o;
}

Result<Alarm> alarm_from_value(const json& value) {
  Alarm alarm;
  if (value.is_object()) {
    for (const char* name : FIELDS) {
      auto it = value.find(name);
      if (it == value.end()) continue;
      if (auto s = read_field(*it, name, alarm); !s) return fail(s.error());
    }
    return alarm;
  }
  if (value.is_array()) {
    // Keeps i inside FIELDS in the loop below; the 4 must match its length.
    if (value.size() > 4)
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected fewer elements in array");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto s = read_field(value[i], FIELDS[i], alarm); !s) return fail(s.error());
    return alarm;
  }
  return commands::expected(value, "struct Alarm");
}

void from_json(const json& value, Alarm& alarm) {
  auto r = alarm_from_value(value);
  if (!r) throw json::type_error::create(302, r.error(), static_cast<const json*>(nullptr));
  // Assigned after the check, so a throw leaves the caller's alarm untouched.
  alarm = std::move(*r);
}

Alarm alarm_from_setting(const json& stored) {
  auto r = alarm_from_value(stored);
  return r ? std::move(*r) : Alarm{};
}

std::optional<std::pair<unsigned, unsigned>> parse_alarm_time(const Alarm& alarm) {
  std::string_view t = alarm.time;
  auto colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // The split is at the first colon, so "07:30:00" leaves "30:00" as the minute, which the digit
  // test refuses.
  auto hour = read_part(t.substr(0, colon));
  auto minute = read_part(t.substr(colon + 1));
  if (!hour || !minute || *hour >= 24 || *minute > 59) return std::nullopt;
  return std::pair<unsigned, unsigned>{*hour, *minute};
}

std::string local_date_text(const LocalTime& local) {
  // Three ints of up to 11 characters, two dashes and the terminator come to 36 bytes at worst.
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.year, local.month, local.day);
  return text;
}

}  // namespace vd
