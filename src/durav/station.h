#pragma once
// The directory's records (Station, Category, Server), their one writer each and the strict
// readers every radio path shares. Pure functions; any thread.
//
// Reading rules: an object is read by its keys (exact match, unknown keys skipped, a key given
// twice in one text refused), an array by position; texts must be JSON strings and numbers JSON
// integers within the field's range. Text inputs hold exactly one JSON value.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/json_text.h"
#include "util/result.h"

namespace vd::durav {

struct Station {
  std::string stationuuid;
  std::string name;
  std::string url;
  std::string url_resolved;
  std::string homepage;
  std::string favicon;
  std::string tags;
  std::string country;
  std::string countrycode;
  std::string language;
  std::string codec;
  std::uint32_t bitrate = 0;
  std::uint8_t hls = 0;
  std::int64_t votes = 0;
  std::int64_t clickcount = 0;

  bool operator==(const Station&) const = default;
};

struct Category {
  std::string name;
  std::uint32_t stationcount = 0;
  std::string code;

  bool operator==(const Category&) const = default;
};

struct Server {
  std::string name;
};

// Writers: compact JSON, every key every time, in declaration order.
std::string station_to_json(const Station& station);
ojson station_to_value(const Station& station);
// The same texts appended to a larger answer.
void write_station(JsonText& w, const Station& station);
void write_category(JsonText& w, const Category& category);
std::string category_to_json(const Category& category);
// JSON array text of stations / categories.
std::string stations_to_json(const std::vector<Station>& stations);
std::string categories_to_json(const std::vector<Category>& categories);

// Readers of text; errors carry the JSON reader's message.
Result<Station> station_from_text(std::string_view text);
Result<std::vector<Station>> read_station_list(std::string_view text);
Result<std::vector<Category>> read_category_list(std::string_view text);
Result<std::vector<Server>> read_server_list(std::string_view text);
Result<std::vector<std::string>> read_string_list(std::string_view text);

// Readers of parsed values (a parsed value holds each key once).
Result<Station> station_from_value(const json& value);
Result<std::vector<Station>> read_station_values(const json& value);

// For the command decoder: throws json::type_error with the reader's message.
void from_json(const json& value, Station& station);

}  // namespace vd::durav
