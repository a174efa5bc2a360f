/*
 * Sends requests to the station directory's servers, trying one after another until a body is
 * accepted. The server list comes from memory, then from a file, then from the network, and an
 * outdated list or the built-in fallback is used when the fetch fails. The cached list and its
 * time are guarded by cache_mutex_, which is held during a list fetch but not during the station
 * requests. A later server that answers is moved to the front, so the next request starts with it.
 */
#include "durav/directory.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "durav/texts.h"
#include "util/files.h"
#include "wrap/curl.h"

namespace vd::durav {
namespace {

std::uint64_t random64() {
  // One generator per thread, so callers need no lock. The seed joins two device draws, the first
  // in the upper 32 bits.
  thread_local std::mt19937_64 generator([] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }());
  return generator();
}

void shuffle(std::vector<std::string>& list) {
  // Swaps from the end, each time with a position from 0 to i. The test compares before it
  // decrements, so three entries run with i at 2 and 1, and an empty or single-entry list skips
  // the body.
  for (std::size_t i = list.size(); i-- > 1;) {
    std::size_t j = static_cast<std::size_t>(random64() % (i + 1));
    std::swap(list[i], list[j]);
  }
}

std::string compact_list(const std::vector<std::string>& list) {
  ojson array = ojson::array();
  for (const auto& s : list) array.push_back(s);
  return dump(array);
}

}  // namespace

std::string form_encode(const QueryPairs& pairs) {
  static constexpr char digits[] = "0123456789ABCDEF";
  auto encode = [](std::string& out, std::string_view text) {
    // The unsigned type keeps bytes above 127 positive, so both digit lookups stay within 0 to 15.
    // Text is encoded byte by byte: "drum & bass" becomes drum+%26+bass, and a two-byte UTF-8
    // letter becomes two escapes.
    for (unsigned char c : text) {
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '*' ||
          c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    encode(out, key);
    out += '=';
    encode(out, value);
  }
  return out;
}

void remove_server(std::vector<std::string>& servers, const std::string& base) {
  std::erase(servers, base);
}

// Accepts dot-separated labels of 1 to 63 ASCII letters, digits or hyphens, 253 characters at
// most. With allow_port, a colon must be followed by one to five digits, which are cut off before
// the name is checked. A slash, an at sign or a space is refused, so a name cannot add a path or
// user part to the address.
bool is_server_name(std::string_view name, bool allow_port) {
  if (allow_port) {
    if (auto colon = name.rfind(':'); colon != name.npos) {
      auto port = name.substr(colon + 1);
      if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos)
        return false;
      name = name.substr(0, colon);
    }
  }
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (c == '.') {
      // label counts the characters since the last dot. Zero here means a leading or doubled dot,
      // and zero after the loop means a trailing dot.
      if (label == 0) return false;
      label = 0;
    } else if (!ok || ++label > 63) {
      return false;
    }
  }
  return label > 0;
}

Directory::Directory(std::optional<std::filesystem::path> server_list_path)
    : Directory([&] {
        DirectoryConfig config;
        config.server_list_path = std::move(server_list_path);
        return config;
      }()) {}

Directory::Directory(DirectoryConfig config) : config_(std::move(config)) {
  // Empty or zero fields stand for the defaults, so a config may set just what it needs. Later
  // code relies on now being callable.
  if (config_.all_servers_base.empty()) config_.all_servers_base = ALL_SERVERS_BASE;
  if (config_.fallback.empty())
    config_.fallback.assign(FALLBACK_DIRECTORY_SERVERS.begin(), FALLBACK_DIRECTORY_SERVERS.end());
  if (config_.timeout.count() == 0) config_.timeout = DIRECTORY_TIMEOUT;
  if (!config_.now) config_.now = [] { return std::chrono::system_clock::now(); };
}

bool Directory::fresh(std::chrono::system_clock::time_point at) const {
  auto now = config_.now();
  // A time ahead of the clock counts as stale, so a list dated in the future is fetched again
  // instead of being kept until the clock catches up.
  if (at > now) return false;
  return std::chrono::floor<std::chrono::seconds>(now - at) < SERVER_LIST_MAX_AGE;
}

std::optional<std::vector<std::string>> Directory::read_server_file() {
  if (!config_.server_list_path) return std::nullopt;
  std::error_code ec;
  auto written = std::filesystem::last_write_time(*config_.server_list_path, ec);
  if (ec) return std::nullopt;
  auto text = read_whole_file(*config_.server_list_path);
  if (!text) return std::nullopt;
  auto list = read_string_list(*text);
  auto at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(written));
  if (!list || list->empty() || !fresh(at)) return std::nullopt;
  // The age counts from when the file was written, not from this read, so a restart does not
  // prolong the list's life. The caller must hold cache_mutex_, because this field is shared.
  fetched_at_ = at;
  return std::move(*list);
}

