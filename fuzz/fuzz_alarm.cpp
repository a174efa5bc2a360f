// The alarm reader on arbitrary JSON: what it reads writes back to the same alarm, and a time it
// accepts is a time of day.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "timers/timers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = vd::json::parse(text, nullptr, false);
  vd::Alarm alarm;
  if (!value.is_discarded()) {
    auto read = vd::alarm_from_value(value);
    if (read) {
      auto back = vd::alarm_from_value(vd::json::parse(vd::alarm_to_value(*read).dump()));
      if (!back || !(*back == *read)) std::abort();
      alarm = *read;
    }
  }
  alarm.time = std::string(text);
  if (auto at = vd::parse_alarm_time(alarm); at && (at->first >= 24 || at->second >= 60))
    std::abort();
  return 0;
}
