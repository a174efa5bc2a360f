/*
 * Reads the directory's records from JSON and writes them back out. Text goes through
 * parse_records, which limits nesting and finds repeated keys, then through read_list or straight
 * to a record reader, which picks the object or the array form and hands each value to a field
 * reader. Values that are already parsed enter at the record readers. Errors travel back as
 * results and gain the field name and the element index on the way. A station's field order is
 * spelled out in several tables and in both writers, and these must agree.
 */
#include "durav/station.h"

#include <limits>
#include <set>

#include "commands/decode.h"

namespace vd::durav {
namespace {

using commands::describe_json;

// Parses one JSON document; a key given twice in an object at `record_depth` fails the read
// (0: the top value is the record, 1: the records are the top array's elements).
Result<json> parse_records(std::string_view text, int record_depth) {
  // One set of seen keys for each open object, the innermost last. Two records that use the same
  // key therefore do not clash.
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case json::parse_event_t::key:
        // The parser reports a key one level deeper than the object that holds it: depth 1 for a
        // top-level record, depth 2 for a record inside the top array. Repeats in deeper objects
        // are let through. Just the first repeat is kept for the message.
        if (depth == record_depth + 1 && !keys.empty() && duplicate.empty() &&
            !keys.back().insert(parsed.get<std::string>()).second) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    // Keeps every value. A repeated key does not stop the parse, it is reported afterwards, so a
    // syntax error later in the text takes precedence over it.
    return true;
  };
  // Checked on the raw text, so input nested too deeply never reaches the parser.
  if (!json_text_depth_within(text))
    return fail("nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  try {
    // The last two arguments make syntax errors throw, which the catch below turns into a result,
    // and make comments in the text count as errors.
    json value = json::parse(text.begin(), text.end(), callback, true, false);
    if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
    return value;
  } catch (const json::exception& e) {
    return fail(commands::strip_json_exception(e.what()));
  }
}

// Puts the field name after the message, as in "... (field `votes`)".
Error field_error(std::string_view key, const std::string& message) {
  return fail(message + " (field `" + std::string(key) + "`)");
}

Status read_text(const json& v, std::string_view key, std::string& out) {
  if (!v.is_string()) return field_error(key, commands::expected(v, "a string").text);
  out = v.get<std::string>();
  return {};
}

// The type of `out` sets the accepted range: hls is 8 bits wide, so 256 is refused. `out` is
// written only on success.
template <class T>
Status read_int(const json& v, std::string_view key, T& out) {
  auto r = commands::decode<T>(v);
  if (!r) return field_error(key, r.error());
  out = *r;
  return {};
}

// One field of a station by its position in the declaration order.
Status read_station_field(std::size_t index, const json& v, Station& s) {
  // The position picks the name and the target together, so names, texts and the switch must
  // follow the same order as STATION_KEYS. Index 2, for example, is "url" and fills s.url. The
  // caller keeps the index below 15.
  static constexpr std::string_view names[] = {
      "stationuuid", "name",    "url",     "url_resolved", "homepage",
      "favicon",     "tags",    "country", "countrycode",  "language",
      "codec",       "bitrate", "hls",     "votes",        "clickcount"};
  std::string* texts[] = {&s.stationuuid, &s.name,     &s.url,  &s.url_resolved,
                          &s.homepage,    &s.favicon,  &s.tags, &s.country,
                          &s.countrycode, &s.language, &s.codec};
  std::string_view key = names[index];
  // Positions 0 to 10 are the texts, 11 to 14 the numbers. A new text field moves this limit and
  // the case labels.
  if (index < 11) return read_text(v, key, *texts[index]);
  switch (index) {
    case 11:
      return read_int(v, key, s.bitrate);
    case 12:
      return read_int(v, key, s.hls);
    case 13:
      return read_int(v, key, s.votes);
    default:
      return read_int(v, key, s.clickcount);
  }
}

// Gives station_from_value the keys to look up, each key's index being the position
// read_station_field expects. Its length also caps the array form.
constexpr std::string_view STATION_KEYS[] = {"stationuuid", "name",     "url",       "url_resolved",
                                             "homepage",    "favicon",  "tags",      "country",
                                             "countrycode", "language", "codec",     "bitrate",
                                             "hls",         "votes",    "clickcount"};

// Only the name is required; a missing count stays 0 and a missing code stays empty. The array
// form takes the same fields by position, so ["Jazz", 120] sets the name and the count.
Result<Category> category_from_value(const json& value) {
  Category c;
  if (value.is_object()) {
    auto name = value.find("name");
    if (name == value.end()) return fail("missing field `name`");
    if (auto s = read_text(*name, "name", c.name); !s) return std::move(s).take_error();
    if (auto it = value.find("stationcount"); it != value.end()) {
      if (auto s = read_int(*it, "stationcount", c.stationcount); !s)
        return std::move(s).take_error();
    }
    auto code = value.find("code");
    auto iso = value.find("iso_3166_1");
    // Both keys fill the same field. parse_records cannot catch this pair because the key texts
    // differ, so it is refused here.
    if (code != value.end() && iso != value.end()) return fail("duplicate field `code`");
    // With neither key present `code` is still the end iterator, and the next check skips the
    // field.
    if (code == value.end()) code = iso;
    if (code != value.end()) {
      if (auto s = read_text(*code, "code", c.code); !s) return std::move(s).take_error();
    }
    return c;
  }
  if (value.is_array()) {
    if (value.empty()) return fail("invalid length 0, expected a category");
    if (value.size() > 3) return fail("trailing values in a category");
    if (auto s = read_text(value[0], "name", c.name); !s) return std::move(s).take_error();
    if (value.size() > 1) {
      if (auto s = read_int(value[1], "stationcount", c.stationcount); !s)
        return std::move(s).take_error();
    }
    if (value.size() > 2) {
      if (auto s = read_text(value[2], "code", c.code); !s) return std::move(s).take_error();
    }
    return c;
  }
  return commands::expected(value, "a category");
}

// An object may carry further keys, which are ignored, but the array form must hold exactly one
// value.
Result<Server> server_from_value(const json& value) {
  Server server;
  if (value.is_object()) {
    auto name = value.find("name");
    if (name == value.end()) return fail("missing field `name`");
    if (auto s = read_text(*name, "name", server.name); !s) return std::move(s).take_error();
    return server;
  }
  if (value.is_array()) {
    if (value.empty()) return fail("invalid length 0, expected a server");
    if (value.size() > 1) return fail("trailing values in a server");
    if (auto s = read_text(value[0], "name", server.name); !s) return std::move(s).take_error();
    return server;
  }
  return commands::expected(value, "a server");
}

Result<std::string> string_from_value(const json& value) {
  if (!value.is_string()) return commands::expected(value, "a string");
  return value.get<std::string>();
}

// All or nothing: the first bad element ends the read and its zero-based index leads the message,
// so a fault in the third one reads "element 2: ...".
template <class T, class Read>
Result<std::vector<T>> read_list(const json& value, Read read) {
  if (!value.is_array()) return commands::expected(value, "a sequence");
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto item = read(value[i]);
    if (!item) return fail("element " + std::to_string(i) + ": " + item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

template <class T, class Read>
Result<std::vector<T>> read_list_text(std::string_view text, Read read) {
  // Depth 1, because the records are the elements of the top array.
  auto parsed = parse_records(text, 1);
  if (!parsed) return std::move(parsed).take_error();
  return read_list<T>(*parsed, read);
}

}  // namespace

// Sets the same keys in the same order as write_station. A new field has to go into both, and into
// the reader's tables, or the two outputs drift apart.
ojson station_to_value(const Station& s) {
  ojson o = ojson::object();
  o["stationuuid"] = s.stationuuid;
  o["name"] = s.name;
  o["url"] = s.url;
  o["url_resolved"] = s.url_resolved;
  o["homepage"] = s.homepage;
  o["favicon"] = s.favicon;
  o["tags"] = s.tags;
  o["country"] = s.country;
  o["countrycode"] = s.countrycode;
  o["language"] = s.language;
  o["codec"] = s.codec;
  o["bitrate"] = s.bitrate;
  o["hls"] = static_cast<unsigned>(s.hls);
  o["votes"] = s.votes;
  o["clickcount"] = s.clickcount;
  return o;
}

void write_station(JsonText& w, const Station& s) {
  w.begin_object();
  w.key("stationuuid").str(s.stationuuid);
  w.key("name").str(s.name);
  w.key("url").str(s.url);
  w.key("url_resolved").str(s.url_resolved);
  w.key("homepage").str(s.homepage);
  w.key("favicon").str(s.favicon);
  w.key("tags").str(s.tags);
  w.key("country").str(s.country);
  w.key("countrycode").str(s.countrycode);
  w.key("language").str(s.language);
  w.key("codec").str(s.codec);
  w.key("bitrate").num(s.bitrate);
  w.key("hls").num(static_cast<unsigned>(s.hls));
  w.key("votes").num(s.votes);
  w.key("clickcount").num(s.clickcount);
  w.end_object();
}

void write_category(JsonText& w, const Category& c) {
  w.begin_object();
  w.key("name").str(c.name);
  w.key("stationcount").num(c.stationcount);
  w.key("code").str(c.code);
  w.end_object();
}

std::string station_to_json(const Station& station) {
  std::string out;
  JsonText w(out);
  write_station(w, station);
  return out;
}

std::string category_to_json(const Category& category) {
  std::string out;
  JsonText w(out);
  write_category(w, category);
  return out;
}

std::string stations_to_json(const std::vector<Station>& stations) {
  return json_array_text(stations, write_station);
}

std::string categories_to_json(const std::vector<Category>& categories) {
  return json_array_text(categories, write_category);
}

// No field is required, unlike a category's name: {} and [] both give a station with default
// values. A key that is present must have the right type, so a null name is an error rather than
// an empty text.
Result<Station> station_from_value(const json& value) {
  Station s;
  if (value.is_object()) {
    for (std::size_t i = 0; i < std::size(STATION_KEYS); ++i) {
      auto it = value.find(STATION_KEYS[i]);
      if (it == value.end()) continue;
      if (auto st = read_station_field(i, *it, s); !st) return std::move(st).take_error();
    }
    return s;
  }
  if (value.is_array()) {
    if (value.size() > std::size(STATION_KEYS))
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected at most 15 values");
    // A short array fills the leading fields, so two values set stationuuid and name and the rest
    // keep their defaults.
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto st = read_station_field(i, value[i], s); !st) return std::move(st).take_error();
    }
    return s;
  }
  return fail("invalid type: " + describe_json(value) + ", expected a station");
}

