/*
 * Builds the directory's queries and filters the answers. search_query turns a search mode and
 * value into query pairs, the fail-over request sends them, and stations or categories pass the
 * adult-word filter before the caller gets them. An unknown mode, list kind or malformed id is
 * refused before any request is made, which matters most for kinds and ids because they become
 * part of the request path.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "durav/directory.h"
#include "durav/text.h"
#include "durav/texts.h"

namespace vd::durav {
namespace {

bool word_char(UChar32 c) {
  // Keeps "18+" as one word instead of cutting it down to "18".
  if (c == '+') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// Compares whole words, so a listed word inside a longer one does not match. "Jazz FM" with tags
// "rock,pop" is lowercased and split into jazz, fm, rock and pop. The space put between name and
// tags keeps the last word of one from joining the first of the other.
bool is_adult_station(std::string_view name, std::string_view tags) {
  std::string text = unicode_lowercase(std::string(name) + " " + std::string(tags));
  std::size_t i = 0, word_start = 0;
  auto check = [&](std::size_t end) {
    std::string_view word(text.data() + word_start, end - word_start);
    return std::find(ADULT_WORDS.begin(), ADULT_WORDS.end(), word) != ADULT_WORDS.end();
  };
  while (i < text.size()) {
    // U8_NEXT moves past the character, so its start is kept: that is where the current word ends.
    std::size_t at = i;
    UChar32 c;
    auto pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()),
            c);
    i = static_cast<std::size_t>(pos);
    // Malformed UTF-8 gives a negative value and acts as a separator. Two separators in a row make
    // check() look up an empty word, so ADULT_WORDS must not contain an empty entry.
    if (c < 0 || !word_char(c)) {
      if (check(at)) return true;
      word_start = i;
    }
  }
  // The last word has no separator after it, so the loop never checked it.
  return check(text.size());
}

void drop_adult_stations(std::vector<Station>& stations) {
  std::erase_if(stations, [](const Station& s) { return is_adult_station(s.name, s.tags); });
}

void drop_adult_categories(std::vector<Category>& categories) {
  std::erase_if(categories, [](const Category& c) { return is_adult_station(c.name, ""); });
}

void drop_small_categories(std::vector<Category>& categories) {
  std::erase_if(categories, [](const Category& c) {
    return c.stationcount < CATEGORY_MIN_STATIONS || trim_unicode(c.name).empty();
  });
}

void push_order_param(QueryPairs& pairs, const std::string& field) {
  pairs.emplace_back("order", field);
  pairs.emplace_back("reverse", "true");
}

// For "tag" with "jazz" at offset 0 the pairs are hidebroken=true, the page limit, offset=0,
// tag=jazz, tagExact=true, order=clickcount and reverse=true. The two top lists ignore `value`.
Result<QueryPairs> search_query(const std::string& by, const std::string& value,
                                std::uint32_t offset) {
  QueryPairs q = {{"hidebroken", "true"},
                  {"limit", std::string(STATION_PAGE_SIZE)},
                  {"offset", std::to_string(offset)}};
  if (by == "topclick") {
    push_order_param(q, "clickcount");
  } else if (by == "topvote") {
    push_order_param(q, "votes");
  } else if (by == "name" || by == "tag" || by == "language" || by == "country") {
    if (by == "name") q.emplace_back("name", value);
    if (by == "tag") {
      q.emplace_back("tag", value);
      q.emplace_back("tagExact", "true");
    }
    if (by == "language") {
      q.emplace_back("language", value);
      q.emplace_back("languageExact", "true");
    }
    // Sent as countrycode, so the value has to be a country code and not a country's name.
    if (by == "country") q.emplace_back("countrycode", value);
    push_order_param(q, "clickcount");
  } else if (by == "filter") {
    json filter;
    // The depth is checked on the raw text, before the parser builds a value from it.
    if (!json_text_depth_within(value))
      return fail(std::string(BAD_SEARCH) + "nested deeper than " + std::to_string(MAX_JSON_DEPTH) +
                  " levels");
    try {
      filter = json::parse(value);
    } catch (const json::exception& e) {
      std::string what = e.what();
      // The JSON library's messages start with a bracketed id such as
      // "[json.exception.parse_error.101] "; the listener gets the text after it.
      auto end = what.find("] ");
      return fail(std::string(BAD_SEARCH) + (end == what.npos ? what : what.substr(end + 2)));
    }
    if (!filter.is_object())
      return fail(std::string(BAD_SEARCH) + "invalid type: " +
                  (filter.is_array() ? "sequence" : filter.type_name()) + ", expected a map");
    // Just these keys are copied, so a filter cannot replace limit, offset or order. A value that
    // is not a string or is blank is skipped without an error: {"name":" Jazz ","tagExact":true}
    // sends name=Jazz alone, and the flag would have to be the string "true".
    for (const char* key :
         {"name", "tag", "tagExact", "tagList", "countrycode", "language", "languageExact"}) {
      auto it = filter.find(key);
      if (it == filter.end() || !it->is_string()) continue;
      auto text = trim_unicode(it->get<std::string>());
      if (!text.empty()) q.emplace_back(key, text);
    }
    push_order_param(q, "clickcount");
  } else {
    return fail(std::string(UNKNOWN_SEARCH) + by);
  }
  return q;
}

Result<StationPage> Directory::search_page(const std::string& by, const std::string& value,
                                           std::uint32_t offset) {
  auto query = search_query(by, value, offset);
  if (!query) return std::move(query).take_error();
  auto stations = get_stations("/json/stations/search", *query);
  if (!stations) return std::move(stations).take_error();
  StationPage page;
  // Must be counted before the filter: if 50 arrive and 3 are dropped, fetched stays 50 while 47
  // are kept, so a full page is not mistaken for a short one.
  page.fetched = stations->size();
  drop_adult_stations(*stations);
  page.stations = std::move(*stations);
  return page;
}

Result<std::vector<Station>> Directory::search(const std::string& by, const std::string& value,
                                               std::uint32_t offset) {
  auto page = search_page(by, value, offset);
  if (!page) return std::move(page).take_error();
  return std::move(page->stations);
}

Result<std::vector<Category>> Directory::categories(const std::string& kind) {
  if (kind != "tags" && kind != "countries" && kind != "languages")
    return fail(std::string(UNKNOWN_LIST) + kind);
  QueryPairs q = {{"order", "stationcount"},
                  {"reverse", "true"},
                  {"hidebroken", "true"},
                  {"limit", std::string(CATEGORY_PAGE_SIZE)}};
  std::vector<Category> list;
  // An unreadable body is returned as an error from the callback, which makes request() go on to
  // the next server. `list` is assigned only after a successful read.
  auto status = request("/json/" + kind, q, [&](std::string_view body) -> Status {
    auto read = read_category_list(body);
    if (!read) return std::move(read).take_error();
    list = std::move(*read);
    return {};
  });
  if (!status) return std::move(status).take_error();
  drop_adult_categories(list);
  drop_small_categories(list);
  return list;
}

// Checks the length and the characters, not where the hyphens stand. That keeps '/', '?' and '%'
// out of the paths built from the id.
bool is_station_id(std::string_view id) {
  if (id.size() != 36) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// An error means a bad id or a failed request; an empty optional means the directory sent no
// station or the adult filter refused those it sent.
Result<std::optional<Station>> Directory::station_by_id(const std::string& id) {
  if (!is_station_id(id)) return fail(std::string(NOT_A_STATION_LINK));
  auto stations = get_stations("/json/stations/byuuid/" + id, {});
  if (!stations) return std::move(stations).take_error();
  for (auto& s : *stations)
    if (!is_adult_station(s.name, s.tags)) return std::optional<Station>(std::move(s));
  return std::optional<Station>();
}

Status Directory::count_click(const std::string& stationuuid) {
  // A station id is sent only when it is a directory id; anything else could change the path.
  if (!is_station_id(stationuuid)) return fail(std::string(NOT_A_STATION_LINK));
  // The answer's content is not used; it only has to be JSON for the server to count as having
  // answered.
  return request("/json/url/" + stationuuid, {}, [](std::string_view body) -> Status {
    if (!json::accept(body)) return fail("the answer is not JSON");
    return {};
  });
}

}  // namespace vd::durav
