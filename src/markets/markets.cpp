/*
 * Fetches quotes for three index funds, turns them into percentages against the previous close and
 * caches the result for one key. fetch_day makes two requests, one for quotes and one for the
 * minute bars, and merge_points joins the bars to each quote. Markets::fetch_quotes answers from
 * the cache while it is fresh, asks only for the newest bars while the cached day is open, and
 * otherwise loads the whole day. One mutex guards the cache and is held through the requests.
 * Failures travel as MarketsError and become text in markets_error_text.
 */
#include "markets/markets.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "wrap/curl.h"

namespace vd {

namespace {

// The position in this array is the shared index: Lists, the prices in fetch_day and the series of
// a MarketDay follow the same order.
constexpr std::array<std::pair<const char*, const char*>, 3> SYMBOLS = {
    {{"SPY", "S&P 500"}, {"QQQ", "Nasdaq"}, {"DIA", "Dow"}}};
// How long a cached day is reused: 120 seconds while it is open, 1800 once it is closed.
constexpr auto OPEN_LIFE = std::chrono::seconds(120);
constexpr auto CLOSED_LIFE = std::chrono::seconds(1800);
constexpr std::uint32_t LAST_BAR = 389;

using Lists = std::array<std::vector<Bar>, 3>;

MarketsError other(std::string text) { return {MarketsError::Kind::Other, std::move(text)}; }

std::int64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : s;
}

// JSON has no infinity or NaN, which the percentages can become when the previous close is 0, so
// such values are written as null.
ojson number(double v) { return std::isfinite(v) ? ojson(v) : ojson(nullptr); }

// Accepts a JSON number or a string that is a number from end to end: "12.5" passes, "12.5x" and
// an empty string give nothing. from_chars does not depend on the locale.
std::optional<double> decimal(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  double out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return out;
}

std::optional<json> request(const MarketsSource& source, const std::string& endpoint,
                            const std::string& key, const std::string& extra, MarketsError& error) {
  std::string url = source.base + "/" + endpoint + "?symbol=SPY,QQQ,DIA&apikey=" + key + extra;
  wrap::HttpOptions options;
  options.user_agent = QUOTES_USER_AGENT;
  options.timeout = source.timeout;
  options.https_only = true;
  options.ca_file = source.ca_file;
  options.max_body = 4u << 20;
  options.truncate = false;
  auto response = wrap::http_get(url, options);
  if (!response) {
    // The address holds the key: keep it out of the text.
    std::string text = response.error();
    // Replaces every occurrence. The test for an empty key is needed because an empty string is
    // found at position 0 each time, and the loop would not end.
    for (std::size_t at; !key.empty() && (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), "…");
    error = other("can't reach Twelve Data (" + text + ")");
    return std::nullopt;
  }
  // Decided by the status alone, before the body is parsed, so the body need not be JSON.
  if (response->status == 429) {
    error = {MarketsError::Kind::Limit, {}};
    return std::nullopt;
  }
  auto value = parse_json(response->body);
  if (!value) {
    error = other("Twelve Data answered with something that isn't JSON (HTTP status " +
                  std::to_string(response->status) + ")");
    return std::nullopt;
  }
  return value;
}

// Falls back to the whole answer when it has no entry for the symbol. The reference points into
// answer, which must outlive it.
const json& symbol_object(const json& answer, const char* symbol) {
  if (answer.is_object()) {
    auto it = answer.find(symbol);
    if (it != answer.end()) return *it;
  }
  return answer;
}

std::optional<Lists> parse_series(const json& answer, const std::string& day, MarketsError& error) {
  if (auto e = parse_service_error(answer)) {
    error = *e;
    return std::nullopt;
  }
  Lists lists;
  for (std::size_t i = 0; i < SYMBOLS.size(); ++i) {
    const json& object = symbol_object(answer, SYMBOLS[i].first);
    // An error for one symbol fails the whole series, whereas a symbol without a list of values
    // just gets an empty list.
    if (auto e = parse_service_error(object)) {
      error = *e;
      return std::nullopt;
    }
    if (!object.is_object()) continue;
    auto values = object.find("values");
    if (values == object.end() || !values->is_array()) continue;
    auto& list = lists[i];
    for (const auto& element : *values)
      if (auto bar = series_point(day, element)) list.push_back(*bar);
    // The sort is stable and unique keeps the first of equal minutes, so of two bars for one
    // minute the one that came first in the answer stays.
    std::stable_sort(list.begin(), list.end(),
                     [](const Bar& a, const Bar& b) { return a.first < b.first; });
    list.erase(std::unique(list.begin(), list.end(),
                           [](const Bar& a, const Bar& b) { return a.first == b.first; }),
               list.end());
  }
  return lists;
}

std::optional<MarketDay> fetch_day(const MarketsSource& source, const std::string& key,
                                   MarketsError& error) {
  auto answer = request(source, "quote", key, "", error);
  if (!answer) return std::nullopt;
  if (auto e = parse_service_error(*answer)) {
    error = *e;
    return std::nullopt;
  }
  MarketDay day;
  std::array<std::pair<double, double>, 3> prices{};
  for (std::size_t i = 0; i < SYMBOLS.size(); ++i) {
    const json& object = symbol_object(*answer, SYMBOLS[i].first);
    if (auto e = parse_service_error(object)) {
      error = *e;
      return std::nullopt;
    }
    std::optional<double> previous, close;
    if (object.is_object()) {
      if (auto it = object.find("previous_close"); it != object.end()) previous = decimal(*it);
      if (auto it = object.find("close"); it != object.end()) close = decimal(*it);
    }
    // Every percentage is measured against the previous close, so one missing value fails the
    // whole day. A missing current price only falls back to the previous close, giving a change of
    // 0.
    if (!previous) {
      error = other(std::string("no previous close for ") + SYMBOLS[i].first);
      return std::nullopt;
    }
    prices[i] = {*previous, close.value_or(*previous)};
    // Each pass overwrites the date, so the last symbol's stands, while day.open becomes true as
    // soon as one symbol reports an open market.
    day.date.clear();
    if (object.is_object()) {
      auto dt = object.find("datetime");
      if (dt != object.end() && dt->is_string()) day.date = dt->get<std::string>().substr(0, 10);
      auto open = object.find("is_market_open");
      if (open != object.end() && open->is_boolean() && open->get<bool>()) day.open = true;
    }
  }
  auto series = request(source, "time_series", key, "&interval=1min&outputsize=390", error);
  if (!series) return std::nullopt;
  auto lists = parse_series(*series, day.date, error);
  if (!lists) return std::nullopt;
  for (std::size_t i = 0; i < SYMBOLS.size(); ++i) {
    Quote q;
    q.symbol = SYMBOLS[i].first;
    q.name = SYMBOLS[i].second;
    q.previous_close = prices[i].first;
    q.last = prices[i].second;
    // A previous close of 200 and a last price of 202 give 1 percent. merge_points replaces both
    // last and change if there are bars for the day.
    q.change = (q.last / q.previous_close - 1) * 100;
    merge_points(q, (*lists)[i]);
    day.series.push_back(std::move(q));
  }
  day.fetched = unix_now();
  return day;
}

}  // namespace

