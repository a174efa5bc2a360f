/*
 * Answers icon requests from a folder of PNG files and fills that folder by download.
 * FaviconService::request tries the cache on the caller's thread, then queues the request under
 * its address and starts one job on the pool; run_fetch does the download, stores the outcome and
 * answers everyone queued. The waiting list and the fetch counter are guarded by mutex_, which is
 * not held during file access, downloads or responses.
 */
#include "lib/favicon.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <span>

#include "library/art.h"
#include "shell/helpers.h"
#include "util/files.h"
#include "wrap/pixbuf.h"
#include "wrap/public_get.h"

namespace vd::lib {
namespace {

constexpr char FAVICON_TEMP_SEPARATOR = '.';

// Only a view: the string must outlive the span and stay unchanged.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void store(const std::filesystem::path& cache, const std::string& name, const std::string& bytes) {
  std::filesystem::path target = cache / name;
  std::string stem = name.substr(0, name.find('.'));
  // The thread id keeps two threads storing the same icon from writing to one temporary file.
  std::filesystem::path tmp =
      cache / (stem + FAVICON_TEMP_SEPARATOR + std::to_string(::gettid()) + ".tmp");
  // A failed write is not reported; without a cache file, the next request fetches again.
  if (!write_file_replacing(target, tmp, bytes)) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
  }
}

shell::SchemeResponse answer(const std::optional<std::string>& png) {
  shell::SchemeResponse r;
  r.headers = {{"Content-Type", "image/png"}};
  if (png && !png->empty()) {
    r.status = 200;
    r.body.assign(png->begin(), png->end());
  }
  return r;
}

}  // namespace

FaviconOptions with_defaults(FaviconOptions o) {
  if (o.max_threads == 0) o.max_threads = 1;
  return o;
}

bool is_favicon_temp_name(std::string_view name) {
  return is_keyed_temp_name(name, FAVICON_TEMP_SEPARATOR);
}

std::string favicon_file_name(const std::string& address) {
  return library::fnv1a_hex(as_bytes(address)) + ".png";
}

std::optional<std::string> favicon_png(const std::string& picture) {
  auto image = pixbuf::decode_image(as_bytes(picture), FAVICON_MAX_DECODED);
  if (!image) return std::nullopt;
  double w = image->width();
  double h = image->height();
  // The smaller ratio makes both sides fit. 200 x 50 gives 0.32 and so 64 x 16, and a 16 x 16 icon
  // is enlarged by 4.
  double scale = std::min(FAVICON_SIZE / w, FAVICON_SIZE / h);
  auto side = [&](double v) {
    // Very thin pictures would round to zero: 1000 x 2 gives a height of 0.128, which is raised to
    // 1.
    return std::clamp(static_cast<int>(std::lround(v * scale)), 1, FAVICON_SIZE);
  };
  auto scaled = image->scaled(side(w), side(h), true);
  if (!scaled) return std::nullopt;
  auto png = scaled->encode_png();
  if (!png) return std::nullopt;
  return std::move(*png);
}

std::optional<std::string> download_favicon(const FaviconOptions& options,
                                            const std::string& address) {
  wrap::HttpOptions http;
  http.user_agent = FAVICON_USER_AGENT;
  http.timeout = options.timeout;
  http.connect_timeout = options.timeout;
  http.max_redirects = FAVICON_MAX_REDIRECTS;
  http.max_body = FAVICON_MAX_BODY;
  http.truncate = false;
  http.ca_file = options.ca_file;
  auto response = wrap::public_get(address, http, {options.allow, options.resolve});
  if (!response || response->status / 100 != 2) return std::nullopt;
  return favicon_png(response->body);
}

std::optional<std::string> cached_favicon(const std::filesystem::path& cache,
                                          const std::string& address) {
  std::filesystem::path file = cache / favicon_file_name(address);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  // A file that cannot be read gives an empty string, so it is answered as no icon and not
  // fetched.
  if (st.st_size > 0) return read_whole_file(file).value_or(std::string());
  std::time_t age = std::time(nullptr) - st.st_mtim.tv_sec;
  // A time stamp in the future gives a negative age and counts as expired, or a wrong clock could
  // keep the empty entry alive for long.
  if (age >= 0 && age <= EMPTY_ICON_MAX_AGE.count()) return std::string();
  return std::nullopt;
}

std::optional<std::string> fetch_favicon(const FaviconOptions& options,
                                         const std::string& address) {
  if (!options.cache) return std::nullopt;
  // Looked up again although request has done so: another fetch may have stored the icon between
  // that look and this job.
  if (auto hit = cached_favicon(*options.cache, address)) {
    if (hit->empty()) return std::nullopt;
    return hit;
  }
  auto png = download_favicon(options, address);
  // An empty file is written on failure too; it holds off further downloads until it expires.
  store(*options.cache, favicon_file_name(address), png.value_or(std::string()));
  return png;
}

FaviconService::FaviconService(FaviconOptions options)
    : options_(with_defaults(std::move(options))), pool_(1, options_.max_threads) {}

void FaviconService::request(const std::string& address, shell::SchemeResponder responder) {
  if (!options_.cache) return responder.respond(answer(std::nullopt));
  if (auto hit = cached_favicon(*options_.cache, address)) return responder.respond(answer(hit));
  {
    std::lock_guard lock(mutex_);
    auto& list = waiting_[address];
    list.push_back(std::move(responder));
    // A longer list means that a job for this address is already under way and will answer this
    // responder as well.
    if (list.size() > 1) return;
    ++fetches_;
  }
  // The job holds its own copy of the address, since the caller's string may be gone when it runs.
  pool_.post([this, address] { run_fetch(address); });
}

std::size_t FaviconService::fetches() const {
  std::lock_guard lock(mutex_);
  return fetches_;
}

void FaviconService::run_fetch(const std::string& address) {
  std::optional<std::string> png;
  // Whatever happens, the waiting requests are answered and the address is freed.
  try {
    png = fetch_favicon(options_, address);
  } catch (const std::exception&) {
    png.reset();
  }
  std::vector<shell::SchemeResponder> waiting;
  {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(address);
    if (it != waiting_.end()) {
      waiting = std::move(it->second);
      // Erased after the result is stored, so a request arriving from now on starts a new job that
      // can find it in the cache.
      waiting_.erase(it);
    }
  }
  // Answered outside the lock, so a slow responder does not hold up other requests.
  for (const auto& r : waiting) r.respond(answer(png));
}

void serve_favicon(FaviconService& service, const shell::SchemeRequest& request,
                   shell::SchemeResponder responder) {
  std::string_view path = request.path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  service.request(shell::percent_decode(path), std::move(responder));
}

}  // namespace vd::lib