static wrap::HttpOptions request_options(const DirectoryConfig& config) {
  wrap::HttpOptions o;
  o.user_agent = std::string(USER_AGENT);
  o.timeout = config.timeout;
  o.connect_timeout = config.timeout;
  o.https_only = true;
  o.ca_file = config.ca_file;
  o.max_body = DIRECTORY_BODY_MAX;
  o.truncate = false;
  return o;
}

static Result<std::string> get_body(const std::string& url, const DirectoryConfig& config) {
  auto r = wrap::http_get(url, request_options(config));
  if (!r) return std::move(r).take_error();
  // An error status becomes a failure, so its body never reaches a parser and the caller can try
  // another server.
  if (r->status >= 400 && r->status <= 599)
    return fail(url + ": HTTP status " + std::to_string(r->status));
  return std::move(r->body);
}

Result<std::vector<std::string>> Directory::fetch_server_list() {
  auto body = get_body(config_.all_servers_base + "/json/servers", config_);
  if (!body) return std::move(body).take_error();
  auto records = read_server_list(*body);
  if (!records) return std::move(records).take_error();
  std::vector<std::string> list;
  for (const auto& server : *records) {
    // Only plain host names become addresses; anything else from the network is dropped.
    if (is_server_name(server.name, config_.allow_ports)) list.push_back("https://" + server.name);
  }
  // unique drops only neighbouring duplicates, so the list is sorted first. The later shuffle
  // undoes the alphabetical order and varies which server is asked first.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  // Treating an empty list as a failure keeps servers() from caching a list with nobody to ask.
  if (list.empty()) return fail("empty server list");
  shuffle(list);
  return list;
}

std::vector<std::string> Directory::servers() {
  // Read before taking the lock. If two callers both read 0 and the first fetch fails, the count
  // is 1 when the second gets the lock, so it skips its own fetch. Read after the lock, the two
  // counts would match and each waiter would sit through another timeout.
  auto failures_before = failed_fetches_.load();
  std::lock_guard lock(cache_mutex_);
  if (servers_ && fresh(fetched_at_)) return *servers_;
  if (auto from_file = read_server_file()) {
    servers_ = *from_file;
    return std::move(*from_file);
  }
  // A fetch that failed while this caller waited is not repeated at once.
  if (failed_fetches_.load() == failures_before) {
    auto fetched = fetch_server_list();
    if (fetched) {
      if (config_.server_list_path) {
        std::ofstream out(*config_.server_list_path, std::ios::binary | std::ios::trunc);
        out << compact_list(*fetched);
      }
      servers_ = *fetched;
      fetched_at_ = config_.now();
      return std::move(*fetched);
    }
    failed_fetches_.fetch_add(1);
  }
  // An outdated list is preferred to the fallback. Neither path renews fetched_at_ or stores the
  // fallback, so a later call tries to fetch again.
  if (servers_) return *servers_;
  return config_.fallback;
}

void Directory::move_to_front(const std::string& base) {
  std::lock_guard lock(cache_mutex_);
  if (!servers_) return;
  // base must not refer into servers_, because the removal would destroy it before the insert;
  // request() passes an entry of its own copy. Removing first also avoids a duplicate. Nothing is
  // moved while the fallback is in use.
  remove_server(*servers_, base);
  servers_->insert(servers_->begin(), base);
}

Status Directory::request(const std::string& path, const QueryPairs& query,
                          const std::function<Status(std::string_view body)>& accept) {
  auto list = servers();
  std::string last_failure;
  std::string suffix = path;
  if (!query.empty()) suffix += "?" + form_encode(query);
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto body = get_body(list[i] + suffix, config_);
    // A body that accept refuses counts as a failure of that server, just like a network error, so
    // unreadable data leads on to the next one.
    Status taken = body ? accept(*body) : Status(std::move(body).take_error());
    if (taken) {
      if (i > 0) move_to_front(list[i]);
      return {};
    }
    last_failure = taken.error();
  }
  // The log gets just the last server's failure, and the caller gets a fixed text without the
  // details.
  std::string line = std::string(DIRECTORY_LOG_PREFIX) + last_failure + "\n";
  std::fputs(line.c_str(), stderr);
  return fail(std::string(DIRECTORY_DOWN_TEXT));
}

Result<std::vector<Station>> Directory::get_stations(const std::string& path,
                                                     const QueryPairs& query) {
  std::vector<Station> stations;
  // The callback may run once per server, so it assigns stations only after a body has parsed.
  auto status = request(path, query, [&](std::string_view body) -> Status {
    auto list = read_station_list(body);
    if (!list) return std::move(list).take_error();
    stations = std::move(*list);
    return {};
  });
  if (!status) return std::move(status).take_error();
  return stations;
}

}  // namespace vd::durav