ojson market_day_json(const MarketDay& day) {
  ojson o = ojson::object();
  o["date"] = day.date;
  o["open"] = day.open;
  o["fetched"] = day.fetched;
  ojson series = ojson::array();
  for (const auto& q : day.series) {
    ojson j = ojson::object();
    j["symbol"] = q.symbol;
    j["name"] = q.name;
    j["previous_close"] = number(q.previous_close);
    j["last"] = number(q.last);
    j["change"] = number(q.change);
    ojson points = ojson::array();
    for (const auto& p : q.points) points.push_back(ojson::array({p.minute, number(p.percent)}));
    j["points"] = std::move(points);
    series.push_back(std::move(j));
  }
  o["series"] = std::move(series);
  return o;
}

// The word before the colon tells the kinds apart; only Other carries its own text.
std::string markets_error_text(const MarketsError& error) {
  switch (error.kind) {
    case MarketsError::Kind::NoKey:
      return "no-key";
    case MarketsError::Kind::BadKey:
      return "bad-key: Twelve Data didn't accept that key";
    case MarketsError::Kind::Limit:
      return "limit: the free Twelve Data allowance is used up for now; it refills soon";
    case MarketsError::Kind::Other:
      break;
  }
  return "other: " + error.text;
}

// Returns nothing unless the value is an object whose status is the string "error", so it can be
// run on a whole answer and on a single symbol's part.
std::optional<MarketsError> parse_service_error(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto status = value.find("status");
  if (status == value.end() || !status->is_string() || status->get<std::string>() != "error")
    return std::nullopt;
  auto message = value.find("message");
  std::string text = message != value.end() && message->is_string() ? message->get<std::string>()
                                                                    : "unknown error";
  auto code = value.find("code");
  // Only an integer code is interpreted; without one the error is Other with the service's
  // message.
  if (code != value.end() && code->is_number_integer()) {
    auto c = code->get<std::int64_t>();
    if (c == 401 || c == 403) return MarketsError{MarketsError::Kind::BadKey, {}};
    if (c == 429) return MarketsError{MarketsError::Kind::Limit, {}};
  }
  return other(text);
}