Result<std::vector<Station>> read_station_values(const json& value) {
  return read_list<Station>(value, station_from_value);
}

// Depth 0, because the text is the record itself rather than a list of them.
Result<Station> station_from_text(std::string_view text) {
  auto parsed = parse_records(text, 0);
  if (!parsed) return std::move(parsed).take_error();
  return station_from_value(*parsed);
}

Result<std::vector<Station>> read_station_list(std::string_view text) {
  return read_list_text<Station>(text, station_from_value);
}

Result<std::vector<Category>> read_category_list(std::string_view text) {
  return read_list_text<Category>(text, category_from_value);
}

Result<std::vector<Server>> read_server_list(std::string_view text) {
  return read_list_text<Server>(text, server_from_value);
}

Result<std::vector<std::string>> read_string_list(std::string_view text) {
  return read_list_text<std::string>(text, string_from_value);
}

// The JSON library's conversion hook returns nothing, so failure has to be thrown; 302 is that
// library's id for a wrong type. `station` is assigned only after a full read and is unchanged on
// failure.
void from_json(const json& value, Station& station) {
  auto r = station_from_value(value);
  if (!r) throw json::type_error::create(302, r.error(), static_cast<const json*>(nullptr));
  station = std::move(*r);
}

}  // namespace vd::durav
