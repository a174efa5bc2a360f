#pragma once
// The visualizer catalog: its entries, the download of missing or newer packages, the digest
// check, the capped unpacking into a temporary folder and the swap into the downloaded root.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/ip_address.h"
#include "util/json.h"
#include "util/result.h"
#include "visualizers/package.h"
#include "wrap/public_get.h"

namespace vd::vis {

// The maker's catalog; fixed here, there is no override outside tests.
inline constexpr const char* VIS_CATALOG_URL =
    "https://releases.varno-durav.org/dorv-visualizers/catalog.json";
inline constexpr const char* VIS_USER_AGENT = "VarnoDurav/1.0.9";

inline constexpr std::size_t CATALOG_LIMIT = 1'048'576;
inline constexpr std::size_t ARCHIVE_LIMIT = 26'214'400;
inline constexpr std::size_t ARCHIVE_ENTRIES = 300;
inline constexpr std::uint64_t UNPACKED_LIMIT = 52'428'800;

namespace texts {
inline constexpr const char* CHECKSUM = "the download doesn't match the catalog's checksum";
inline constexpr const char* TOO_MANY = "too many files";
inline constexpr const char* TOO_LARGE_UNPACKED = "unpacks too large";
inline constexpr const char* NO_MANIFEST = "no manifest.json";
inline constexpr const char* BAD_MANIFEST = "bad manifest.json: ";
inline constexpr const char* MISMATCH = "the package doesn't match the catalog";
inline constexpr const char* IS_MISSING = " is missing";
inline constexpr const char* TOO_LARGE = "too large";
inline constexpr const char* UNREACHABLE = "Couldn't reach the visualizer catalog (";
inline constexpr const char* UNREACHABLE_END = "). Check your internet connection.";
inline constexpr const char* DAMAGED = "The visualizer catalog is damaged: ";
inline constexpr const char* NO_DATA_FOLDER =
    "Couldn't find the data folder to keep visualizations in";
inline constexpr const char* BUSY =
    "Visualizations are already being fetched; wait for that to finish";
inline constexpr const char* PRIVATE_ADDRESS = wrap::REFUSED_ADDRESS;
}  // namespace texts

struct CatalogEntry {
  Manifest manifest;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

// {"visualizers": [...]} or [[...]]; one invalid entry makes the whole catalog invalid.
Result<std::vector<CatalogEntry>> parse_catalog(std::string_view text);

struct RefreshResult {
  std::vector<std::string> added, updated, later, failed;
};
ojson refresh_result_json(const RefreshResult& result);

// Where a refresh fetches from; tests point it at a local server with their own CA.
struct CatalogSource {
  std::string url = VIS_CATALOG_URL;
  std::string ca_file;  // empty: the system's certificates
  std::chrono::milliseconds timeout{60'000};
  // Whether a fetch may connect to this address and port; asked for every address a host
  // resolves to and every connection, redirects included. Empty: any address but this
  // machine's and private networks'.
  std::function<bool(const IpAddress& address, std::uint16_t port)> allow;
  // Every address of a host. Empty: getaddrinfo.
  std::function<Result<std::vector<IpAddress>>(const std::string& host, std::uint16_t port)>
      resolve;
};

// GET over https only, the body capped at `limit` bytes ("too large" past it), by
// wrap::public_get: straight or through the environment's proxy, only to servers
// `source.allow` accepts; a refused one fails with texts::PRIVATE_ADDRESS and the address.
// Blocks up to the source's time-out.
Result<std::string> http_get_capped(const CatalogSource& source, const std::string& url,
                                    std::size_t limit);

Status install_visualizer(const CatalogEntry& entry, std::string bytes,
                          const std::filesystem::path& downloaded_root);
Status finish_install(const CatalogEntry& entry, const std::filesystem::path& temporary,
                      const std::filesystem::path& downloaded_root);

Result<RefreshResult> refresh_catalog(const CatalogSource& source, const VisualizerRoots& roots);

}  // namespace vd::vis
