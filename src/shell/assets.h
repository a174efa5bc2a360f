#pragma once
// The front-end compiled into the program: one entry per file of the built UI folder.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vd::shell {

struct Asset {
  std::span<const std::uint8_t> bytes;
  std::string_view mime;
};

// `path` is relative to the UI folder, without a leading '/' ("index.html", "assets/x.js").
std::optional<Asset> find_asset(std::string_view path);

// Resolves a request path of the asset scheme ("/" serves "index.html").
std::optional<Asset> find_asset_for_request(std::string_view request_path);

}  // namespace vd::shell