std::optional<Bar> series_point(const std::string& day, const json& element) {
  if (!element.is_object()) return std::nullopt;
  auto dt = element.find("datetime");
  if (dt == element.end() || !dt->is_string()) return std::nullopt;
  const std::string& text = dt->get_ref<const std::string&>();
  auto space = text.find(' ');
  // Bars of another day are dropped, since all minutes count from the start of a single day.
  if (space == std::string::npos || text.substr(0, space) != day) return std::nullopt;
  std::string_view time = std::string_view(text).substr(space + 1);
  auto colon = time.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto rest = time.substr(colon + 1);
  // Cuts off the seconds if there are any: from "10:05:00" the rest is "05:00" and the minute text
  // "05".
  auto minute_text = rest.substr(0, rest.find(':'));
  auto read = [](std::string_view s, std::int64_t& out) {
    // from_chars does not accept a leading plus sign, so it is removed first.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
  };
  std::int64_t hour = 0, minute = 0;
  if (!read(time.substr(0, colon), hour) || !read(minute_text, minute)) return std::nullopt;
  // 570 is 9:30 in minutes, which makes 9:30 minute 0, 10:05 minute 35 and 16:00 minute 390. 9:29
  // gives -1 and is dropped, so the cast below never sees a negative number.
  std::int64_t m = hour * 60 + minute - 570;
  if (m < 0 || m > 390) return std::nullopt;
  auto close = element.find("close");
  if (close == element.end()) return std::nullopt;
  auto value = decimal(*close);
  if (!value) return std::nullopt;
  return Bar{static_cast<std::uint32_t>(m), *value};
}

void merge_points(Quote& quote, const std::vector<Bar>& bars) {
  for (const auto& [minute, close] : bars) {
    double percent = (close / quote.previous_close - 1) * 100;
    // Finds the first point not before this minute, which keeps the points sorted with one per
    // minute. A bar fetched again replaces the earlier value, as the newest minute may still have
    // been changing. The points must already be sorted.
    auto it = std::lower_bound(quote.points.begin(), quote.points.end(), minute,
                               [](const QuotePoint& p, std::uint32_t m) { return p.minute < m; });
    if (it != quote.points.end() && it->minute == minute)
      it->percent = percent;
    else
      quote.points.insert(it, QuotePoint{minute, percent});
  }
  // The newest point sets the change, and the price is worked back from it: 1 percent over 200
  // gives 202. Without points the quote keeps its values.
  if (!quote.points.empty()) {
    quote.change = quote.points.back().percent;
    quote.last = (quote.change / 100 + 1) * quote.previous_close;
  }
}

