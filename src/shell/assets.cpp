#include "shell/assets.h"

#include <string>

namespace vd::shell {

std::optional<Asset> find_asset_for_request(std::string_view request_path) {
  while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  if (request_path.empty()) request_path = "index.html";
  // No walking out of the table: it holds only plain relative names anyway.
  if (request_path.find("..") != std::string_view::npos) return std::nullopt;
  return find_asset(request_path);
}

}  // namespace vd::shell
