#pragma once
// The client of the station directory: its server list (cached, kept in durav-servers.json for
// a day), the fail-over request that tries the servers in turn, and the queries built on it.
//
// One Directory is shared by the directory commands (worker pool) and the station look-up
// threads. The server-cache mutex is held through a whole server-list refresh, network request
// included; the fail-over loop takes it only to move a good server to the front.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "durav/station.h"
#include "util/result.h"

namespace vd::durav {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct DirectoryConfig {
  std::optional<std::filesystem::path> server_list_path;
  std::string all_servers_base;          // defaults to ALL_SERVERS_BASE
  std::vector<std::string> fallback;     // defaults to FALLBACK_DIRECTORY_SERVERS
  std::chrono::milliseconds timeout{0};  // defaults to DIRECTORY_TIMEOUT
  std::string ca_file;                   // empty: the system store
  bool allow_ports = false;              // server names may carry ":port" (local tests)
  std::function<std::chrono::system_clock::time_point()> now;  // defaults to the wall clock
};

// One page of a station search: the stations kept after the adult filter, and how many the
// directory sent, which is what tells whether another page may exist.
struct StationPage {
  std::vector<Station> stations;
  std::size_t fetched = 0;
};

class Directory {
public:
  explicit Directory(std::optional<std::filesystem::path> server_list_path);
  explicit Directory(DirectoryConfig config);

  // Any thread; holds the cache mutex throughout. Never empty; the order of trying.
  std::vector<std::string> servers();

  // Fail-over GET of `path` with the form-encoded query on each server in turn until one
  // answers with a body that `accept` takes. Any thread.
  Status request(const std::string& path, const QueryPairs& query,
                 const std::function<Status(std::string_view body)>& accept);
  Result<std::vector<Station>> get_stations(const std::string& path, const QueryPairs& query);

  Result<StationPage> search_page(const std::string& by, const std::string& value,
                                  std::uint32_t offset);
  Result<std::vector<Station>> search(const std::string& by, const std::string& value,
                                      std::uint32_t offset);
  Result<std::vector<Category>> categories(const std::string& kind);
  Result<std::optional<Station>> station_by_id(const std::string& id);
  Status count_click(const std::string& stationuuid);

private:
  Result<std::vector<std::string>> fetch_server_list();
  std::optional<std::vector<std::string>> read_server_file();
  bool fresh(std::chrono::system_clock::time_point at) const;
  void move_to_front(const std::string& base);

  DirectoryConfig config_;
  std::mutex cache_mutex_;
  std::chrono::system_clock::time_point fetched_at_;
  std::optional<std::vector<std::string>> servers_;
  // Raised after each failed list fetch, so callers that waited on it don't repeat it.
  std::atomic<std::uint64_t> failed_fetches_{0};
};

// "key=value&..." in application/x-www-form-urlencoded form.
std::string form_encode(const QueryPairs& pairs);
// Removes every entry equal to `base`, keeping the order of the rest.
void remove_server(std::vector<std::string>& servers, const std::string& base);
// A host name (letters, digits, hyphens, dots), optionally with ":port" when allowed.
bool is_server_name(std::string_view name, bool allow_port);

bool is_adult_station(std::string_view name, std::string_view tags);
void drop_adult_stations(std::vector<Station>& stations);
void drop_adult_categories(std::vector<Category>& categories);
void drop_small_categories(std::vector<Category>& categories);
void push_order_param(QueryPairs& pairs, const std::string& field);
// Builds the query of a search mode; errors are the listener's texts.
Result<QueryPairs> search_query(const std::string& by, const std::string& value,
                                std::uint32_t offset);
bool is_station_id(std::string_view id);

}  // namespace vd::durav