Markets::Markets(Clock clock) : clock_(std::move(clock)) {}

// Returns a copy taken under the lock. fetch_quotes holds the same lock during its requests, so
// this call can wait for the network.
std::optional<MarketDay> Markets::cached() const {
  std::lock_guard lock(mutex_);
  if (!cache_) return std::nullopt;
  return cache_->day;
}

MarketsResult<MarketDay> Markets::fetch_quotes(const MarketsSource& source,
                                               const std::optional<std::string>& given) {
  std::string key;
  if (given) {
    auto b = given->find_first_not_of(" \t\r\n\f\v");
    auto e = given->find_last_not_of(" \t\r\n\f\v");
    // Trims surrounding white space; a key of nothing else stays empty and ends as NoKey.
    if (b != std::string::npos) key = given->substr(b, e - b + 1);
  }
  if (key.empty()) return {std::nullopt, {MarketsError::Kind::NoKey, {}}};
  // Held to the end, so a second caller waits and can then be served from the cache the first one
  // filled.
  std::lock_guard lock(mutex_);
  auto now = clock_();
  // The cache counts only for the key it was fetched with. The comparison is strict: an open day
  // aged exactly 120 seconds is fetched again.
  if (cache_ && cache_->key == key &&
      now - cache_->fetched_at < (cache_->day.open ? OPEN_LIFE : CLOSED_LIFE))
    return {cache_->day, {}};
  MarketsError error;
  std::optional<MarketDay> day;
  // An open day past its life needs only its last few bars. A closed one is loaded whole, because
  // a new day may have begun.
  bool update = cache_ && cache_->key == key && cache_->day.open;
  if (update) {
    auto answer = request(source, "time_series", key, "&interval=1min&outputsize=5", error);
    // A failed request returns the error and leaves the cached day as it was.
    if (!answer) return {std::nullopt, error};
    auto lists = parse_series(*answer, cache_->day.date, error);
    if (!lists) return {std::nullopt, error};
    // No bar for the cached date means there is nothing to merge, so day stays empty and the full
    // fetch below runs.
    bool any = std::any_of(lists->begin(), lists->end(), [](const auto& l) { return !l.empty(); });
    if (any) {
      MarketDay next = cache_->day;
      // The newest minutes are noted before merging, since merge_points changes the points they
      // are compared with.
      std::vector<std::optional<std::uint32_t>> before;
      for (const auto& q : next.series)
        before.push_back(q.points.empty() ? std::nullopt
                                          : std::optional<std::uint32_t>(q.points.back().minute));
      for (std::size_t i = 0; i < next.series.size() && i < lists->size(); ++i)
        merge_points(next.series[i], (*lists)[i]);
      // Open while some quote's newest bar is before 15:59 and newer than the cached one: a
      // quote whose bars stopped coming counts as closed, so the day then ages as closed.
      next.open = false;
      for (std::size_t i = 0; i < next.series.size(); ++i) {
        const auto& points = next.series[i].points;
        if (points.empty() || points.back().minute >= LAST_BAR) continue;
        // A quote whose newest bar goes from minute 120 to 122 keeps the day open; one still at
        // 120 does not. A quote that had no points before counts as moving.
        if (!before[i] || points.back().minute > *before[i]) next.open = true;
      }
      next.fetched = unix_now();
      day = std::move(next);
    }
  }
  if (!day) {
    day = fetch_day(source, key, error);
    if (!day) return {std::nullopt, error};
  }
  // The clock is read again because the requests took time, so the life counts from when the data
  // arrived.
  cache_ = Cache{key, clock_(), *day};
  return {std::move(day), {}};
}

MarketsResult<MarketDay> Markets::check_key(const MarketsSource& source, const std::string& key) {
  {
    // The inner scope releases the lock before fetch_quotes takes the same one. Dropping the cache
    // makes the key go to the service even if it is the one already in use.
    std::lock_guard lock(mutex_);
    cache_.reset();
  }
  return fetch_quotes(source, key);
}

}  // namespace vd
