#pragma once
// Market quotes of three index funds from Twelve Data: today's quotes and one-minute points,
// cached 120 s while the market is open and 1800 s while it is closed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vd {

// The service's base address; fixed here, tests inject their own through MarketsSource.
inline constexpr const char* QUOTES_BASE_URL = "https://api.twelvedata.com";
inline constexpr const char* QUOTES_USER_AGENT = "VarnoDurav/1.0.9";

struct QuotePoint {
  std::uint32_t minute = 0;
  double percent = 0;
};

struct Quote {
  std::string symbol;
  std::string name;
  double previous_close = 0;
  double last = 0;
  double change = 0;
  std::vector<QuotePoint> points;
};

struct MarketDay {
  std::string date;
  bool open = false;
  std::int64_t fetched = 0;
  std::vector<Quote> series;
};
ojson market_day_json(const MarketDay& day);

struct MarketsError {
  enum class Kind { NoKey, BadKey, Limit, Other };
  Kind kind = Kind::Other;
  std::string text;
};
// "no-key", "bad-key: ...", "limit: ...", "other: <text>".
std::string markets_error_text(const MarketsError& error);

// Where quotes come from; tests point it at a local server with their own CA.
struct MarketsSource {
  std::string base = QUOTES_BASE_URL;
  std::string ca_file;
  std::chrono::milliseconds timeout{12'000};
};

template <class T>
using MarketsResult = std::pair<std::optional<T>, MarketsError>;

class Markets {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Markets(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // The cached day or a fresh one. The lock is held across the requests, so calls queue.
  MarketsResult<MarketDay> fetch_quotes(const MarketsSource& source,
                                        const std::optional<std::string>& key);
  // Drops the cache, then fetches the whole day with the key.
  MarketsResult<MarketDay> check_key(const MarketsSource& source, const std::string& key);

  std::optional<MarketDay> cached() const;

private:
  struct Cache {
    std::string key;
    std::chrono::steady_clock::time_point fetched_at;
    MarketDay day;
  };
  Clock clock_;
  mutable std::mutex mutex_;
  std::optional<Cache> cache_;
};

// Parsing pieces of the service's answers.
// A one-minute bar of the trading day as (minute since 09:30, close), or none.
using Bar = std::pair<std::uint32_t, double>;
std::optional<Bar> series_point(const std::string& day, const json& element);
void merge_points(Quote& quote, const std::vector<Bar>& bars);
std::optional<MarketsError> parse_service_error(const json& value);

}  // namespace vd
