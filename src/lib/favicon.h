#pragma once
// The favicon scheme: station icons fetched once, scaled to fit 64 x 64, kept as PNG files in
// the data folder's "favicons" and served from there. An empty cache file records that the
// address gave no icon; it stands for EMPTY_ICON_MAX_AGE, then the address is fetched again.
// Fetches never reach this machine or a private network: the address policy is asked for every
// address a host resolves to and again for every connection, redirects included; through a
// proxy (from the environment), for every address a host resolves to here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/pool.h"
#include "shell/scheme.h"
#include "util/ip_address.h"
#include "util/result.h"

namespace vd::lib {

inline constexpr const char* FAVICON_USER_AGENT = "VarnoDurav/1.0.9";
inline constexpr std::chrono::seconds EMPTY_ICON_MAX_AGE{604'799};
inline constexpr std::size_t FAVICON_MAX_BODY = 2'000'000;
inline constexpr int FAVICON_SIZE = 64;
// Decoded pictures above this many bytes (4 per pixel) are refused from their header.
inline constexpr std::size_t FAVICON_MAX_DECODED = 64u << 20;
inline constexpr long FAVICON_MAX_REDIRECTS = 10;

struct FaviconOptions {
  // The "favicons" folder; none when the data folder is unknown (every request then gets 404).
  std::optional<std::filesystem::path> cache;
  // Whether a fetch may connect to this address and port. Default: not a private address.
  std::function<bool(const IpAddress& address, std::uint16_t port)> allow;
  // All addresses of a host; default getaddrinfo. An empty list counts as not resolving.
  std::function<Result<std::vector<IpAddress>>(const std::string& host, std::uint16_t port)>
      resolve;
  std::chrono::milliseconds timeout{8'000};
  // Fetch threads at most; the pool grows on demand and idle threads end.
  std::size_t max_threads = 256;
  // A CA bundle for tests over HTTPS; empty: the system store.
  std::string ca_file;
};

// Fills the defaults of the members left empty.
FaviconOptions with_defaults(FaviconOptions options);

inline constexpr const char* FAVICON_FOLDER = "favicons";

// "<16 hex digits of FNV-1a 64 of the address>.png".
std::string favicon_file_name(const std::string& address);

// Whether `name` is a temporary file of the cache: "<16 hex digits>.<thread id>.tmp".
bool is_favicon_temp_name(std::string_view name);

// The fetch and scale alone, without the cache (wrap::public_get): PNG bytes, or nothing when
// the address is not http(s), resolves to a refused address, fails, or is no picture. Any thread;
// blocks up to the time-out (spread over all redirects).
std::optional<std::string> download_favicon(const FaviconOptions& options,
                                            const std::string& address);

// Scales a picture to fit within 64 x 64 keeping its aspect ratio and encodes it as PNG.
std::optional<std::string> favicon_png(const std::string& picture);

// The cache file's answer without network access: its bytes when it holds an icon, an empty
// string when it stands for no icon now, nothing when the address must be fetched.
std::optional<std::string> cached_favicon(const std::filesystem::path& cache,
                                          const std::string& address);

// cached_favicon, else download_favicon with the result written to the cache (an empty file
// when it gave nothing). PNG bytes or nothing.
std::optional<std::string> fetch_favicon(const FaviconOptions& options, const std::string& address);

// Answers favicon requests. Cached answers come at once on the caller's thread; fetches run on
// a bounded pool, and requests for an address already being fetched wait for that one fetch.
class FaviconService {
public:
  explicit FaviconService(FaviconOptions options);

  // Any thread. Answers exactly once with 200 "image/png" and the icon, or 404.
  void request(const std::string& address, shell::SchemeResponder responder);
  // Fetches started so far (for tests).
  std::size_t fetches() const;

private:
  void run_fetch(const std::string& address);

  const FaviconOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<shell::SchemeResponder>> waiting_;  // by address
  std::size_t fetches_ = 0;
  shell::WorkerPool pool_;  // last: its workers finish before the members above go
};

// favicon://localhost/<percent-encoded icon address>.
void serve_favicon(FaviconService& service, const shell::SchemeRequest& request,
                   shell::SchemeResponder responder);

}  // namespace vd::lib
